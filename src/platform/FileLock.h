// Serialises work on one local file between threads of this process: whoever checks, downloads
// or opens a shared file holds its lock, so nobody opens a half-written copy.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace ostrel {

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file);  // blocks until the file is free
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

// A text fit to be one file name: the part after the last "/" or "\", and empty for "." and "..".
std::string plainFileName(std::string_view name);

// Writes `file` through a temporary file beside it that is renamed into place when complete.
std::filesystem::path temporaryFileFor(const std::filesystem::path& file);

}  // namespace ostrel
