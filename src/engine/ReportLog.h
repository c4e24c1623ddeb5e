// The report's own log: what the engine noticed while loading and building one report
// (skipped elements, expression errors, unreadable pictures). Separate from the process log so
// that a report's notes travel with it.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace ostrel::engine {

class ReportLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Adds `line` only the first time this exact text is seen (for notes that would repeat per row).
  void addOnce(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (seen_.insert(line).second) lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    seen_.clear();
  }

 private:
  mutable std::mutex mutex_;  // guards lines_ and seen_
  std::vector<std::string> lines_;
  std::unordered_set<std::string> seen_;
};

}  // namespace ostrel::engine
