// The page flow on plain numbers: bands are heights, a page is its margins, and the hooks
// write down what the build would print.
#include "engine/PageFlow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

// Bands land as "name@page/column:x,y"; turns of the flow as "[page 2]", "[column 1]",
// "[column end]", "[page end]", and the moves of a kept block.
class Recorder final : public FlowHooks {
 public:
  explicit Recorder(double headerHeight = 0) : header(headerHeight) {}

  bool pageStarted(int page, bool) override {
    pages.emplace_back();
    log.push_back("[page " + std::to_string(page) + "]");
    if (header > 0) print("header", header);
    return false;
  }
  void columnStarted(std::size_t, bool) override { log.push_back("[column " + std::to_string(flow->column()) + "]"); }
  void columnEnding() override { log.push_back("[column end]"); }
  void pageEnding(bool last) override { log.push_back(last ? "[last page end]" : "[page end]"); }
  std::size_t itemCount() override { return pages.back().size(); }
  void blockLeaving(std::size_t first) override {
    moving.assign(pages.back().begin() + static_cast<std::ptrdiff_t>(first), pages.back().end());
    pages.back().resize(first);
    log.push_back("[leaving " + std::to_string(moving.size()) + "]");
  }
  void blockArrived(double, double dy) override {
    log.push_back("[arrived " + std::to_string(static_cast<int>(dy)) + "]");
    for (std::string& name : moving) pages.back().push_back(name);
    moving.clear();
  }

  // A band of `height` at the cursor, breaking the flow first when it does not fit.
  void print(const std::string& name, double height, bool mayBreak = false) {
    while (mayBreak && !flow->fits(height) && !flow->atPageTop()) flow->breakFlow();
    const auto n = [](double v) { return std::to_string(static_cast<int>(v)); };
    const std::string at = name + "@" + n(flow->pages()) + "/" + n(flow->column()) + ":" + n(flow->x()) + "," + n(flow->y());
    log.push_back(at);
    pages.back().push_back(name);
    flow->placed(flow->y(), height);
  }

  PageFlow* flow = nullptr;
  double header;
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> pages;  // the bands on each page, in order
  std::vector<std::string> moving;
};

struct Band {
  std::string name;
  double height;
  char keep = ' ';  // '(' opens a kept block before the band, ')' closes it after
};

struct Case {
  const char* name;
  PageGeometry geometry;
  double header;  // a page header of this height; 0: none
  std::vector<Band> bands;
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> pages;
};

PageGeometry page(double bottom, std::vector<double> columns = {0}, double pageFooter = 0) {
  PageGeometry g;
  g.left = 10, g.top = 20, g.bottom = bottom, g.columnX = std::move(columns), g.pageFooter = pageFooter;
  return g;
}

