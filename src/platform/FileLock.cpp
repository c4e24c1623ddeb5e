#include "platform/FileLock.h"

#include <atomic>
#include <random>
#include <string>
#include <unordered_map>

namespace ostrel {

namespace {

struct Registry {
  std::mutex mutex;  // guards locks
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& file) {
  const std::string key = std::filesystem::absolute(file).lexically_normal().string();
  {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    auto& slot = r.locks[key];
    mutex_ = slot.lock();
    if (!mutex_) {
      mutex_ = std::make_shared<std::mutex>();
      slot = mutex_;
    }
    // Forget files nobody holds any more, so the table stays as small as the work in flight.
    if (r.locks.size() > 256)
      std::erase_if(r.locks, [](const auto& entry) { return entry.second.expired(); });
  }
  lock_ = std::unique_lock(*mutex_);
}

FileLock::~FileLock() = default;

std::string plainFileName(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

std::filesystem::path temporaryFileFor(const std::filesystem::path& file) {
  // Unique between threads (counter) and between processes sharing the folder (random start).
  static std::atomic<unsigned long long> counter{std::random_device{}()};
  auto name = file.filename().string() + ".part" + std::to_string(++counter);
  return file.parent_path() / name;
}

}  // namespace ostrel
