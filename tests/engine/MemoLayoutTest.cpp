// Memo layout on made-up metrics: 7 px a character, lines 14 px high (ascent 10).
#include "engine/MemoLayout.h"

#include "LayoutFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

using layout_test::FixedMeasurer;

TEST(StripHtml, TagsEntitiesAndWholeTextStyles) {
  struct Case {
    const char* html;
    const char* text;
    unsigned style;
    bool partial;
  } const cases[] = {
      {"plain", "plain", 0, false},
      {"<b>all bold</b>", "all bold", FontStyle::Bold, false},
      {"  <i><u>both</u></i> ", "  both ", FontStyle::Italic | FontStyle::Underline, false},
      {"<b>half</b> plain", "half plain", 0, true},
      {"a<br>b<BR/>c", "a\nb\nc", 0, false},
      {"&lt;tag&gt; &amp; &quot;q&quot; &#65;&#x42;", "<tag> & \"q\" AB", 0, false},
      {"&unknown; & alone", "&unknown; & alone", 0, false},
      {"<sub>2</sub>", "2", 0, true},
      {"<font size=3>big</font>", "big", 0, true},
      {"open <b", "open <b", 0, false},
  };
  for (const Case& c : cases) {
    const HtmlText h = stripHtml(c.html);
    EXPECT_EQ(h.text, c.text) << c.html;
    EXPECT_EQ(h.addStyle, c.style) << c.html;
    EXPECT_EQ(h.partial, c.partial) << c.html;
  }
  EXPECT_EQ(stripHtml("<font color=\"#FF8000\">x</font>").color, Color::rgb(255, 128, 0));
  EXPECT_EQ(stripHtml("<font color=navy>x</font>").color, Color::rgb(0, 0, 128));
  EXPECT_FALSE(stripHtml("<font color=#12>x</font>").color) << "a colour that cannot be read is ignored";
}

