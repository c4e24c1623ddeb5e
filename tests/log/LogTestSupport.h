// Shared helpers for the log tests: a private data folder per test and file/line utilities.
#pragma once

#include "log/SecretMask.h"
#include "log/syslog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

namespace fs = std::filesystem;

// Local noon of a civil date, so the day does not depend on the machine's time zone.
inline std::chrono::system_clock::time_point localNoon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The lines of a text whose every line ends in CR LF.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, pos - start));
    start = pos + 2;
  }
  EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
  return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += lines[i] + "\r\n";
  return text;
}

// The log and the secret set are process-wide, so every test starts from an empty log, no
// secrets, a fixed day (a run across midnight must not split files) and its own data folder.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedXdg_ = env("XDG_DATA_HOME");
    savedHome_ = env("HOME");
    std::string pattern = (fs::temp_directory_path() / "ostrel-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    resetLogBuffer();
    clearSecrets();
    setLogClock([] { return today(); });
  }

  void TearDown() override {
    resetLogBuffer();
    clearSecrets();
    setLogClock(nullptr);
    restore("XDG_DATA_HOME", savedXdg_);
    restore("HOME", savedHome_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static std::chrono::system_clock::time_point today() { return localNoon(2026, 3, 5); }
  fs::path logDir() const { return root_ / "data" / "Tavrin7" / "log"; }
  fs::path todaysFile() const { return logDir() / "log_05.03.2026.log"; }

  fs::path root_;

 private:
  static std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }

  std::optional<std::string> savedXdg_, savedHome_;
};

}  // namespace ostrel::testing
