// Totals on plain bands: rows counted, resets by the band that shows a total, and the rows of
// a kept block that moves to the next page.
#include "engine/Totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

struct Fixture {
  Fixture() {
    data.kind = BandKind::MasterData, data.name = "Data";
    groupFooter.kind = BandKind::GroupFooter;
    pageFooter.kind = BandKind::PageFooter;
  }
  // Tracks `text` (one aggregate call) as shown by `owner`, counting the data band's rows.
  const Expr& add(const std::string& text, const Band& owner) {
    parsed.push_back(parseExpression(text));
    EXPECT_TRUE(parsed.back().ok()) << text;
    std::vector<const Expr*> nodes;
    collectAggregates(*parsed.back().expr, nodes);
    EXPECT_EQ(nodes.size(), 1u) << text;
    Accumulator& a = totals.track(*nodes[0]);
    a.owner = &owner, a.counted = &data;
    return *nodes[0];
  }
  // A row whose argument value is `v`.
  void row(double v, bool visible = true) {
    totals.count(data, visible, [&](const Expr&, const Accumulator&) { return std::optional<Value>(Value(v)); });
  }
  double number(const Expr& node) const { return totals.result(node).number(); }

  Band data, groupFooter, pageFooter;
  std::vector<ParseResult> parsed;
  Totals totals;
};

TEST(Totals, EachKindOverTheRowsOfItsBand) {
  struct Case {
    const char* text;
    std::vector<double> rows;
    double expected;
  } const cases[] = {
      {"SUM(<x>)", {1, 2, 3.5}, 6.5},  {"COUNT(Data)", {5, 5, 5}, 3}, {"AVG(<x>)", {1, 2, 6}, 3},
      {"MIN(<x>)", {4, -2, 7}, -2},    {"MAX(<x>)", {4, -2, 7}, 7},   {"AVG(<x>)", {}, 0},
      {"SUM(<x>)", {}, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    const Expr& node = f.add(c.text, f.groupFooter);
    f.totals.finish();
    for (double v : c.rows) f.row(v);
    EXPECT_DOUBLE_EQ(f.number(node), c.expected) << c.text;
  }
  Fixture f;
  const Expr& min = f.add("MIN(<x>)", f.groupFooter);
  EXPECT_TRUE(f.totals.result(min).isNull()) << "MIN of no rows is empty";
}

TEST(Totals, InvisibleRowsResetsAndRunningTotals) {
  Fixture f;
  const Expr& plain = f.add("SUM(<x>)", f.groupFooter);
  const Expr& invisible = f.add("SUM(<x>, Data, 1)", f.groupFooter);
  const Expr& running = f.add("SUM(<x>, Data, 2)", f.groupFooter);
  Band other;
  other.kind = BandKind::MasterData;
  f.totals.finish();
  f.row(1);
  f.row(10, false);
  f.totals.count(other, true, [](const Expr&, const Accumulator&) { return std::optional<Value>(Value(100.0)); });
  EXPECT_DOUBLE_EQ(f.number(plain), 1);
  EXPECT_DOUBLE_EQ(f.number(invisible), 11) << "flag 1 counts invisible rows";
  f.totals.resetOwnedBy(f.pageFooter);
  EXPECT_DOUBLE_EQ(f.number(plain), 1) << "only its own band resets a total";
  f.totals.resetOwnedBy(f.groupFooter);
  f.row(2);
  EXPECT_DOUBLE_EQ(f.number(plain), 2);
  EXPECT_DOUBLE_EQ(f.number(running), 3) << "flag 2 runs on through resets";
  f.totals.count(f.data, true, [](const Expr&, const Accumulator&) -> std::optional<Value> { return std::nullopt; });
  EXPECT_DOUBLE_EQ(f.number(plain), 2) << "a row whose value cannot be evaluated does not count";
}

// A page footer total while a kept block of rows moves on: the footer of the page it leaves
// shows the total without the block; on the next page the block's rows count again.
TEST(Totals, AKeptBlockTakesItsRowsAlong) {
  struct Case {
    const char* name;
    bool footerResets;  // the page footer prints (and resets its total) while the block moves
    double onLeaving, onArrival;
  } const cases[] = {
      {"page total", true, 3, 20},    // the new page counts only the block's rows
      {"report total", false, 3, 23},  // a total the move did not reset takes them back
  };
  for (const Case& c : cases) {
    Fixture f;
    const Expr& total = f.add("SUM(<x>)", f.pageFooter);
    const Expr& group = f.add("SUM(<x>)", f.groupFooter);
    f.totals.finish();
    f.row(1);
    f.row(2);
    f.totals.openKeep();
    f.row(5);
    f.row(15);
    f.totals.keptBlockLeaving();
    EXPECT_DOUBLE_EQ(f.number(total), c.onLeaving) << c.name;
    EXPECT_DOUBLE_EQ(f.number(group), 23) << c.name << ": totals outside page footers stay as they are";
    if (c.footerResets) f.totals.resetOwnedBy(f.pageFooter);
    f.totals.keptBlockArrived();
    EXPECT_DOUBLE_EQ(f.number(total), c.onArrival) << c.name;
    f.totals.closeKeep();
    f.row(100);
    EXPECT_DOUBLE_EQ(f.number(total), c.onArrival + 100) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::engine
