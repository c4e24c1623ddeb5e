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
}

}  // namespace
}  // namespace ostrel::engine
