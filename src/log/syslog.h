// The process-wide log: entries gather in memory and move to a daily file in batches.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr int kLogLineLimit = 500;

// Appends one entry (the text and CR LF), with registered secrets masked. When the buffer
// already holds kLogLineLimit line ends, its older half goes to today's file first. Never
// throws; thread-safe.
void AddLogString(std::string_view text, bool unused = false) noexcept;

// Moves everything buffered to today's file: at every orderly stop, so that no line is lost.
void flushLog() noexcept;
// The same, when the oldest buffered entry has waited `age` or longer (by the log's clock): a
// quiet program's lines reach the file too.
void flushLogOlderThan(std::chrono::seconds age) noexcept;

// While it lives, a thread moves buffered entries to the file once they have waited `age`;
// when it goes, everything buffered is written. Each host keeps one for its lifetime.
class LogFlusher {
 public:
  explicit LogFlusher(std::chrono::seconds age = std::chrono::seconds(5));
  ~LogFlusher();
  LogFlusher(const LogFlusher&) = delete;
  LogFlusher& operator=(const LogFlusher&) = delete;

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

// Appends `text` as it stands to today's log file, creating folders as needed. Errors are
// swallowed.
void WriteLog(std::string_view text) noexcept;

// Non-overlapping occurrences of `pattern` in `text`; 0 when either is empty.
int CountPos(std::string_view pattern, std::string_view text);

// The log file for the day of `when`: <user data>/Tavrin7/log/log_<short date>.log.
std::filesystem::path logFilePath(std::chrono::system_clock::time_point when);

// For tests: the buffer's content, emptying it, and the clock that names the files.
std::string logBufferSnapshot();
void resetLogBuffer();
void setLogClock(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace ostrel
