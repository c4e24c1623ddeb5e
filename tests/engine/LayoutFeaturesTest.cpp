// Layout features checked on exact positions: a fixed-width measurer (7 px a character, lines
// 14 px high) makes every break and position computable by hand.
#include "LayoutFixture.h"
#include "engine/PictureSource.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>

namespace ostrel::engine {
namespace {

using namespace layout_test;
namespace fs = std::filesystem;

// ---- 1. nested groups, totals, page counts ----

std::unique_ptr<MemTable> regions() {
  return table({{"REGION", FieldType::Text}, {"CITY", FieldType::Text}, {"AMOUNT", FieldType::Number}},
               {{"A", "X", 10.0}, {"A", "X", 20.0}, {"A", "Y", 30.0}, {"B", "X", 40.0}, {"B", "Z", 50.0}, {"B", "Z", 60.0}});
}

TEST_F(LayoutFeatures, NestedGroupsTotalsAndPageCount) {
  auto data = regions();
  const PreparedReport r = build("groups.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 2u);
  // 14 bands of 20 px fit above the page footer; the row that does not fit counts into the
  // second page's sum, and the region header is reprinted above it.
  EXPECT_EQ(summary(r.pages[0]), (std::vector<std::string>{
                                     "RegionName: Region A", "CityName: City X", "Row: 10 / 10", "Row: 20 / 30",
                                     "CityTotal: City total 30", "CityName: City Y", "Row: 30 / 60",
                                     "CityTotal: City total 30", "RegionTotal: Region total 60", "RegionName: Region B",
                                     "CityName: City X", "Row: 40 / 100", "CityTotal: City total 40", "CityName: City Z",
                                     "PageNo: Page 1 of 2, page sum 100"}));
  EXPECT_EQ(summary(r.pages[1]),
            (std::vector<std::string>{"RegionName: Region B", "Row: 50 / 150", "Row: 60 / 210",
                                      "CityTotal: City total 110", "RegionTotal: Region total 150",
                                      "GrandTotal: Grand total 210", "Summary: Summary 210 in 6 rows",
                                      "PageNo: Page 2 of 2, page sum 110"}));
  for (const auto& page : r.pages) {
    const auto placed = texts(page);
    for (std::size_t i = 0; i + 1 < placed.size(); ++i)
      EXPECT_NEAR(placed[i].item->rect.y, kTop + 20.0 * static_cast<double>(i), 0.01) << placed[i].name;
    EXPECT_NEAR(placed.back().item->rect.y, (100 - 10) * kMm - 20, 0.01) << "the page footer sits on the bottom margin";
  }
}

// ---- 2. stretching and shifting ----

TEST_F(LayoutFeatures, StretchedBandGrowsAndShiftsObjectsBelow) {
  const PreparedReport r = build("stretch.fr3");
  ASSERT_EQ(r.pages.size(), 1u);
  const PreparedPage& page = r.pages[0];
  // "Long" wraps into three lines: 3 * 14 + 2 * 2 spacing + 2 * 1 gap = 48 px, 28 more than drawn.
  EXPECT_EQ(texts(page)[0].text, "aaaa bbbb|cccc dddd|eeee ffff");
  struct Case {
    std::string name;
    double top, height;
  };
  const Case cases[] = {
      {"Long", 0, 48},
      {"Always", 58, 20},  // below the growth, though beside it
      {"Apart", 30, 20},   // WhenOverlapped, and nothing grew above it
      {"Under", 58, 20},   // WhenOverlapped, under the grown text
      {"Fixed", 30, 20},   // DontShift
      {"Side", 0, 88},     // MaxHeight: to the bottom of the band, 60 + 28
  };
  for (const auto& c : cases) {
    const PreparedText& t = find(page, c.name);
    EXPECT_NEAR(t.rect.y, kTop + c.top, 0.01) << c.name;
    EXPECT_NEAR(t.rect.h, c.height, 0.01) << c.name;
  }
  // The rows' band shrinks with its text: 50 - (40 - 16).
  std::vector<double> rows;
  for (const auto& t : texts(page))
    if (t.name == "Short") rows.push_back(t.item->rect.y);
  ASSERT_EQ(rows.size(), 2u) << "RowCount prints a band without data twice";
  EXPECT_NEAR(rows[0], kTop + 88 + 5, 0.01);
  EXPECT_NEAR(rows[1], kTop + 88 + 26 + 5, 0.01);
}

// ---- 3. splitting, keeping, page and band options ----

TEST_F(LayoutFeatures, TallBandMovesAndSplittableBandContinuesOnNextPages) {
  const PreparedReport r = build("split.fr3");
  ASSERT_EQ(r.pages.size(), 4u);
  EXPECT_EQ(summary(r.pages[0]), std::vector<std::string>{"Title: Title"});
  EXPECT_NEAR(find(r.pages[1], "Block").rect.y, kTop, 0.01) << "the block does not fit below the title";
  // 30 lines of 16 px: 9 fit below the block, 18 on a whole page, 3 remain.
  const std::vector<std::pair<int, int>> expected = {{1, 9}, {10, 27}, {28, 30}};
  const double bottom = (100 - 10) * kMm;
  for (std::size_t p = 1; p < 4; ++p) {
    const PreparedText& t = find(r.pages[p], "Text");
    std::string lines, want;
    for (const auto& l : t.lines) {
      lines += l.text + ";";
      EXPECT_LE(t.rect.y + l.top + l.height, bottom + 0.01) << "a line stays above the bottom margin";
    }
    for (int i = expected[p - 1].first; i <= expected[p - 1].second; ++i) want += "Line " + std::to_string(i) + ";";
    EXPECT_EQ(lines, want) << "page " << p + 1;
    EXPECT_NEAR(t.lines.front().top, 1, 0.01) << "a continued text starts at its top gap";
  }
  EXPECT_NEAR(find(r.pages[2], "Text").rect.y, kTop, 0.01);
}

std::unique_ptr<MemTable> groupedNames(int inA, int inB) {
  std::vector<std::vector<CellValue>> rows;
  for (int i = 1; i <= inA; ++i) rows.push_back({"A", "a" + std::to_string(i)});
  for (int i = 1; i <= inB; ++i) rows.push_back({"B", "b" + std::to_string(i)});
  return table({{"GROUP", FieldType::Text}, {"NAME", FieldType::Text}}, rows);
}

TEST_F(LayoutFeatures, KeepTogetherMovesGroupStartWithHeaders) {
  struct Case {
    bool keepTogether;
    std::vector<std::string> page2;
  };
  const Case cases[] = {
      {true, {"PageHead: Header p2", "Columns: Columns", "Group: Group B", "Row: b1", "Row: b2", "Row: b3", "Row: b4",
              "GroupEnd: End B"}},
      {false, {"PageHead: Header p2", "Columns: Columns", "Row: b3", "Row: b4", "GroupEnd: End B"}},
  };
  for (const auto& c : cases) {
    auto data = groupedNames(8, 4);
    const PreparedReport r = build("keep.fr3", {{"fDataSet", data.get()}},
                                   [&](Template&) { band("GroupHeader1").keepTogether = c.keepTogether; });
    ASSERT_EQ(r.pages.size(), 2u);
    const auto first = summary(r.pages[0]);
    EXPECT_EQ(first.front(), "Columns: Columns") << "no page header on the first page";
    EXPECT_EQ(first.back(), "PageFoot: Footer p1");
    EXPECT_EQ(first[first.size() - 2], c.keepTogether ? "GroupEnd: End A" : "Row: b2");
    EXPECT_EQ(summary(r.pages[1]), c.page2) << "no page footer on the last page; keep " << c.keepTogether;
  }
}

// A page count needs a counting pass, which keeps no items, only how many each page has: kept
// group blocks moving to the next page and stretched rows must break pages there just as
// the real pass does, or "of N" would not match the pages built.
TEST_F(LayoutFeatures, CountedPagesMatchThePagesBuiltWithKeptBlocks) {
  struct Case {
    bool keepTogether, stretched;
    int inA, inB;
  };
  const Case cases[] = {{true, false, 8, 4}, {true, true, 8, 4}, {false, true, 8, 4}, {true, true, 20, 30}, {true, true, 3, 40}};
  for (const auto& c : cases) {
    auto data = groupedNames(c.inA, c.inB);
    const PreparedReport r = build("keep.fr3", {{"fDataSet", data.get()}}, [&](Template&) {
      band("GroupHeader1").keepTogether = c.keepTogether;
      band("MasterData1").stretched = c.stretched;
      std::get<MemoView>(band("PageFooter1").objects.at(0).view).lines = {"[Page#] of [TotalPages#]"};
    });
    const std::string where = "keep " + std::to_string(c.keepTogether) + ", stretched " + std::to_string(c.stretched) +
                              ", rows " + std::to_string(c.inA) + "+" + std::to_string(c.inB);
    ASSERT_GE(r.pages.size(), 2u) << where;
    for (std::size_t p = 0; p + 1 < r.pages.size(); ++p)  // the last page has no footer
      EXPECT_EQ(find(r.pages[p], "PageFoot").lines.at(0).text,
                std::to_string(p + 1) + " of " + std::to_string(r.pages.size())) << where;
  }
}

// The counting pass lays out only what sets a stretched row's height: a row growing with its
// text (names from "a10" on wrap to two lines) beside a memo stretched to the row, whose text
// the counting pass may skip, must break pages where the real pass does.
TEST_F(LayoutFeatures, CountedPagesMatchThePagesBuiltWithRowsOfTheirTextsHeight) {
  struct Case {
    bool keepTogether;
    int inA, inB;
  };
  const Case cases[] = {{false, 12, 4}, {true, 12, 30}, {false, 3, 40}, {true, 40, 3}};
  for (const auto& c : cases) {
    auto data = groupedNames(c.inA, c.inB);
    const PreparedReport r = build("keep.fr3", {{"fDataSet", data.get()}}, [&](Template&) {
      band("GroupHeader1").keepTogether = c.keepTogether;
      Band& rows = band("MasterData1");
      rows.stretched = true;
      Object& row = rows.objects.at(0);
      row.width = 70;
      auto& memo = std::get<MemoView>(row.view);
      memo.lines = {"[fDataSet.\"NAME\"] [fDataSet.\"NAME\"] [fDataSet.\"NAME\"]"};
      memo.stretchMode = StretchMode::ActualHeight;
      Object side = row;
      side.name = "Side";
      side.left = 100;
      std::get<MemoView>(side.view).stretchMode = StretchMode::MaxHeight;
      rows.objects.push_back(side);
      std::get<MemoView>(band("PageFooter1").objects.at(0).view).lines = {"[Page#] of [TotalPages#]"};
    });
    const std::string where = "keep " + std::to_string(c.keepTogether) + ", rows " + std::to_string(c.inA) + "+" +
                              std::to_string(c.inB);
    ASSERT_GE(r.pages.size(), 2u) << where;
    std::size_t tallRows = 0;
    for (const PreparedPage& page : r.pages)
      for (const PlacedText& t : texts(page)) tallRows += t.name == "Row" && t.item->lines.size() == 2;
    EXPECT_EQ(tallRows, static_cast<std::size_t>(std::max(c.inA, 9) - 9 + std::max(c.inB, 9) - 9)) << where;
    for (std::size_t p = 0; p + 1 < r.pages.size(); ++p)  // the last page has no footer
      EXPECT_EQ(find(r.pages[p], "PageFoot").lines.at(0).text,
                std::to_string(p + 1) + " of " + std::to_string(r.pages.size())) << where;
  }
}

// Rows in band columns continue a line only when nothing printed since the last row. Group
// headers and footers print between rows; hidden by a highlight they leave nothing, shown they
// leave a text. The counting pass must see the same, stretched bands or not, or the rows would
// take other lines there and "of N" would not match the pages built.
TEST_F(LayoutFeatures, CountedPagesMatchThePagesBuiltWithRowsInBandColumns) {
  struct Case {
    bool stretched, hidden;
  };
  const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    std::vector<std::vector<CellValue>> rows;  // groups of three rows: the third starts a line
    for (int g = 1; g <= 12; ++g)
      for (int i = 1; i <= 3; ++i) rows.push_back({"G" + std::to_string(g), "n" + std::to_string(i)});
    auto data = table({{"GROUP", FieldType::Text}, {"NAME", FieldType::Text}}, rows);
    const PreparedReport r = build("keep.fr3", {{"fDataSet", data.get()}}, [&](Template&) {
      Band& across = band("MasterData1");
      across.columns = 2;
      across.stretched = c.stretched;
      for (const char* name : {"GroupHeader1", "GroupFooter1"}) {
        Band& edge = band(name);
        edge.keepTogether = false;
        edge.stretched = c.stretched;
        if (!c.hidden) continue;
        Highlight h;
        h.condition = "1 = 1";
        h.visible = false;
        std::get<MemoView>(edge.objects.at(0).view).highlights = {h};
      }
      std::get<MemoView>(band("PageFooter1").objects.at(0).view).lines = {"[Page#] of [TotalPages#]"};
    });
    const std::string where = std::string(c.stretched ? "stretched" : "fixed") + (c.hidden ? ", hidden" : ", shown");
    ASSERT_GE(r.pages.size(), 2u) << where;
    for (std::size_t p = 0; p + 1 < r.pages.size(); ++p)  // the last page has no footer
      EXPECT_EQ(find(r.pages[p], "PageFoot").lines.at(0).text,
                std::to_string(p + 1) + " of " + std::to_string(r.pages.size())) << where;
  }
}

std::unique_ptr<MemTable> orders() {
  return table({{"ID", FieldType::Number}}, {{1.0}, {2.0}, {3.0}, {4.0}});
}

std::unique_ptr<MemTable> items() {
  return table({{"ORDER_ID", FieldType::Number}, {"NAME", FieldType::Text}}, {{1.0, "a"}, {1.0, "b"}, {3.0, "c"}, {4.0, "d"}});
}

TEST_F(LayoutFeatures, DetailsFiltersChildrenAndBandOptions) {
  struct Case {
    const char* what;
    std::string band;  // the band `tweak` changes
    std::function<void(Band&)> tweak;
    std::vector<std::string> page1;
  };
  const std::vector<std::string> all = {"Order: Order 1", "Note: note 1", "Item: - a", "Item: - b", "Order: Order 3",
                                        "Note: note 3", "Item: - c", "ChildText: shown child", "Star: * 1",
                                        "Star: * 2", "Star: * 3"};
  const Case cases[] = {
      {"an order without items and a filtered order are left out", "", {}, all},
      {"PrintIfDetailEmpty keeps the order without items",
       "Orders", [](Band& b) { b.printIfDetailEmpty = true; },
       {"Order: Order 1", "Note: note 1", "Item: - a", "Item: - b", "Order: Order 2", "Note: note 2", "Order: Order 3",
        "Note: note 3", "Item: - c", "ChildText: shown child", "Star: * 1", "Star: * 2", "Star: * 3"}},
      {"without PrintChildIfInvisible the child of a hidden band is hidden too",
       "Hidden", [](Band& b) { b.printChildIfInvisible = false; },
       {"Order: Order 1", "Note: note 1", "Item: - a", "Item: - b", "Order: Order 3", "Note: note 3", "Item: - c",
        "Star: * 1", "Star: * 2", "Star: * 3"}},
  };
  for (const auto& c : cases) {
    auto master = orders();
    auto detail = items();
    const PreparedReport r = build("details.fr3", {{"fDataSet", master.get()}, {"DSet_Items", detail.get()}},
                                   [&](Template&) {
                                     if (c.tweak) c.tweak(band(c.band));
                                   });
    ASSERT_EQ(r.pages.size(), 2u) << c.what;
    EXPECT_EQ(summary(r.pages[0]), c.page1) << c.what;
    EXPECT_EQ(summary(r.pages[1]), std::vector<std::string>{"End: The end"}) << "StartNewPage; " << c.what;
    EXPECT_NEAR(find(r.pages[1], "End").rect.y, kTop, 0.01);
  }
}

// ---- 4. text objects ----

TEST_F(LayoutFeatures, HighlightsSuppressRepeatedAndHideZeros) {
  auto data = table({{"GROUP", FieldType::Text}, {"AMOUNT", FieldType::Number}},
                    {{"A", 150.0}, {"A", 70.0}, {"B", 10.0}, {"B", -5.0}, {"B", 0.0}});
  const PreparedReport r = build("text.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  std::vector<const PreparedText*> amounts;
  std::vector<std::string> groups, zeros;
  for (const auto& t : texts(r.pages[0])) {
    if (t.name == "Amount") amounts.push_back(t.item);
    if (t.name == "Group") groups.push_back(t.text);
    if (t.name == "Zero") zeros.push_back(t.text);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"A", "", "B", "", ""}));
  EXPECT_EQ(zeros, (std::vector<std::string>{"150", "70", "10", "-5", ""}));
  ASSERT_EQ(amounts.size(), 4u) << "the highlight for negative values hides the text";
  struct Case {
    std::string text;
    bool bold, red;
    bool yellowFill;
  };
  const Case cases[] = {{"150", true, true, false},  // the first true highlight wins
                        {"70", false, false, true},
                        {"10", false, false, false},
                        {"0", false, false, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    const PreparedText& t = *amounts[i];
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0].text, c.text);
    EXPECT_EQ(t.style().font.bold, c.bold) << c.text;
    EXPECT_EQ(t.style().font.color == Color::rgb(255, 0, 0), c.red) << c.text;
    EXPECT_EQ(t.style().fill == std::optional<Color>(Color::rgb(255, 255, 0)), c.yellowFill) << c.text;
  }
  // Rows that look alike share one style; a highlight gives its rows another.
  EXPECT_EQ(amounts[2]->styleRef(), amounts[3]->styleRef());
  EXPECT_NE(amounts[0]->styleRef(), amounts[2]->styleRef());
  EXPECT_NE(amounts[1]->styleRef(), amounts[2]->styleRef());
}

