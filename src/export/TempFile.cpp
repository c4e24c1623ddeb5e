/*
 * Builds a unique file name in the system temp directory from a random number and a process-wide
 * counter, removes the file on destruction, and copies its bytes out in binary mode.
 */
#include "export/TempFile.h"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

namespace ostrel::exports {

TempFile::TempFile(const std::string& extension) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // The counter keeps names apart within the process even when the random source repeats a value.
  const std::string name = "ostrel-" + std::to_string(random()) + "-" + std::to_string(counter++) + extension;
  path_ = std::filesystem::temp_directory_path() / name;
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void TempFile::copyTo(std::ostream& out) const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the temporary file " + path_.string());
  out << in.rdbuf();
}

}  // namespace ostrel::exports