TEST(PageFlow, BandsLandOnPagesAndColumns) {
  const Case cases[] = {
      {"one page", page(100), 0, {{"a", 30}, {"b", 50}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "b@1/0:10,50", "[column end]", "[last page end]"},
       {{"a", "b"}}},
      {"exactly full", page(100), 0, {{"a", 40}, {"b", 40}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "b@1/0:10,60", "[column end]", "[last page end]"},
       {{"a", "b"}}},
      {"next page", page(100), 0, {{"a", 50}, {"b", 50}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "[column end]", "[page end]", "[page 2]", "[column 0]",
        "b@2/0:10,20", "[column end]", "[last page end]"},
       {{"a"}, {"b"}}},
      {"page footer space", page(100, {0}, 20), 0, {{"a", 30}, {"b", 40}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "[column end]", "[page end]", "[page 2]", "[column 0]",
        "b@2/0:10,20", "[column end]", "[last page end]"},
       {{"a"}, {"b"}}},
      {"too tall at the top stays", page(100), 0, {{"huge", 500}, {"b", 10}},
       {"[page 1]", "[column 0]", "huge@1/0:10,20", "[column end]", "[page end]", "[page 2]", "[column 0]",
        "b@2/0:10,20", "[column end]", "[last page end]"},
       {{"huge"}, {"b"}}},
      {"columns", page(100, {0, 50}), 0, {{"a", 50}, {"b", 50}, {"c", 50}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "[column end]", "[column 1]", "b@1/1:60,20", "[column end]",
        "[page end]", "[page 2]", "[column 0]", "c@2/0:10,20", "[column end]", "[last page end]"},
       {{"a", "b"}, {"c"}}},
      {"under a page header", page(100), 15, {{"a", 50}, {"b", 50}},
       {"[page 1]", "header@1/0:10,20", "[column 0]", "a@1/0:10,35", "[column end]", "[page end]", "[page 2]",
        "header@2/0:10,20", "[column 0]", "b@2/0:10,35", "[column end]", "[last page end]"},
       {{"header", "a"}, {"header", "b"}}},
      // The block (b, c) does not fit: it moves whole to the next page, b's items with it.
      {"kept block moves", page(100), 0, {{"a", 30}, {"b", 20, '('}, {"c", 40, ')'}, {"d", 10}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "b@1/0:10,50", "[leaving 1]", "[column end]", "[page end]",
        "[page 2]", "[column 0]", "[arrived -30]", "c@2/0:10,40", "d@2/0:10,80", "[column end]", "[last page end]"},
       {{"a"}, {"b", "c", "d"}}},
      // A block that starts at the top of its page would not fit anywhere better: it breaks.
      {"kept block at the top breaks", page(100), 0, {{"a", 50, '('}, {"b", 50, ')'}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "[column end]", "[page end]", "[page 2]", "[column 0]",
        "b@2/0:10,20", "[column end]", "[last page end]"},
       {{"a"}, {"b"}}},
      // In columns the block moves to the next column, across by the column's offset.
      {"kept block moves a column", page(100, {0, 50}), 0, {{"a", 30}, {"b", 20, '('}, {"c", 40, ')'}},
       {"[page 1]", "[column 0]", "a@1/0:10,20", "b@1/0:10,50", "[leaving 1]", "[column end]", "[column 1]",
        "[arrived -30]", "c@1/1:60,40", "[column end]", "[last page end]"},
       {{"a", "b", "c"}}},
  };
  for (const Case& c : cases) {
    Recorder r(c.header);
    PageFlow flow(r);
    r.flow = &flow;
    flow.start(c.geometry);
    flow.beginPage(true);
    for (const Band& b : c.bands) {
      if (b.keep == '(') flow.startKeep(0);
      r.print(b.name, b.height, true);
      if (b.keep == ')') flow.endKeep();
    }
    flow.endPage(true);
    EXPECT_EQ(r.log, c.log) << c.name;
    EXPECT_EQ(r.pages, c.pages) << c.name;
  }
}

// What prints inside a band flows from 0 without pages: it never breaks, a new page or a kept
// block inside it does nothing, and the page's cursor and open kept block are as they were.
TEST(PageFlow, InnerFlowLeavesThePageAsItWas) {
  Recorder r;
  PageFlow flow(r);
  r.flow = &flow;
  flow.start(page(100));
  flow.beginPage(true);
  r.print("a", 30, true);
  flow.startKeep(0);
  r.print("b", 20, true);
  const PageFlow::Outer outer = flow.enterInner();
  EXPECT_TRUE(flow.inner());
  r.print("in1", 500, true);
  flow.startKeep(0);
  r.print("in2", 30, true);
  flow.endKeep();
  flow.newPage();
  flow.leaveInner(outer);
  EXPECT_FALSE(flow.inner());
  r.print("c", 20, true);
  r.print("d", 40, true);  // the block from b on moves, as if nothing had printed inside
  flow.endKeep();
  flow.endPage(true);
  EXPECT_EQ(r.log, (std::vector<std::string>{"[page 1]", "[column 0]", "a@1/0:10,20", "b@1/0:10,50", "in1@1/0:0,0",
                                             "in2@1/0:0,500", "c@1/0:10,70", "[leaving 4]", "[column end]",
                                             "[page end]", "[page 2]", "[column 0]", "[arrived -30]", "d@2/0:10,60",
                                             "[column end]", "[last page end]"}));
}

TEST(PageFlow, SummaryBelowTheLongestColumnAfterTheColumnsClose) {
  Recorder r;
  PageFlow flow(r);
  r.flow = &flow;
  PageGeometry g = page(200, {0, 50});
  g.columnFooter = 10;
  flow.start(g);
  flow.beginPage(true);
  r.print("a", 100, true);
  r.print("b", 80, true);  // no room below a (the column footer keeps 190 to 200): the second column
  r.print("c", 10, true);
  flow.closeColumns();
  r.print("summary", 75, true);  // below the longest column (a, to 120); the footer's space is free again
  flow.endPage(true);
  const std::vector<std::string> expected = {
      "[page 1]",    "[column 0]",     "a@1/0:10,20",          "[column end]", "[column 1]", "b@1/1:60,20",
      "c@1/1:60,100", "[column end]",  "summary@1/0:10,120",   "[last page end]"};
  EXPECT_EQ(r.log, expected);
  EXPECT_DOUBLE_EQ(flow.bottom(), 200);
}

}  // namespace
}  // namespace ostrel::engine
