#include "server/ServerLog.h"

#include "log/SecretMask.h"

#include <chrono>
#include <ctime>
#include <fstream>

namespace ostrel::server {
namespace {

std::string timeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char withMs[48];
  std::snprintf(withMs, sizeof withMs, "%s.%03d", text, static_cast<int>(ms));
  return withMs;
}

}  // namespace

std::string escapeControls(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

void ServerLog::configure(const std::filesystem::path& folder, bool accessLog) {
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    accessLog_ = accessLog;
    accessFile_.clear();
    errorFile_.clear();
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      failure = "Log folder " + folder.string() + " cannot be made: " + ec.message();
    } else {
      accessFile_ = folder / "access.log";
      errorFile_ = folder / "error.log";
    }
  }
  if (!failure.empty()) error(failure);
}

void ServerLog::access(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (accessLog_) write("access", accessFile_, line);
}

void ServerLog::error(std::string_view line) {
  std::lock_guard lock(mutex_);
  write("error", errorFile_, line);
}

void ServerLog::warning(std::string_view line) {
  std::lock_guard lock(mutex_);
  write("warning", errorFile_, line);
}

void ServerLog::info(std::string_view line) {
  std::lock_guard lock(mutex_);
  write("info", errorFile_, line);
}

void ServerLog::write(std::string_view kind, const std::filesystem::path& file, std::string_view line) {
  // Masked before escaping: a secret holding a line end is still the secret registered.
  const std::string masked = escapeControls(maskSecrets(line));
  recent_.push_back(std::string(kind) + ": " + masked);
  if (recent_.size() > kKeptLines) recent_.pop_front();
  if (file.empty()) return;
  std::ofstream out(file, std::ios::app | std::ios::binary);
  if (kind == "access") out << timeStamp() << ' ' << masked << '\n';
  else out << timeStamp() << ' ' << kind << ": " << masked << '\n';
}

std::vector<std::string> ServerLog::recent() const {
  std::lock_guard lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

}  // namespace ostrel::server
