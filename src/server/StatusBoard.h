// What the status page shows, kept while the server runs: the last requests with their phases,
// requests per minute by status and format, and the live log, numbered so that a viewer asks
// for the lines after the last one it saw. Thread-safe; every text it keeps is masked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::server {

struct RequestRecord {
  std::chrono::system_clock::time_point answered;
  std::string client;
  std::string method;
  std::string target;  // masked, as in the access log
  int status = 0;
  std::string format;  // empty: not a report request
  std::string source;  // "live", "cache" or "-"
  // Phases, in milliseconds: waiting for a report slot, the backend (get-variables and
  // get-report), the build, the export; and the whole request.
  long long slotWaitMs = 0, backendMs = 0, buildMs = 0, exportMs = 0, totalMs = 0;
  std::size_t bytes = 0;  // of the answer's body
};

struct MinuteCount {
  std::int64_t minute = 0;  // minutes since the epoch (UTC)
  int status = 0;
  std::string format;
  unsigned long long count = 0;
};

struct LogLine {
  std::uint64_t id = 0;  // 1, 2, 3 ... in the order the lines came
  std::string text;
};

class StatusBoard {
 public:
  static constexpr std::size_t kRequests = 50;  // requests kept
  static constexpr std::int64_t kMinutes = 10;  // minutes of counts kept
  static constexpr std::size_t kLines = 200;    // log lines kept

  // Called once per answered request.
  void record(RequestRecord request);
  // The kept requests, newest first.
  std::vector<RequestRecord> requests() const;
  // Counts of the last kMinutes minutes up to `now`, newest minute first, then by status and
  // format.
  std::vector<MinuteCount> perMinute(std::chrono::system_clock::time_point now) const;

  // One line of the live log; masked here, whatever the caller did.
  void logLine(const std::string& text);
  // The kept lines after `after`, oldest first.
  std::vector<LogLine> linesAfter(std::uint64_t after) const;
  std::uint64_t lastLineId() const;

  // Hands `deliver` the lines after `after` once there are any: at once when some are kept,
  // else on the thread of the logLine call that brings the next. A waiter whose `stale` answers
  // true is forgotten without being called.
  using Deliver = std::function<void(std::vector<LogLine> lines)>;
  void waitForLines(std::uint64_t after, Deliver deliver, std::function<bool()> stale);
  // Forgets every waiter without calling it (when the server closes).
  void dropWaiters();
  std::size_t waiters() const;

 private:
  struct Waiter {
    std::uint64_t after = 0;
    Deliver deliver;
    std::function<bool()> stale;
  };
  std::vector<LogLine> linesAfterLocked(std::uint64_t after) const;

  mutable std::mutex mutex_;  // guards everything below
  std::deque<RequestRecord> requests_;
  std::map<std::int64_t, std::map<std::pair<int, std::string>, unsigned long long>> minutes_;
  std::deque<LogLine> lines_;
  std::uint64_t lastId_ = 0;
  std::vector<Waiter> waiters_;
};

}  // namespace ostrel::server
