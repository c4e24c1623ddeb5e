#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {
namespace {

using LogBuffer = LogTest;

// "0042" followed by `filler`.
std::string numbered(int n, const std::string& filler) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", n);
  return digits + filler;
}

std::size_t filesIn(const fs::path& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
  return count;
}

TEST_F(LogBuffer, OverflowMovesTheOlderHalfToTodaysFile) {
  // Every line takes 10 UTF-16 units whatever its bytes, so the middle of 500 lines is where
  // line 251 starts: the cut falls behind that line only if the middle is counted in units.
  struct Case {
    const char* name;
    std::string older, newer;  // fillers of the first and the last 250 lines
  } cases[] = {
      {"ascii", "aaaaaa", "bbbbbb"},
      {"two-byte older half", "жжжжжж", "bbbbbb"},
      {"surrogate pairs in older half", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "bbbbbb"},
      {"three-byte newer half", "aaaaaa", "€€€€€€"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetLogBuffer();
    fs::remove_all(logDir());
    std::vector<std::string> lines;
    for (int i = 0; i < kLogLineLimit; ++i) lines.push_back(numbered(i, i < 250 ? c.older : c.newer));
    for (const auto& line : lines) AddLogString(line);
    EXPECT_FALSE(fs::exists(logDir()));

    AddLogString("next");
    EXPECT_EQ(filesIn(logDir()), 1u);
    EXPECT_EQ(readFile(todaysFile()), joinLines(lines, 0, 251));
    EXPECT_EQ(logBufferSnapshot(), joinLines(lines, 251, lines.size()) + "next\r\n");
  }
}

TEST_F(LogBuffer, CutFallsBehindTheLineHoldingTheMiddle) {
  // A 100-unit first line and 499 lines of 12 units: the middle, unit 3044, lies inside the
  // 247th line (units 3040..3051), and that line goes out whole.
  std::vector<std::string> lines{std::string(98, 'x')};
  for (int i = 1; i < kLogLineLimit; ++i) lines.push_back(numbered(i, "aaaaaa"));
  for (const auto& line : lines) AddLogString(line);
  AddLogString("next");
  EXPECT_EQ(readFile(todaysFile()), joinLines(lines, 0, 247));
  EXPECT_EQ(logBufferSnapshot(), joinLines(lines, 247, lines.size()) + "next\r\n");
}

TEST_F(LogBuffer, EveryLineEndCountsTowardsTheLimit) {
  struct Case {
    std::string entry;
    int entriesKept;  // entries that fit before the next one triggers a write
  } cases[] = {
      {"x", 500}, {"", 500}, {"a\r\nb", 250}, {"1\r\n2\r\n3\r\n4", 125},
      {"1\r\n2\r\n3", 167},  // 501 line ends: the limit is reached, not hit exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entry));
    resetLogBuffer();
    fs::remove_all(logDir());
    std::string expected;
    for (int i = 0; i < c.entriesKept; ++i) {
      AddLogString(c.entry);
      expected += c.entry + "\r\n";
    }
    EXPECT_EQ(logBufferSnapshot(), expected);
    EXPECT_FALSE(fs::exists(logDir()));
    AddLogString(c.entry);
    EXPECT_TRUE(fs::exists(todaysFile()));
  }
}

TEST_F(LogBuffer, EachDayHasItsOwnFileAndBatchesAreAppended) {
  const auto nextDay = localNoon(2026, 3, 6);
  const fs::path nextDayFile = logDir() / "log_06.03.2026.log";
  writeFile(nextDayFile, "earlier\r\n");  // written by a previous run: must survive

  std::vector<std::string> entries;
  auto add = [&](int count) {
    for (int i = 0; i < count; ++i) {
      entries.push_back(numbered(static_cast<int>(entries.size()), " entry"));  // equal lengths
      AddLogString(entries.back());
    }
  };
  add(501);
  const std::string firstDay = readFile(todaysFile());
  EXPECT_EQ(firstDay, joinLines(entries, 0, 251));

  setLogClock([=] { return nextDay; });
  add(251);  // the buffer holds 250 lines after the first cut: this overflows once
  const std::string afterOne = readFile(nextDayFile);
  add(500);  // and this once more, the same day
  const std::string afterTwo = readFile(nextDayFile);

  EXPECT_EQ(readFile(todaysFile()), firstDay);
  ASSERT_GT(afterOne.size(), std::string("earlier\r\n").size());
  ASSERT_GT(afterTwo.size(), afterOne.size());
  EXPECT_EQ(afterTwo.substr(0, afterOne.size()), afterOne);
  ASSERT_TRUE(afterTwo.starts_with("earlier\r\n"));
  // Nothing lost or repeated: both files and the buffer hold every entry in order.
  EXPECT_EQ(firstDay + afterTwo.substr(9) + logBufferSnapshot(), joinLines(entries, 0, entries.size()));
}

TEST_F(LogBuffer, AStopOrAWaitPastTheAgeWritesWhatIsBuffered) {
  const auto start = localNoon(2026, 3, 5);
  auto now = start;
  setLogClock([&now] { return now; });
  AddLogString("first");
  now = start + std::chrono::seconds(4);
  AddLogString("second");
  flushLogOlderThan(std::chrono::seconds(5));  // the oldest has waited 4 s
  EXPECT_FALSE(fs::exists(logDir()));
  now = start + std::chrono::seconds(5);
  flushLogOlderThan(std::chrono::seconds(5));
  EXPECT_EQ(readFile(todaysFile()), "first\r\nsecond\r\n");
  EXPECT_EQ(logBufferSnapshot(), "");

  AddLogString("third");  // its own age counts from now
  flushLogOlderThan(std::chrono::seconds(5));
  EXPECT_EQ(logBufferSnapshot(), "third\r\n");
  flushLog();  // an orderly stop
  EXPECT_EQ(readFile(todaysFile()), "first\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(logBufferSnapshot(), "");
  flushLog();  // nothing buffered: nothing written
  EXPECT_EQ(readFile(todaysFile()), "first\r\nsecond\r\nthird\r\n");

  {
    LogFlusher hostsFlusher;
    AddLogString("fourth");
  }  // the host stops
  EXPECT_EQ(readFile(todaysFile()), "first\r\nsecond\r\nthird\r\nfourth\r\n");
}

TEST_F(LogBuffer, UnwritableFolderDropsTheBatchAndLoggingGoesOn) {
  writeFile(root_ / "plain", "not a folder");
  setenv("XDG_DATA_HOME", (root_ / "plain" / "data").c_str(), 1);
  std::vector<std::string> lines;
  for (int i = 0; i < kLogLineLimit; ++i) lines.push_back(numbered(i, "aaaaaa"));
  for (const auto& line : lines) AddLogString(line);
  AddLogString("next");
  AddLogString("after");
  EXPECT_EQ(logBufferSnapshot(), joinLines(lines, 251, lines.size()) + "next\r\nafter\r\n");
  EXPECT_EQ(readFile(root_ / "plain"), "not a folder");
}

TEST_F(LogBuffer, ConcurrentEntriesArriveWholeAndInOrder) {
  constexpr int kThreads = 4, kEntries = 500;  // 2000 lines: several batches while racing
  auto entry = [](int t, int j) {
    return "thread " + std::to_string(t) + " entry " + std::to_string(j) + " " + std::string(1 + 7 * t, 'a' + t);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int j = 0; j < kEntries; ++j) AddLogString(entry(t, j));
    });
  for (auto& thread : threads) thread.join();

  const auto lines = splitLines(readFile(todaysFile()) + logBufferSnapshot());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  // Each line must be the next entry of one of the threads: whole, not lost, not repeated.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = 0;
    while (t < kThreads && !(next[t] < kEntries && line == entry(t, next[t]))) ++t;
    ASSERT_LT(t, kThreads) << "unexpected line: " << line;
    ++next[t];
  }
}

}  // namespace
}  // namespace ostrel::testing
