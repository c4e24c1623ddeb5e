// The server's own logs: "access.log" (one line per request) and "error.log" (errors and
// warnings) in the logs folder, apart from the program's log. Registered secrets are masked in
// every line. The most recent lines are also kept in memory.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::server {

// `text` for log lines: control characters (line ends among them) as "%XX", so that no
// request can start a line of its own.
std::string escapeControls(std::string_view text);

class ServerLog {
 public:
  // No files when `folder` is empty; the folder is made when missing.
  void configure(const std::filesystem::path& folder, bool accessLog);

  void access(std::string_view line);
  void error(std::string_view line);
  void warning(std::string_view line);
  void info(std::string_view line);

  // "access: ...", "error: ...", "warning: ...", "info: ..." lines, oldest first.
  std::vector<std::string> recent() const;

 private:
  void write(std::string_view kind, const std::filesystem::path& file, std::string_view line);

  static constexpr std::size_t kKeptLines = 1000;
  mutable std::mutex mutex_;  // guards everything below and the appends to the files
  std::filesystem::path accessFile_, errorFile_;
  bool accessLog_ = true;
  std::deque<std::string> recent_;
};

}  // namespace ostrel::server
