// Prepared reports kept for a while, keyed by report name, user and every request variable in
// order (the user's token among them), so a cached build only ever serves the same request.
// Entries are immutable and shared: each answer exports them on its own.
//
// What a hit skips: the build and the handler's after-build, nothing else. The slot handler's
// get-variables and get-report still run for every request, with their backend calls, and the
// pages are exported again in the format asked for. The backend is the one that knows whether a
// token is still good and the report still there: a request it refuses now gets its error,
// never pages built for it earlier. A request whose get-report leaves no template is never
// answered from here.
#pragma once

#include "engine/PreparedPages.h"
#include "engine/Variables.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::server {

class BuildCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  void configure(bool enabled, std::chrono::seconds lifetime, std::size_t maxEntries);
  bool enabled() const { return enabled_; }

  static std::string key(const std::string& reportName, const std::string& user,
                         const std::vector<engine::Variable>& variables);

  // Null when there is no live entry.
  std::shared_ptr<const engine::PreparedReport> find(const std::string& key);
  // Keeps `report`; the oldest entry goes when the cache is full.
  void store(const std::string& key, std::shared_ptr<const engine::PreparedReport> report);
  void clear();
  std::size_t size() const;

  Clock clock = [] { return std::chrono::steady_clock::now(); };

 private:
  struct Entry {
    std::shared_ptr<const engine::PreparedReport> report;
    std::chrono::steady_clock::time_point expires;
    std::list<std::string>::iterator order;
  };
  void dropExpired(std::chrono::steady_clock::time_point now);

  bool enabled_ = false;
  std::chrono::seconds lifetime_{60};
  std::size_t maxEntries_ = 32;
  mutable std::mutex mutex_;  // guards entries_ and order_
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // oldest first
};

}  // namespace ostrel::server
