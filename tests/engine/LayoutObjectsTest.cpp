// Objects placed by their band (Align), texts that hide zeros, and texts evaluated later.
#include "LayoutFixture.h"

namespace ostrel::engine {
namespace {

using namespace layout_test;

TEST(LayoutObjects, AlignPlacesObjectsRelativeToTheirBand) {
  LayoutBuild t;
  const PreparedReport r = t.build("align.fr3");
  ASSERT_EQ(r.pages.size(), 1u);
  struct Case {
    std::string name;
    double x, y, w, h;  // relative to the band; it grows from 40 to 68 px with "Grow"
  };
  const Case cases[] = {
      {"Left1", 0, 0, 100, 20},     // the first left-aligned object at the band's left side
      {"Left2", 100, 0, 50, 20},    // the next one beside it
      {"Right1", 620, 0, 80, 20},   // at the right side of the 700 px band
      {"Center", 300, 0, 100, 20},
      {"Wide", 150, 48, 470, 20},   // between the left and right stacks, moved below "Grow"
      {"Bottom", 600, 58, 50, 10},  // on the bottom of the stretched band
      {"Fill", 150, 0, 470, 68},    // the space the stacks leave, the band's full height
  };
  for (const auto& c : cases) {
    const PreparedText& text = find(r.pages[0], c.name);
    EXPECT_NEAR(text.rect.x - 10 * kMm, c.x, 0.01) << c.name;
    EXPECT_NEAR(text.rect.y - kTop, c.y, 0.01) << c.name;
    EXPECT_NEAR(text.rect.w, c.w, 0.01) << c.name;
    EXPECT_NEAR(text.rect.h, c.h, 0.01) << c.name;
  }
}

TEST(LayoutObjects, HideZerosBlanksEachZeroInsideMixedText) {
  LayoutBuild t;
  const PreparedReport r = t.build("align.fr3");
  EXPECT_EQ(find(r.pages[0], "Mixed").lines.at(0).text, "Total:  rub., 1 pc., 0.5");
  EXPECT_EQ(find(r.pages[0], "Shown").lines.at(0).text, "Total: 0 rub.") << "without HideZeros";
  const PreparedText& lone = find(r.pages[0], "Lone");
  EXPECT_EQ(lone.lines.at(0).text, "");
  EXPECT_EQ(lone.valueKind, ValueKind::Text) << "a hidden zero is no number cell in a spreadsheet either";
}

// Texts evaluated when their page, group or the report is finished show totals above the rows
// they count. 8 rows of 1 and 8 of 10: 11 rows fit on the first page, 5 on the second.
TEST(LayoutObjects, ProcessAtFillsTextsInWhenTheirScopeEnds) {
  std::vector<std::vector<CellValue>> rows;
  for (int i = 0; i < 8; ++i) rows.push_back({"A", 1.0});
  for (int i = 0; i < 8; ++i) rows.push_back({"B", 10.0});
  auto data = table({{"GROUP", FieldType::Text}, {"AMOUNT", FieldType::Number}}, rows);
  LayoutBuild t;
  const PreparedReport r = t.build("process-at.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 2u);
  std::vector<std::string> shown;
  for (const auto& page : r.pages)
    for (const auto& p : texts(page))
      if (p.name != "Row") shown.push_back(p.name + ": " + p.text);
  EXPECT_EQ(shown, (std::vector<std::string>{"Total: Total: 88", "Now: Now: 0", "PageRows: Page 1: 11 rows", "Group: A: 8",
                                             "Group: B: 80", "PageRows: Page 2: 5 rows"}));
  for (const auto& page : r.pages)
    for (const auto& item : page.items)
      if (const auto* text = std::get_if<PreparedText>(&item)) {
        EXPECT_EQ(text->pending, 0u) << text->style().name;
      }
}

}  // namespace
}  // namespace ostrel::engine