// A text memo's own value in its highlight's condition: texts longer than a string keeps inline,
// which a build may hand on to the printed line rather than copy.
TEST_F(LayoutFeatures, HighlightsReadTheTextOfTheirValue) {
  const std::string wanted = "Группа поставщиков Б";
  auto data = table({{"GROUP", FieldType::Text}, {"AMOUNT", FieldType::Number}},
                    {{"Группа поставщиков А", 1.0}, {wanted, 2.0}, {wanted + " и В", 3.0}});
  const PreparedReport r = build("text.fr3", {{"fDataSet", data.get()}}, [&](Template& t) {
    for (Band& band : t.pages[0].bands)
      for (Object& o : band.objects)
        if (o.name == "Group") {
          MemoView& memo = std::get<MemoView>(o.view);
          memo.suppressRepeated = false;
          memo.wordWrap = false;
          Highlight h;
          h.condition = "Value = '" + wanted + "'";
          h.font = o.font;
          h.font.style = FontStyle::Bold;
          h.applyFill = false;
          memo.highlights = {h};
        }
  });
  std::vector<std::pair<std::string, bool>> groups;
  for (const auto& t : texts(r.pages.at(0)))
    if (t.name == "Group") groups.emplace_back(t.text, t.item->style().font.bold);
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, bool>>{
                        {"Группа поставщиков А", false}, {wanted, true}, {wanted + " и В", false}}));
}

