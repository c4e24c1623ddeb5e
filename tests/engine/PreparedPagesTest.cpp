// Styles shared by prepared items: equal looks are one object, any difference another, and
// changing one item's look never changes another's.
#include "engine/PreparedPages.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::engine {
namespace {

TEST(StyleTable, EqualLooksAreOneStyleAndEveryFieldTellsLooksApart) {
  Style base;
  base.font.family = "DejaVu Sans";
  base.frame.sides = 15;
  base.name = "Cell";
  base.valueFormat = parseValueFormat("n%2.2n");
  const std::pair<const char*, std::function<void(Style&)>> changes[] = {
      {"family", [](Style& s) { s.font.family = "DejaVu Serif"; }},
      {"size", [](Style& s) { s.font.sizePt = 11; }},
      {"bold", [](Style& s) { s.font.bold = true; }},
      {"underline", [](Style& s) { s.font.underline = true; }},
      {"font colour", [](Style& s) { s.font.color = Color::rgb(255, 0, 0); }},
      {"halign", [](Style& s) { s.hAlign = HAlign::Right; }},
      {"valign", [](Style& s) { s.vAlign = VAlign::Bottom; }},
      {"clipped", [](Style& s) { s.clipped = false; }},
      {"rotation", [](Style& s) { s.rotation = 90; }},
      {"fill", [](Style& s) { s.fill = kWhite; }},
      {"frame sides", [](Style& s) { s.frame.sides = 8; }},
      {"frame width", [](Style& s) { s.frame.bottom.width = 2; }},
      {"frame colour", [](Style& s) { s.frame.left.color = Color::rgb(0, 0, 255); }},
      {"frame style", [](Style& s) { s.frame.top.style = LineStyle::Dash; }},
      {"name", [](Style& s) { s.name = "Other"; }},
      {"format", [](Style& s) { s.valueFormat = parseValueFormat("n%g"); }},
      {"no format", [](Style& s) { s.valueFormat = nullptr; }},
  };
  StyleTable table;
  const StyleRef first = table.intern(base);
  Style copy = base;
  copy.valueFormat = parseValueFormat("n%2.2n");  // parsed again: the same format
  EXPECT_EQ(table.intern(copy), first);
  for (const auto& [what, change] : changes) {
    Style other = base;
    change(other);
    const StyleRef ref = table.intern(other);
    EXPECT_NE(ref, first) << what;
    EXPECT_EQ(table.intern(other), ref) << what << " (again)";
  }
  EXPECT_EQ(table.size(), 1 + std::size(changes));
}

TEST(StyleTable, RestylingAnItemLeavesItsCopiesAlone) {
  PreparedText a;
  a.restyle().font.bold = true;
  PreparedText b = a;
  EXPECT_EQ(b.styleRef(), a.styleRef()) << "a copy shares the style";
  b.restyle().font.italic = true;
  EXPECT_TRUE(b.style().font.italic);
  EXPECT_FALSE(a.style().font.italic);
  EXPECT_TRUE(b.style().font.bold);

  StyleTable table;
  PreparedBox box;
  box.setStyle(table.intern(Style{}));
  box.restyle().fill = kBlack;
  EXPECT_FALSE(table.intern(Style{})->fill) << "a shared style is copied before it changes";
  EXPECT_FALSE(PreparedBox{}.style().fill) << "an item made plain has the default style";
}

}  // namespace
}  // namespace ostrel::engine
