#include "engine/TemplateCache.h"

#include "engine/TemplateLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kGood =
    R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="20" Width="700">)"
    R"(<TfrxMemoView Name="M" Width="700" Height="20" Text="Hello"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";
// kGood with one letter changed: the same size.
const char* const kGoodSameSize =
    R"(<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="20" Width="700">)"
    R"(<TfrxMemoView Name="M" Width="700" Height="20" Text="Jello"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";
const char* const kOther = R"(<TfrxReport><TfrxReportPage Name="Q"/></TfrxReport>)";
const char* const kBroken = "<html>not a template";
// Loads with notes in the report's log.
const char* const kNoted = R"(<TfrxReport><TfrxReportPage Name="P"><TfrxFooView Name="F"/></TfrxReportPage></TfrxReport>)";

class TemplateCacheTest : public ::testing::Test {
 protected:
  TemplateCacheTest() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-templates-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    dir_ = pattern;
  }
  ~TemplateCacheTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes `text` into `name` with a modification time later than any before, so that a rewrite
  // is told apart even on file systems with coarse times.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    stamp_ += 1s;
    fs::last_write_time(file, stamp_);
    return file;
  }

  fs::path dir_;
  fs::file_time_type stamp_ = fs::file_time_type::clock::now();
};

TEST_F(TemplateCacheTest, AFileIsParsedOncePerContentAndFailuresAreNeverKept) {
  enum Outcome { Fresh, Kept, Fails };  // a new parse; the previous load's template; an error
  struct Step {
    const char* write;  // the file's new content; nullptr: left as it is
    Outcome expect;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"an unchanged file is parsed once", {{kGood, Fresh}, {nullptr, Kept}, {nullptr, Kept}}},
      {"a rewrite of another size", {{kGood, Fresh}, {kOther, Fresh}, {nullptr, Kept}}},
      {"a rewrite of the same size, later", {{kGood, Fresh}, {kGoodSameSize, Fresh}, {nullptr, Kept}}},
      {"a broken file fails every time", {{kBroken, Fails}, {nullptr, Fails}, {kGood, Fresh}, {nullptr, Kept}}},
      {"a kept file broken, then mended", {{kGood, Fresh}, {kBroken, Fails}, {nullptr, Fails}, {kGood, Fresh}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateCache cache;
    fs::path file;
    // Every template stays alive, so that a new parse never gets the address of an old one.
    std::vector<std::shared_ptr<const Template>> seen;
    std::shared_ptr<const Template> last;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      if (step.write) file = write("report.fr3", step.write);
      ReportLog log;
      if (step.expect == Fails) {
        EXPECT_THROW(cache.load(file, log), TemplateError);
        EXPECT_EQ(cache.size(), 0u);
        continue;
      }
      const std::shared_ptr<const Template> got = cache.load(file, log);
      ASSERT_NE(got, nullptr);
      if (step.expect == Kept) {
        EXPECT_EQ(got, last);
      } else {
        for (const auto& old : seen) EXPECT_NE(got, old);
      }
      EXPECT_EQ(cache.size(), 1u);
      seen.push_back(got);
      last = got;
    }
  }
}

TEST_F(TemplateCacheTest, EveryUseGetsTheLoadersNotesInItsOwnLog) {
  const fs::path file = write("noted.fr3", kNoted);
  ReportLog direct;
  std::istringstream in(kNoted);
  loadTemplate(in, direct);
  ASSERT_FALSE(direct.lines().empty());

  TemplateCache cache;
  ReportLog first, second;
  EXPECT_EQ(cache.load(file, first), cache.load(file, second));
  EXPECT_EQ(first.lines(), direct.lines());
  EXPECT_EQ(second.lines(), direct.lines());
}

TEST_F(TemplateCacheTest, TheFileUsedLongestAgoGoesWhenFull) {
  TemplateCache cache(2);
  const fs::path a = write("a.fr3", kGood), b = write("b.fr3", kOther), c = write("c.fr3", kGood);
  ReportLog log;
  const auto firstA = cache.load(a, log);
  const auto firstB = cache.load(b, log);
  EXPECT_EQ(cache.load(a, log), firstA);  // a is now the more recent
  cache.load(c, log);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.load(a, log), firstA);
  EXPECT_NE(cache.load(b, log), firstB);  // b went and is parsed again
}

// All threads ask at once for a file none has loaded yet: one parses, the others wait for it.
TEST_F(TemplateCacheTest, ConcurrentFirstUsesShareOneParseOrOneError) {
  constexpr int kThreads = 8;
  const struct {
    const char* name;
    const char* content;
  } cases[] = {{"a template", kGood}, {"a broken file", kBroken}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateCache cache;
    const fs::path file = write(std::string(c.name) + ".fr3", c.content);
    std::latch start(kThreads);
    std::vector<std::future<std::shared_ptr<const Template>>> results;
    for (int i = 0; i < kThreads; ++i)
      results.push_back(std::async(std::launch::async, [&] {
        start.arrive_and_wait();
        ReportLog log;
        return cache.load(file, log);
      }));
    std::vector<std::shared_ptr<const Template>> got;
    for (auto& r : results) {
      ASSERT_EQ(r.wait_for(60s), std::future_status::ready);
      if (c.content == kBroken) {
        EXPECT_THROW(r.get(), TemplateError);
      } else {
        got.push_back(r.get());
        ASSERT_NE(got.back(), nullptr);
        EXPECT_EQ(got.back(), got.front());
      }
    }
    EXPECT_EQ(cache.size(), c.content == kBroken ? 0u : 1u);
  }
}

}  // namespace
}  // namespace ostrel::engine