TEST_F(LayoutFeatures, TextAlignmentRotationAutoWidthAndTags) {
  auto data = table({{"GROUP", FieldType::Text}, {"AMOUNT", FieldType::Number}}, {});
  const PreparedReport r = build("text.fr3", {{"fDataSet", data.get()}});
  const PreparedPage& page = r.pages[0];

  // Justified: the first line's five words spread over 196 px; the paragraph's last line stays left.
  const PreparedText& justified = find(page, "Justified");
  std::vector<std::pair<std::string, double>> words;
  for (const auto& l : justified.lines) words.emplace_back(l.text, l.x);
  EXPECT_EQ(words, (std::vector<std::pair<std::string, double>>{
                       {"aaaa", 2}, {"bbbb", 44}, {"cccc", 86}, {"dddd", 128}, {"eeee", 170}, {"ffff gggg", 2}}));

  struct Case {
    std::string name, text;
    double x, top;  // of the first line, relative to the box
  };
  const Case cases[] = {
      {"Low", "low", 2, 60 - 1 - 14},         // VAlign bottom
      {"Turned", "up and away", -33, 36},     // laid out 100 px wide, centred on the 30 x 100 box
      {"Auto", "auto width text", 2, 1},      // one line, however narrow the design
      {"Html", "Bold & plain|next", 2, 1},
      {"HtmlPart", "part of it", 2, 1},
  };
  for (const auto& c : cases) {
    const PreparedText& t = find(page, c.name);
    std::string text;
    for (const auto& l : t.lines) text += (text.empty() ? "" : "|") + l.text;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_NEAR(t.lines[0].x, c.x, 0.01) << c.name;
    EXPECT_NEAR(t.lines[0].top, c.top, 0.01) << c.name;
  }
  const PreparedText& autoWidth = find(page, "Auto");
  EXPECT_NEAR(autoWidth.rect.w, 15 * 7 + 4, 0.01);
  EXPECT_NEAR(autoWidth.rect.x, 10 * kMm + 360 + 50 - autoWidth.rect.w, 0.01) << "a right-aligned text grows leftwards";
  EXPECT_FALSE(find(page, "Loose").style().clipped);
  EXPECT_TRUE(find(page, "Low").style().clipped);
  EXPECT_TRUE(find(page, "Html").style().font.bold) << "a tag around the whole text styles it";
  EXPECT_FALSE(find(page, "HtmlPart").style().font.italic);
  EXPECT_TRUE(logHas(log, "HtmlPart: HTML styles on part of a text are not drawn"));

  // Underlines: a rule under each line pitch that fits the 40 px box (at 15 and 31 px).
  std::vector<double> rules;
  for (const auto& item : page.items)
    if (const auto* l = std::get_if<PreparedLine>(&item)) rules.push_back(l->y1 - kTop - 70);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_NEAR(rules[0], 15, 0.01);
  EXPECT_NEAR(rules[1], 31, 0.01);
}

