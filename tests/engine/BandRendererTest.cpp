// Band rendering on plain objects: memos report the height their text needs, everything else
// is drawn as a box, so stretching, shifting and aligning show in the boxes' places.
#include "engine/BandRenderer.h"

#include "LayoutFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

using layout_test::FixedMeasurer;

// Memos need the height given by their name; other objects print as their frame.
class FixedObjects final : public BandObjects {
 public:
  const Object* resolve(const Object& designed) override { return designed.visible ? &designed : nullptr; }
  MemoLayout measure(const Object& memo) override {
    MemoLayout m;
    m.text.restyle().name = memo.name;
    m.text.rect = {memo.left, 0, memo.width, memo.height};
    m.naturalHeight = needs.contains(memo.name) ? needs[memo.name] : memo.height;
    return m;
  }
  void draw(const Object& object, const Rect& rect, std::vector<PreparedItem>& items) override {
    drawPlainObject(object, rect, styles(), items);
    names.push_back(object.name);
  }
  std::map<std::string, double> needs;
  std::vector<std::string> names;  // of drawn objects, in order
};

Object memo(const std::string& name, double left, double top, double width, double height) {
  Object o;
  o.name = name, o.kind = ObjectKind::Memo, o.view = MemoView{};
  o.left = left, o.top = top, o.width = width, o.height = height;
  return o;
}

Object box(const std::string& name, double left, double top, double width, double height,
           ShiftMode shift = ShiftMode::WhenOverlapped) {
  Object o = memo(name, left, top, width, height);
  o.kind = ObjectKind::Shape, o.view = ShapeView{};
  o.shiftMode = shift;
  return o;
}

// "name x,y wxh" for every item.
std::vector<std::string> places(const RenderedBand& r, const FixedObjects& objects) {
  std::vector<std::string> out;
  std::size_t drawn = 0;
  const auto n = [](double v) { return std::to_string(static_cast<int>(v)); };
  for (const PreparedItem& item : r.items) {
    Rect rect;
    std::string name;
    if (const auto* t = std::get_if<PreparedText>(&item)) rect = t->rect, name = t->style().name;
    else if (const auto* s = std::get_if<PreparedShape>(&item)) rect = s->rect, name = objects.names[drawn++];
    else continue;
    out.push_back(name + " " + n(rect.x) + "," + n(rect.y) + " " + n(rect.w) + "x" + n(rect.h));
  }
  return out;
}

TEST(BandRenderer, StretchShiftAndAlign) {
  struct Case {
    const char* name;
    bool stretched;
    std::vector<Object> objects;
    std::map<std::string, double> needs;  // memo heights their text needs
    double height;                        // of the rendered band
    std::vector<std::string> places;
  };
  Object grows = memo("Grows", 0, 0, 100, 20);
  std::get<MemoView>(grows.view).stretchMode = StretchMode::ActualHeight;
  Object maxHeight = memo("Max", 200, 0, 50, 10);
  std::get<MemoView>(maxHeight.view).stretchMode = StretchMode::MaxHeight;
  Object bottom = box("Bottom", 300, 40, 20, 10);
  bottom.align = ObjectAlign::Bottom;
  Object hidden = box("Hidden", 0, 0, 10, 10);
  hidden.visible = false;
  // More objects than a band's layout keeps on the stack; the last one below the memo that grew.
  std::vector<Object> crowded = {grows};
  std::vector<std::string> crowdedPlaces = {"Grows 0,0 100x50"};
  for (int i = 0; i < 14; ++i) {
    const std::string name = "B" + std::to_string(i);
    crowded.push_back(box(name, 110 + 10 * i, 0, 5, 5));
    crowdedPlaces.push_back(name + " " + std::to_string(110 + 10 * i) + ",0 5x5");
  }
  crowded.push_back(box("Under", 0, 30, 50, 10));
  crowdedPlaces.push_back("Under 0,60 50x10");
  const Case cases[] = {
      {"fixed band", false, {grows, box("Below", 0, 30, 50, 10)}, {{"Grows", 50}}, 60,
       {"Grows 0,0 100x50", "Below 0,60 50x10"}},
      {"stretched band", true, {grows, box("Below", 0, 30, 50, 10)}, {{"Grows", 50}}, 90,
       {"Grows 0,0 100x50", "Below 0,60 50x10"}},
      {"only overlapping objects shift", true,
       {grows, box("Aside", 150, 30, 50, 10), box("Always", 150, 30, 50, 10, ShiftMode::Always),
        box("Never", 0, 30, 50, 10, ShiftMode::DontShift)},
       {{"Grows", 50}}, 90,
       {"Grows 0,0 100x50", "Aside 150,30 50x10", "Always 150,60 50x10", "Never 0,30 50x10"}},
      {"a shifted object shifts what it overlaps below it", false,
       {grows, box("Middle", 80, 30, 100, 10), box("Last", 150, 45, 20, 10)}, {{"Grows", 50}}, 60,
       {"Grows 0,0 100x50", "Middle 80,60 100x10", "Last 150,75 20x10"}},
      {"many objects", false, crowded, {{"Grows", 50}}, 60, crowdedPlaces},
      {"shrinking memo", true, {grows, box("Below", 0, 30, 50, 10)}, {{"Grows", 14}}, 60,
       {"Grows 0,0 100x14", "Below 0,30 50x10"}},
      {"max height and bottom follow the band", true, {grows, maxHeight, bottom, hidden}, {{"Grows", 80}}, 90,
       {"Grows 0,0 100x80", "Max 200,0 50x90", "Bottom 300,80 20x10"}},
  };
  FixedMeasurer measurer;
  for (const Case& c : cases) {
    Band band;
    band.width = 400, band.height = 60, band.stretched = c.stretched;
    band.objects = c.objects;
    FixedObjects objects;
    objects.needs = c.needs;
    const RenderedBand r = layOutBand(band, band.objects, objects, measurer);
    EXPECT_DOUBLE_EQ(r.height, c.height) << c.name;
    EXPECT_EQ(places(r, objects), c.places) << c.name;
  }
}

