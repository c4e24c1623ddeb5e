// The process-wide log: entries gather in memory and move to a daily file in batches.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr int kLogLineLimit = 500;

// Appends one entry (the text and CR LF), with registered secrets masked. When the buffer
// already holds kLogLineLimit line ends, its older half goes to today's file first. Never
// throws; thread-safe.
void AddLogString(std::string_view text, bool unused = false) noexcept;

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