// ---- 5. pictures ----

// The files a picture source offers, by the name the build asks for; any other name is not
// found. Which names a real source refuses, and why, is the source's business (tested with it):
// here the build only has to ask with the right name and report the answer.
class TablePictures final : public PictureSource {
 public:
  std::map<std::string, PictureFile, std::less<>> files;
  PictureFile linkedFile(std::string_view name) const override {
    const auto found = files.find(name);
    if (found != files.end()) return found->second;
    return {std::nullopt, "was not found in the image folders"};
  }
};

class PictureLayout : public LayoutFeatures {
 protected:
  void SetUp() override {
    const std::string png = pngBytes();
    pictures.files = {
        {"logo.png", {png, ""}},
        {"sub/logo.png", {png, ""}},
        {"../outside.png", {std::nullopt, "leaves the image folders"}},
        {"escape.png", {std::nullopt, "leaves the image folders"}},
        {"/etc/hostname", {std::nullopt, "is an absolute path; only files in the image folders are read"}},
        {"http://example.com/a.png", {std::nullopt, "is a URL; only files in the image folders are read"}},
    };
    input.pictures = &pictures;
  }

  // A 40 x 20 PNG.
  static std::string pngBytes() {
    static const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                           0, 0, 0, 40, 0, 0, 0, 20, 8, 2, 0, 0, 0, 0x25, 0x0B, 0xE6, 0x89,
                                           0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
  }

