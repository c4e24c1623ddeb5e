// A private temporary file for writers that only write to a named file (libxlsxwriter, libzip),
// removed when it goes out of scope.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace ostrel::exports {

class TempFile {
 public:
  explicit TempFile(const std::string& extension);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Copies the file's bytes to `out`; throws std::runtime_error when it cannot be read.
  void copyTo(std::ostream& out) const;

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::exports
