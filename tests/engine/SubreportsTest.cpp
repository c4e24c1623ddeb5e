// Cutting a band that holds flowing subreports: each subreport is cut above its own first band
// that does not fit, and continues from the top of the next part.
#include "engine/Subreports.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ostrel::engine {
namespace {

PreparedText text(const std::string& s, double x, double y, double h) {
  PreparedText t;
  t.rect = {x, y, 100, h};
  t.lines.push_back(TextLine{s, 2, 1, 11, 14, 14});
  return t;
}

// A subreport of `count` bands of `height` starting at `top`, each one text "<name><n>", at `x`.
SubreportOutput column(const std::string& name, int count, double height) {
  SubreportOutput out;
  out.flowsOn = true;
  for (int i = 0; i < count; ++i) {
    const double y = i * height;
    InnerBand band;
    band.top = y, band.height = height, band.firstItem = out.items.size(), band.endItem = band.firstItem + 1;
    out.bands.push_back(band);
    out.items.emplace_back(text(name + std::to_string(i + 1), 0, y, height));
  }
  out.height = count * height;
  return out;
}

// "A1@10" for each text with lines: its first line and its top.
std::vector<std::string> texts(const RenderedBand& r) {
  std::vector<std::string> out;
  for (const PreparedItem& item : r.items)
    if (const auto* t = std::get_if<PreparedText>(&item); t && !t->lines.empty()) {
      char top[16];
      std::snprintf(top, sizeof top, "%g", t->rect.y);
      out.push_back(t->lines.front().text + "@" + top);
    }
  return out;
}

// Side by side: A has four bands of 25 px, B five of 20 px, both 10 px below the band's top;
// a framed box of the band's own lies under them.
RenderedBand sideBySide() {
  RenderedBand r;
  r.height = 110;
  PreparedBox box;
  box.rect = {0, 0, 500, 110};
  r.items.emplace_back(box);
  r.items.emplace_back(text("own", 300, 0, 20));
  placeSubreport(column("A", 4, 25), 0, 10, r);
  placeSubreport(column("B", 5, 20), 200, 10, r);
  return r;
}

TEST(Subreports, FlowingSubreportsAreCutBetweenTheirOwnBands) {
  struct Case {
    double cut;
    std::vector<std::string> head, rest;
    double restHeight;
    bool headHasContent;
  };
  const Case cases[] = {
      // A's third band (60..85) and B's fourth (70..90) straddle the cut at 72.
      {72, {"own@0", "A1@10", "A2@35", "B1@10", "B2@30", "B3@50"}, {"A3@0", "A4@25", "B4@0", "B5@20"}, 50, true},
      // Above both subreports: they move down whole, in their place below the cut.
      {5, {}, {"own@0", "A1@5", "A2@30", "A3@55", "A4@80", "B1@5", "B2@25", "B3@45", "B4@65", "B5@85"}, 105, false},
      // Below both: nothing continues but the band's own space.
      {110, {"own@0", "A1@10", "A2@35", "A3@60", "A4@85", "B1@10", "B2@30", "B3@50", "B4@70", "B5@90"}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const SplitBand s = splitBand(sideBySide(), c.cut);
    EXPECT_EQ(texts(s.head), c.head);
    EXPECT_EQ(texts(s.rest), c.rest);
    EXPECT_DOUBLE_EQ(s.rest.height, c.restHeight);
    EXPECT_EQ(s.headHasContent, c.headHasContent);
  }
}

// The rest still knows its subreports' bands: cut again, each continues between its bands.
TEST(Subreports, TheRestIsCutBetweenBandsAgain) {
  const SplitBand first = splitBand(sideBySide(), 72);
  ASSERT_EQ(first.rest.subreports.size(), 2u);
  const SplitBand second = splitBand(first.rest, 30);
  EXPECT_EQ(texts(second.head), (std::vector<std::string>{"A3@0", "B4@0"}));
  EXPECT_EQ(texts(second.rest), (std::vector<std::string>{"A4@0", "B5@0"}));
}

// Printed on its parent, a subreport is part of the band: cut like any other object.
TEST(Subreports, OnParentSubreportsAreCutLikeTheBand) {
  RenderedBand r;
  r.height = 100;
  SubreportOutput out = column("A", 4, 25);
  out.flowsOn = false;
  placeSubreport(out, 0, 0, r);
  EXPECT_TRUE(r.subreports.empty());
  const SplitBand s = splitBand(r, 60);
  EXPECT_EQ(texts(s.head), (std::vector<std::string>{"A1@0", "A2@25"}));
  // The straddling text's line moves down whole; the fourth band follows at its distance.
  EXPECT_EQ(texts(s.rest), (std::vector<std::string>{"A3@0", "A4@15"}));
}

}  // namespace
}  // namespace ostrel::engine