  TablePictures pictures;
};

// The 40 x 20 PNG of pngBytes() in base64.
constexpr std::string_view kPngBase64 = "iVBORw0KGgoAAAANSUhEUgAAACgAAAAUCAIAAAAlC+aJAAAAAElFTkSuQmCC";

TEST_F(PictureLayout, FitModesAndFileLinksInsideImageFolders) {
  auto data = table({{"PHOTO", FieldType::Text}}, {{std::string(kPngBase64)}});
  const PreparedReport r = build("pictures.fr3", {{"fDataSet", data.get()}});
  ASSERT_EQ(r.pages.size(), 1u);
  std::map<std::string, const PreparedImage*> images;
  std::vector<const PreparedImage*> order;
  for (const auto& item : r.pages[0].items)
    if (const auto* i = std::get_if<PreparedImage>(&item)) order.push_back(i);
  const char* names[] = {"Fit", "FitCenter", "Fill", "Natural", "Corner", "Plain", "Nested", "Computed", "Expression",
                         "Up", "Absolute", "Url", "Escape", "Missing", "FromData"};
  ASSERT_EQ(order.size(), std::size(names));
  for (std::size_t i = 0; i < order.size(); ++i) images[names[i]] = order[i];

  struct Fit {
    std::string name;
    double dx, dy, w, h;  // the image inside its 100 x 100 box
  };
  const Fit fits[] = {{"Fit", 0, 0, 100, 50},     {"FitCenter", 0, 25, 100, 50}, {"Fill", 0, 0, 100, 100},
                      {"Natural", 30, 40, 40, 20}, {"Corner", 0, 0, 40, 20},     {"Plain", 0, 0, 40, 20}};
  for (const auto& f : fits) {
    const PreparedImage& i = *images[f.name];
    ASSERT_TRUE(i.data) << f.name;
    EXPECT_EQ(i.data->format, ImageFormat::Png);
    EXPECT_NEAR(i.image.x - i.rect.x, f.dx, 0.01) << f.name;
    EXPECT_NEAR(i.image.y - i.rect.y, f.dy, 0.01) << f.name;
    EXPECT_NEAR(i.image.w, f.w, 0.01) << f.name;
    EXPECT_NEAR(i.image.h, f.h, 0.01) << f.name;
  }
  struct Link {
    std::string name;
    const char* log;  // null: the image loads
  };
  const Link links[] = {
      {"Nested", nullptr},
      {"Computed", nullptr},
      {"Expression", nullptr},
      {"Up", "Picture Up: file link '../outside.png' leaves the image folders"},
      {"Absolute", "Picture Absolute: file link '/etc/hostname' is an absolute path"},
      {"Url", "Picture Url: file link 'http://example.com/a.png' is a URL"},
      {"Escape", "Picture Escape: file link 'escape.png' leaves the image folders"},
      {"Missing", "Picture Missing: file link 'none.png' was not found in the image folders"},
      {"FromData", nullptr},
  };
  for (const auto& l : links) {
    EXPECT_EQ(images[l.name]->data == nullptr, l.log != nullptr) << l.name;
    if (l.log) {
      EXPECT_TRUE(logHas(log, l.log)) << l.log;
    }
  }
}

