#include "LogTestSupport.h"

#include "log/Comments.h"
#include "log/UCommonFunctions.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace ostrel::testing {
namespace {

TEST(CountPos, CountsNonOverlappingOccurrences) {
  struct Case {
    const char* pattern;
    const char* text;
    int expected;
  } cases[] = {
      {"ab", "xabyabab", 3}, {"aa", "aaaa", 2}, {"aa", "aaa", 1}, {"\r\n", "a\r\n\r\nb\r\n", 3},
      {"xyz", "abc", 0},     {"abcd", "abc", 0}, {"", "abc", 0},  {"a", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CountPos(c.pattern, c.text), c.expected) << c.pattern << " in " << c.text;
}

TEST(GetExtention, TakesTheLastDotButNotAFinalOne) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"report.fr3", ".fr3"}, {"archive.tar.gz", ".gz"}, {"name", ""}, {"a.b.", ".b."},
      {"a.", ""},             {"", ""},                  {".bashrc", ".bashrc"},
  };
  for (const auto& c : cases) EXPECT_EQ(getExtention(c.name), c.expected) << c.name;
}

TEST(GetAppVersion, GivesFourNumbers) {
  VersionInfo info;
  std::string version;
  ASSERT_TRUE(GetAppVersion(info, version));
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
  EXPECT_EQ(version, std::to_string(info.major) + "." + std::to_string(info.minor) + "." +
                         std::to_string(info.release) + "." + std::to_string(info.build));
}

using UserPath = LogTest;  // for its private HOME and XDG_DATA_HOME

TEST_F(UserPath, PrefersAnAbsoluteXdgDataHome) {
  const fs::path home = root_ / "home";
  struct Case {
    const char* xdg;  // nullptr: unset
    fs::path expected;
  } cases[] = {
      {"/srv/xdg data", "/srv/xdg data"},
      {"relative/data", home / ".local" / "share"},  // relative values are not valid there
      {"", home / ".local" / "share"},
      {nullptr, home / ".local" / "share"},
  };
  for (const auto& c : cases) {
    if (c.xdg) setenv("XDG_DATA_HOME", c.xdg, 1);
    else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(userDataFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    // Every local file lies below one folder; a sub-folder name never leads outside it.
    EXPECT_EQ(storageFolder(), c.expected / "Tavrin7");
    EXPECT_EQ(storageFolder("crm"), c.expected / "Tavrin7" / "crm");
    EXPECT_EQ(storageFolder("../../etc"), c.expected / "Tavrin7" / "etc");
    EXPECT_EQ(storageFolder(".."), c.expected / "Tavrin7");
  }
}

TEST_F(UserPath, LogFileIsNamedAfterTheLocalDay) {
  EXPECT_EQ(logFilePath(localNoon(2026, 12, 31)), root_ / "data" / "Tavrin7" / "log" / "log_31.12.2026.log");
  EXPECT_EQ(logFilePath(localNoon(2027, 1, 2)), root_ / "data" / "Tavrin7" / "log" / "log_02.01.2027.log");
}

}  // namespace
}  // namespace ostrel::testing
