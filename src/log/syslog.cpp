#include "log/syslog.h"

#include "log/SecretMask.h"
#include "log/UCommonFunctions.h"
#include "platform/DateTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrel {

namespace {

struct LogState {
  std::mutex mutex;  // guards everything below, the file append included
  std::string buffer;
  int lineEnds = 0;  // CR LF pairs in buffer
  std::chrono::system_clock::time_point oldest;  // when the buffer's first entry came
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

LogState& state() {
  static LogState s;
  return s;
}

// Byte offset of the character at UTF-16 index `units` (the end when the text is shorter).
std::size_t byteOffsetOfUnit(std::string_view text, std::size_t units) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (seen >= units) return i;
    seen += c >= 0xF0 ? 2 : 1;
  }
  return text.size();
}

void writeLogLocked(LogState& s, std::string_view text) noexcept {
  try {
    const auto path = logFilePath(s.clock());
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
  } catch (...) {
  }
}

}  // namespace

int CountPos(std::string_view pattern, std::string_view text) {
  if (pattern.empty() || text.empty()) return 0;
  int count = 0;
  for (auto pos = text.find(pattern); pos != std::string_view::npos; pos = text.find(pattern, pos + pattern.size()))
    ++count;
  return count;
}

std::filesystem::path logFilePath(std::chrono::system_clock::time_point when) {
  const std::string name = "log_" + formatShortDate(localDateTime(when), userLocale()) + ".log";
  return storageFolder("log") / name;
}

void WriteLog(std::string_view text) noexcept {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  writeLogLocked(s, text);
}

void AddLogString(std::string_view text, bool) noexcept {
  try {
    const std::string entry = maskSecrets(text) + "\r\n";
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.lineEnds >= kLogLineLimit) {
      // Cut behind the first line end at or after the middle, counted in UTF-16 units as the
      // buffer was always measured.
      const std::size_t middle = byteOffsetOfUnit(s.buffer, utf16Length(s.buffer) / 2);
      const std::size_t pair = s.buffer.find("\r\n", middle);
      const std::size_t cut = pair == std::string::npos ? s.buffer.size() : pair + 2;
      writeLogLocked(s, std::string_view(s.buffer).substr(0, cut));
      s.buffer.erase(0, cut);
      s.lineEnds = CountPos("\r\n", s.buffer);
    }
    if (s.buffer.empty()) s.oldest = s.clock();
    s.buffer += entry;
    s.lineEnds += CountPos("\r\n", entry);
  } catch (...) {
  }
}

namespace {

void flushLocked(LogState& s) noexcept {
  if (s.buffer.empty()) return;
  writeLogLocked(s, s.buffer);
  s.buffer.clear();
  s.lineEnds = 0;
}

}  // namespace

void flushLog() noexcept {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  flushLocked(s);
}

void flushLogOlderThan(std::chrono::seconds age) noexcept {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.buffer.empty() && s.clock() - s.oldest >= age) flushLocked(s);
}

struct LogFlusher::Worker {
  std::mutex mutex;  // guards stop
  std::condition_variable changed;
  bool stop = false;
  std::thread thread;
};

LogFlusher::LogFlusher(std::chrono::seconds age) : worker_(std::make_unique<Worker>()) {
  worker_->thread = std::thread([worker = worker_.get(), age] {
    std::unique_lock lock(worker->mutex);
    while (!worker->changed.wait_for(lock, age, [worker] { return worker->stop; })) flushLogOlderThan(age);
  });
}

LogFlusher::~LogFlusher() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stop = true;
  }
  worker_->changed.notify_all();
  worker_->thread.join();
  flushLog();
}

std::string logBufferSnapshot() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  return s.buffer;
}

void resetLogBuffer() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.buffer.clear();
  s.lineEnds = 0;
}

void setLogClock(std::function<std::chrono::system_clock::time_point()> clock) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.clock = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}

}  // namespace ostrel