// A picture's data field holds the image itself (as bytes, base64 or hex) or the name of a file,
// which may only be found inside the image folders.
TEST_F(PictureLayout, ImagesFromDataFields) {
  const std::string raw = pngBytes();
  // The smallest metafile header: record 1, " EMF" at 40, its size (88) at 48.
  std::string emf(88, '\0');
  emf[0] = 1, emf[48] = 88;
  emf.replace(40, 4, " EMF");
  // Headers that lie: a JPEG frame of 20000 x 20000 pixels in 23 bytes, a BMP whose height is
  // the most negative 32-bit number, a PNG cut inside its header.
  const std::string hugeJpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\x4E\x20\x4E\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 23);
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  };
  std::string lowestBmp = "BM" + le32(58) + le32(0) + le32(54) + le32(40) + le32(1) + le32(0x80000000u) +
                          std::string("\x01\x00\x18\x00", 4);
  lowestBmp.resize(58, '\0');
  const std::string cutPng("\x89PNG\r\n\x1A\n\0\0\0\rIH", 14);
  struct Case {
    std::string value;
    const char* log;  // null: the image loads
  };
  const Case cases[] = {
      {std::string(kPngBase64), nullptr},
      {"data:image/png;base64," + std::string(kPngBase64), nullptr},
      {"89504e470d0a1a0a0000000d4948445200000028000000140802000000250be6890000000049454e44ae426082", nullptr},
      {raw, nullptr},
      {"logo.png", nullptr},
      {"sub\\logo.png", nullptr},
      {"../outside.png", "Picture Photo: file link '../outside.png' leaves the image folders"},
      {"/etc/hostname", "Picture Photo: file link '/etc/hostname' is an absolute path"},
      {"none.png", "Picture Photo: file link 'none.png' was not found in the image folders"},
      {std::string(2000, 'x') + "\n", "Picture Photo: the field PHOTO holds no image that can be drawn"},
      {hugeJpeg,
       "Picture Photo: the JPEG image claims 20000 x 20000 pixels, more than the 50 megapixels a picture may have; "
       "not drawn"},
      {lowestBmp, "Picture Photo: the BMP image is damaged (its size cannot be read); not drawn"},
      {cutPng, "Picture Photo: the PNG image is damaged (its size cannot be read); not drawn"},
      {emf, "Picture Photo: EMF and WMF images are not drawn"},
  };
  std::vector<std::vector<CellValue>> rows;
  for (const auto& c : cases) rows.push_back({c.value});
  auto data = table({{"PHOTO", FieldType::Text}}, rows);
  const PreparedReport r = build("pictures-data.fr3", {{"fDataSet", data.get()}});
  std::vector<const PreparedImage*> images;
  for (const auto& page : r.pages)
    for (const auto& item : page.items)
      if (const auto* i = std::get_if<PreparedImage>(&item)) images.push_back(i);
  ASSERT_EQ(images.size(), std::size(cases));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Case& c = cases[i];
    if (i + 1 == images.size()) {
      ASSERT_TRUE(images[i]->data) << "kept for exporters that can show it";
      EXPECT_EQ(images[i]->data->format, ImageFormat::Emf);
      EXPECT_TRUE(logHas(log, c.log));
      continue;
    }
    EXPECT_EQ(images[i]->data == nullptr, c.log != nullptr) << "row " << i + 1;
    if (c.log) {
      EXPECT_TRUE(logHas(log, c.log)) << c.log;
    } else {
      EXPECT_EQ(images[i]->data->format, ImageFormat::Png) << "row " << i + 1;
      EXPECT_NEAR(images[i]->image.w, 100, 0.01) << "the image's own size, fitted: row " << i + 1;
      EXPECT_NEAR(images[i]->image.h, 50, 0.01) << "row " << i + 1;
    }
  }
}

