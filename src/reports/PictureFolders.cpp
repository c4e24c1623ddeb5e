#include "reports/PictureFolders.h"

#include "platform/Paths.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace ostrel {

engine::PictureFile PictureFolders::linkedFile(std::string_view name) const {
  namespace fs = std::filesystem;
  const auto refuse = [](std::string problem) { return engine::PictureFile{std::nullopt, std::move(problem)}; };
  if (name.find("://") != std::string_view::npos) return refuse("is a URL; only files in the image folders are read");
  const fs::path relative{std::string(name)};
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory() ||
      (name.size() > 1 && name[1] == ':'))
    return refuse("is an absolute path; only files in the image folders are read");
  for (const fs::path& part : relative)
    if (part == "..") return refuse("leaves the image folders");
  for (const fs::path& folder : folders_) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) continue;
    const fs::path file = fs::weakly_canonical(base / relative, ec);
    if (ec) continue;
    // Links inside the folder may still point elsewhere.
    if (!isInsideFolder(base, file)) return refuse("leaves the image folders");
    if (!fs::is_regular_file(file, ec)) continue;
    engine::PictureFile found{std::string(), {}};
    std::ifstream in(file, std::ios::binary);
    if (in && fs::file_size(file, ec) <= kMaxFileSize && !ec)
      found.bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return found;
  }
  return refuse("was not found in the image folders");
}

}  // namespace ostrel