TEST(BandRenderer, AlignedObjectsStackFromTheSides) {
  Band band;
  band.width = 300, band.height = 40;
  const auto aligned = [](Object o, ObjectAlign a) {
    o.align = a;
    return o;
  };
  band.objects = {aligned(box("L1", 50, 0, 30, 10), ObjectAlign::Left), aligned(box("R1", 0, 0, 40, 10), ObjectAlign::Right),
                  aligned(box("L2", 0, 0, 20, 10), ObjectAlign::Left), aligned(box("W", 0, 5, 10, 10), ObjectAlign::Width),
                  aligned(box("C", 0, 0, 100, 10), ObjectAlign::Center), aligned(box("F", 0, 0, 10, 10), ObjectAlign::Client)};
  const std::optional<std::vector<Object>> placed = alignedObjects(band);
  ASSERT_TRUE(placed);
  std::vector<std::string> got;
  for (const Object& o : *placed)
    got.push_back(o.name + " " + std::to_string(static_cast<int>(o.left)) + "," + std::to_string(static_cast<int>(o.top)) +
                  " " + std::to_string(static_cast<int>(o.width)) + "x" + std::to_string(static_cast<int>(o.height)));
  const std::vector<std::string> expected = {"L1 0,0 30x10",   "R1 260,0 40x10",  "L2 30,0 20x10",
                                             "W 50,5 210x10",  "C 100,0 100x10",  "F 50,0 210x40"};
  EXPECT_EQ(got, expected);
  band.objects = {box("Plain", 5, 5, 10, 10)};
  EXPECT_FALSE(alignedObjects(band)) << "nothing aligned: the band's own objects serve";
}

TEST(BandRenderer, SplitCutsTextsBetweenLinesAndBoxesAtTheCut) {
  RenderedBand r;
  r.height = 100;
  PreparedText text;
  text.rect = {0, 10, 100, 60};
  for (int i = 0; i < 4; ++i) text.lines.push_back(TextLine{"line" + std::to_string(i), 2, 1.0 + 14 * i, 11.0 + 14 * i, 14, 35});
  r.items.push_back(preparedBox({0, 0, 200, 100}, nullptr));
  r.items.push_back(text);
  PreparedShape picture;
  picture.rect = {120, 40, 20, 20};
  r.items.push_back(picture);

  const SplitBand s = splitBand(r, 40);  // 30 px of the text stay: lines 0 and 1 (to 29)
  EXPECT_TRUE(s.headHasContent);
  EXPECT_DOUBLE_EQ(s.head.height, 40);
  ASSERT_EQ(s.head.items.size(), 2u);
  EXPECT_DOUBLE_EQ(std::get<PreparedBox>(s.head.items[0]).rect.h, 40) << "a box is cut at the cut";
  const auto& above = std::get<PreparedText>(s.head.items[1]);
  ASSERT_EQ(above.lines.size(), 2u);
  EXPECT_EQ(above.lines[1].text, "line1");
  ASSERT_EQ(s.rest.items.size(), 3u);
  EXPECT_DOUBLE_EQ(std::get<PreparedBox>(s.rest.items[0]).rect.h, 60);
  const auto& below = std::get<PreparedText>(s.rest.items[1]);
  ASSERT_EQ(below.lines.size(), 2u);
  EXPECT_EQ(below.lines[0].text, "line2");
  EXPECT_DOUBLE_EQ(below.lines[0].top, 1) << "continued lines start as far down as the first line did";
  EXPECT_DOUBLE_EQ(below.rect.y, 0);
  EXPECT_DOUBLE_EQ(std::get<PreparedShape>(s.rest.items[2]).rect.y, 0) << "a shape that straddles the cut moves down whole";
  EXPECT_DOUBLE_EQ(s.rest.height, 60);
}

}  // namespace
}  // namespace ostrel::engine
