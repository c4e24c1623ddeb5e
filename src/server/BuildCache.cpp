/*
 * Caches prepared reports under keys built from the report name, the user and the variables, for a
 * fixed lifetime and up to a maximum count. A map gives lookup, and a list gives insertion order,
 * oldest first. Each entry keeps an iterator into that list so it can be unlinked. All changes
 * happen under the mutex.
 */
#include "server/BuildCache.h"

namespace ostrel::server {
namespace {

// Length-prefixed, so that no choice of names and values makes two requests share a key.
void appendPiece(std::string& key, const std::string& piece) {
  // For example, pieces "ab" and "c" give "2:ab1:c", which differs from "1:a2:bc".
  key += std::to_string(piece.size());
  key += ':';
  key += piece;
}

}  // namespace

void BuildCache::configure(bool enabled, std::chrono::seconds lifetime, std::size_t maxEntries) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  lifetime_ = lifetime;
  // A limit of zero still keeps one entry.
  maxEntries_ = maxEntries == 0 ? 1 : maxEntries;
}

std::string BuildCache::key(const std::string& reportName, const std::string& user,
                            const std::vector<engine::Variable>& variables) {
  std::string key;
  appendPiece(key, reportName);
  appendPiece(key, user);
  for (const engine::Variable& v : variables) {
    appendPiece(key, v.name);
    appendPiece(key, v.value);
  }
  return key;
}

void BuildCache::dropExpired(std::chrono::steady_clock::time_point now) {
  while (!order_.empty()) {
    auto it = entries_.find(order_.front());
    // Every entry has the same lifetime, so expiry follows insertion order. The sweep stops at the
    // first live entry. Keys whose entry is already gone are just unlinked.
    if (it != entries_.end() && it->second.expires > now) break;
    if (it != entries_.end()) entries_.erase(it);
    order_.pop_front();
  }
}

std::shared_ptr<const engine::PreparedReport> BuildCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return nullptr;
  dropExpired(clock());
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.report;
}

void BuildCache::store(const std::string& key, std::shared_ptr<const engine::PreparedReport> report) {
  std::lock_guard lock(mutex_);
  if (!enabled_ || lifetime_.count() == 0) return;
  const auto now = clock();
  dropExpired(now);
  if (auto it = entries_.find(key); it != entries_.end()) {
    order_.erase(it->second.order);
    entries_.erase(it);
  }
  // Evicts the oldest entries until there is room for one more.
  while (entries_.size() >= maxEntries_ && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  // The iterator points at the key that was just appended, so a later replacement can remove it
  // from order_.
  entries_[key] = Entry{std::move(report), now + lifetime_, std::prev(order_.end())};
}

void BuildCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  order_.clear();
}

std::size_t BuildCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ostrel::server
