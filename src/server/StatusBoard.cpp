#include "server/StatusBoard.h"

#include "log/SecretMask.h"

#include <algorithm>

namespace ostrel::server {
namespace {

std::int64_t minuteOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::minutes>(t.time_since_epoch()).count();
}

}  // namespace

void StatusBoard::record(RequestRecord request) {
  const std::int64_t minute = minuteOf(request.answered);
  std::lock_guard lock(mutex_);
  ++minutes_[minute][{request.status, request.format}];
  // Minutes older than the window go; a clock set back leaves newer minutes to age out.
  while (!minutes_.empty() && minutes_.begin()->first <= minute - kMinutes) minutes_.erase(minutes_.begin());
  requests_.push_front(std::move(request));
  if (requests_.size() > kRequests) requests_.pop_back();
}

std::vector<RequestRecord> StatusBoard::requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

std::vector<MinuteCount> StatusBoard::perMinute(std::chrono::system_clock::time_point now) const {
  const std::int64_t last = minuteOf(now);
  std::vector<MinuteCount> out;
  std::lock_guard lock(mutex_);
  for (auto minute = minutes_.rbegin(); minute != minutes_.rend(); ++minute) {
    if (minute->first > last || minute->first <= last - kMinutes) continue;
    for (const auto& [key, count] : minute->second) out.push_back({minute->first, key.first, key.second, count});
  }
  return out;
}

void StatusBoard::logLine(const std::string& text) {
  std::vector<Waiter> ready;
  std::vector<LogLine> lines;
  {
    std::lock_guard lock(mutex_);
    lines_.push_back({++lastId_, maskSecrets(text)});
    if (lines_.size() > kLines) lines_.pop_front();
    ready.swap(waiters_);
    lines.assign(lines_.begin(), lines_.end());
  }
  // Outside the lock: a viewer's answer may log a line of its own.
  for (Waiter& waiter : ready) {
    if (waiter.stale && waiter.stale()) continue;
    std::vector<LogLine> after;
    for (const LogLine& line : lines)
      if (line.id > waiter.after) after.push_back(line);
    waiter.deliver(std::move(after));
  }
}

std::vector<LogLine> StatusBoard::linesAfterLocked(std::uint64_t after) const {
  std::vector<LogLine> out;
  for (const LogLine& line : lines_)
    if (line.id > after) out.push_back(line);
  return out;
}

std::vector<LogLine> StatusBoard::linesAfter(std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  return linesAfterLocked(after);
}

std::uint64_t StatusBoard::lastLineId() const {
  std::lock_guard lock(mutex_);
  return lastId_;
}

void StatusBoard::waitForLines(std::uint64_t after, Deliver deliver, std::function<bool()> stale) {
  std::vector<LogLine> now;
  {
    std::lock_guard lock(mutex_);
    now = linesAfterLocked(after);
    if (now.empty()) {
      std::erase_if(waiters_, [](const Waiter& w) { return w.stale && w.stale(); });
      waiters_.push_back({after, std::move(deliver), std::move(stale)});
      return;
    }
  }
  deliver(std::move(now));
}

void StatusBoard::dropWaiters() {
  std::vector<Waiter> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(waiters_);
}

std::size_t StatusBoard::waiters() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(waiters_.begin(), waiters_.end(), [](const Waiter& w) { return !w.stale || !w.stale(); }));
}

}  // namespace ostrel::server