TEST(Paragraphs, SplitAtEveryKindOfLineEnd) {
  struct Case {
    const char* text;
    std::vector<std::string_view> parts;
  } const cases[] = {
      {"", {""}},
      {"one", {"one"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb\n", {"a", "", "b", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(paragraphs(c.text), c.parts) << c.text;
}

// A memo 100 x 60 px with the default gaps (2 px across, 1 px down) and 2 px between lines.
struct MemoCase {
  const char* name;
  std::string value;
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Top;
  bool autoWidth = false;
  double rotation = 0;
  // "text@x,top" for each placed line or piece
  std::vector<std::string> lines;
  double naturalHeight = 60;
};

std::string where(const TextLine& l) {
  const auto n = [](double v) { return std::to_string(static_cast<int>(std::lround(v))); };
  return l.text + "@" + n(l.x) + "," + n(l.top);
}

TEST(MemoLayout, BreaksAlignsAndPlacesLines) {
  const MemoCase cases[] = {
      {"left", "one two three four", HAlign::Left, VAlign::Top, false, 0, {"one two three@2,1", "four@2,17"}},
      {"right", "ab", HAlign::Right, VAlign::Top, false, 0, {"ab@84,1"}},
      {"center", "ab", HAlign::Center, VAlign::Center, false, 0, {"ab@43,23"}},
      {"bottom", "ab\ncd", HAlign::Left, VAlign::Bottom, false, 0, {"ab@2,29", "cd@2,45"}},
      // Every line but a paragraph's last is spread to the full inner width, one piece a word.
      {"block", "aa bb cc dd ee ff gg hh\nii jj", HAlign::Block, VAlign::Top, false, 0,
       {"aa@2,1", "bb@29,1", "cc@57,1", "dd@84,1", "ee ff gg hh@2,17", "ii jj@2,33"}},
      {"block one word", "abcdefghijklmnopq", HAlign::Block, VAlign::Top, false, 0, {"abcdefghijklm@2,1", "nopq@2,17"}},
      // A sideways text breaks along the 60 px height, in a 60 x 100 box turned about the centre.
      {"sideways", "aaaa bbbb", HAlign::Left, VAlign::Top, false, 90, {"aaaa@22,-19", "bbbb@22,-3"}},
  };
  FixedMeasurer measurer;
  for (const MemoCase& c : cases) {
    MemoView memo;
    memo.hAlign = c.hAlign;
    memo.vAlign = c.vAlign;
    memo.autoWidth = c.autoWidth;
    memo.rotation = c.rotation;
    MemoLayout m;
    m.text.rect = {0, 0, 100, 60};
    breakMemo(m, c.value, memo, 60, measurer);
    EXPECT_DOUBLE_EQ(m.naturalHeight, c.naturalHeight) << c.name;
    std::vector<PreparedItem> items;
    placeMemo(m, memo, {0, 0, 100, 60}, Stroke{}, measurer, items);
    ASSERT_EQ(items.size(), 1u) << c.name;
    std::vector<std::string> got;
    for (const TextLine& l : std::get<PreparedText>(items[0]).lines) got.push_back(where(l));
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(MemoLayout, StretchAutoWidthUnderlinesAndHidden) {
  FixedMeasurer measurer;
  MemoView memo;
  memo.stretchMode = StretchMode::ActualHeight;
  MemoLayout m;
  m.text.rect = {0, 0, 100, 60};
  breakMemo(m, "a\nb\nc\nd", memo, 60, measurer);
  EXPECT_DOUBLE_EQ(m.textHeight, 4 * 14 + 3 * 2);
  EXPECT_DOUBLE_EQ(m.naturalHeight, 4 * 14 + 3 * 2 + 2) << "the text's height and a gap above and below";

  MemoView grows;
  grows.autoWidth = true;
  grows.hAlign = HAlign::Right;
  MemoLayout w;
  w.text.rect = {10, 0, 100, 20};
  breakMemo(w, "wide enough text here", grows, 20, measurer);
  EXPECT_EQ(w.text.lines.size(), 1u) << "AutoWidth never wraps";
  EXPECT_DOUBLE_EQ(w.text.rect.w, 21 * 7 + 4);
  EXPECT_DOUBLE_EQ(w.text.rect.x, 10 + 100 - (21 * 7 + 4)) << "a right-aligned box grows leftwards";

  MemoView ruled;
  ruled.underlines = true;
  MemoLayout u;
  u.text.rect = {0, 0, 50, 40};
  breakMemo(u, "x", ruled, 40, measurer);
  std::vector<PreparedItem> items;
  placeMemo(u, ruled, {5, 100, 50, 40}, Stroke{2, kBlack, {}}, measurer, items);
  std::vector<double> rules;
  for (const PreparedItem& item : items)
    if (const auto* l = std::get_if<PreparedLine>(&item)) rules.push_back(l->y1);
  EXPECT_EQ(rules, (std::vector<double>{115, 131})) << "one rule a line pitch down the whole box";

  MemoLayout hidden;
  hidden.hidden = true;
  hidden.text.rect = {0, 0, 50, 40};
  breakMemo(hidden, "x", ruled, 40, measurer);
  items.clear();
  placeMemo(hidden, ruled, {0, 0, 50, 40}, Stroke{}, measurer, items);
  EXPECT_TRUE(items.empty()) << "neither text nor rules of a hidden memo";
}

// A build that counts pages counts a memo's items without placing them: the count must be
// what placing leaves, or a page of kept blocks or band columns would break elsewhere.
TEST(MemoLayout, CountedItemsAreThoseThePlacedMemoLeaves) {
  struct Case {
    const char* name;
    const char* value;
    bool underlines, hidden;
    double lineSpacing, boxHeight;
    HAlign hAlign;
  } const cases[] = {
      {"plain", "x", false, false, 2, 40, HAlign::Left},
      {"empty", "", false, false, 2, 40, HAlign::Left},
      {"justified words", "aa bb cc dd ee ff gg hh", false, false, 2, 40, HAlign::Block},
      {"hidden", "x", false, true, 2, 40, HAlign::Left},
      {"ruled", "x", true, false, 2, 40, HAlign::Left},
      {"ruled, last rule on the bottom edge", "x", true, false, 2, 1 + 14 + 16 + 16, HAlign::Left},
      {"ruled, just short of it", "x", true, false, 2, 1 + 14 + 16 + 15.9, HAlign::Left},
      {"ruled, no spacing", "a\nb", true, false, 0, 100, HAlign::Left},
      {"ruled, too low for a rule", "x", true, false, 2, 10, HAlign::Left},
      {"ruled and hidden", "x", true, true, 2, 40, HAlign::Left},
  };
  FixedMeasurer measurer;
  for (const Case& c : cases) {
    MemoView memo;
    memo.underlines = c.underlines;
    memo.lineSpacing = c.lineSpacing;
    memo.hAlign = c.hAlign;
    MemoLayout m;
    m.hidden = c.hidden;
    m.text.rect = {0, 0, 50, c.boxHeight};
    breakMemo(m, c.value, memo, c.boxHeight, measurer);
    const std::size_t counted = placedItemCount(m, memo, c.boxHeight);
    std::vector<PreparedItem> items;
    placeMemo(m, memo, {3, 7, 50, c.boxHeight}, Stroke{}, measurer, items);
    EXPECT_EQ(counted, items.size()) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::engine
