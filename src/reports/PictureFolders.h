// The files pictures link to, read from a report's image folders only: a template or its data
// must not make the server read any other file. A name is a plain name or a relative path;
// URLs, absolute paths, ".." parts and links that lead out of the folders are refused.
#pragma once

#include "engine/PictureSource.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ostrel {

class PictureFolders final : public engine::PictureSource {
 public:
  // Folders in the order they are searched; the first that holds the file gives it.
  explicit PictureFolders(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

  engine::PictureFile linkedFile(std::string_view name) const override;

  static constexpr std::uintmax_t kMaxFileSize = 64u << 20;  // in bytes; a larger file is not read

 private:
  const std::vector<std::filesystem::path> folders_;
};

}  // namespace ostrel