// ---- 6. columns ----

TEST_F(LayoutFeatures, RowsFillColumnsBeforeANewPage) {
  const PreparedReport r = build("columns.fr3");
  ASSERT_EQ(r.pages.size(), 2u);
  // Below the page header (20) and a column header (20), 12 rows of 20 fit above the column footer.
  int row = 0;
  for (std::size_t p = 0; p < r.pages.size(); ++p) {
    int heads = 0, feet = 0;
    for (const auto& t : texts(r.pages[p])) {
      heads += t.name == "ColumnHead";
      feet += t.name == "ColumnFoot";
      if (t.name != "Row") continue;
      ++row;
      const int column = ((row - 1) / 12) % 2, slot = (row - 1) % 12;
      EXPECT_EQ(t.text, std::to_string(row));
      EXPECT_EQ(p, static_cast<std::size_t>((row - 1) / 24)) << "row " << row;
      EXPECT_NEAR(t.item->rect.x, 10 * kMm + column * 95 * kMm, 0.01) << "row " << row;
      EXPECT_NEAR(t.item->rect.y, kTop + 40 + 20.0 * slot, 0.01) << "row " << row;
    }
    EXPECT_EQ(heads, p == 0 ? 2 : 1) << "a column header above each column";
    EXPECT_EQ(feet, heads);
  }
  EXPECT_EQ(row, 30);
}

// ---- 7. caps ----

TEST_F(LayoutFeatures, CapsStopTheBuildWithAClearError) {
  struct Case {
    std::function<void(BuildLimits&)> set;
    std::string message;
  };
  const Case cases[] = {
      {[](BuildLimits& l) { l.maxPages = 1; }, "The report has more than 1 pages"},
      {[](BuildLimits& l) { l.maxRows = 3; }, "The report has more than 3 data rows"},
      {[](BuildLimits& l) { l.maxItems = 10; }, "The report has more than 10 printed objects"},
      {[](BuildLimits& l) { l.maxMemory = 2000; }, "The report's pages need more than 2000 bytes of memory"},
  };
  for (const auto& c : cases) {
    auto data = regions();
    input.limits = {};
    c.set(input.limits);
    try {
      build("groups.fr3", {{"fDataSet", data.get()}});
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const BuildError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace ostrel::engine
