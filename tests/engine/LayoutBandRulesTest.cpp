// Band rules that decide what travels with what across a page break, and how totals follow.
#include "LayoutFixture.h"

#include <tuple>

namespace ostrel::engine {
namespace {

using namespace layout_test;

std::unique_ptr<MemTable> names(int n) {
  std::vector<std::vector<CellValue>> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({"n" + std::to_string(i)});
  return table({{"NAME", FieldType::Text}}, rows);
}

std::vector<std::string> rowsText(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("Row: n" + std::to_string(i));
  return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Title, page header and data header take 60 px; 11 rows of 20 px fill the page above its footer.
TEST(LayoutBandRules, FootersAndHeadersKeptWithTheirRows) {
  struct Case {
    const char* what;
    int rows;
    std::function<void(LayoutBuild&)> tweak;
    std::vector<std::vector<std::string>> pages;
  };
  const std::vector<std::string> top = {"Title: Title", "PageHead: Head p1", "Names: Names"};
  const Case cases[] = {
      {"the footer that does not fit goes alone", 11, {},
       {join({top, rowsText(1, 11), {"PageFoot: Foot p1"}}), {"Count: Count 11", "PageFoot: Foot p2"}}},
      {"KeepFooter takes the last row along", 11, [](LayoutBuild& t) { t.band("MasterData1").keepFooter = true; },
       {join({top, rowsText(1, 10), {"PageFoot: Foot p1"}}), {"Row: n11", "Count: Count 11", "PageFoot: Foot p2"}}},
      {"a page header printed on the last page too", 11,
       [](LayoutBuild& t) { t.band("PageHeader1").printOnLastPage = true; },
       {join({top, rowsText(1, 11), {"PageFoot: Foot p1"}}),
        {"PageHead: Head p2", "Count: Count 11", "PageFoot: Foot p2"}}},
      {"a header left alone at the bottom", 3, [](LayoutBuild& t) { t.band("ReportTitle1").height = 240; },
       {{"Title: Title", "PageHead: Head p1", "Names: Names", "PageFoot: Foot p1"},
        join({rowsText(1, 3), {"Count: Count 3", "PageFoot: Foot p2"}})}},
      {"KeepHeader takes the header along", 3,
       [](LayoutBuild& t) {
         t.band("ReportTitle1").height = 240;
         t.band("MasterData1").keepHeader = true;
       },
       {{"Title: Title", "PageHead: Head p1", "PageFoot: Foot p1"},
        join({{"Names: Names"}, rowsText(1, 3), {"Count: Count 3", "PageFoot: Foot p2"}})}},
      {"FooterAfterEach: a footer, and a fresh count, after every row", 3,
       [](LayoutBuild& t) { t.band("MasterData1").footerAfterEach = true; },
       {{"Title: Title", "Names: Names", "Row: n1", "Count: Count 1", "Row: n2", "Count: Count 1", "Row: n3",
         "Count: Count 1", "PageFoot: Foot p1"}}},
  };
  for (const auto& c : cases) {
    LayoutBuild t;
    auto data = names(c.rows);
    const PreparedReport r = t.build("footers.fr3", {{"fDataSet", data.get()}}, [&](Template&) {
      if (c.tweak) c.tweak(t);
    });
    ASSERT_EQ(r.pages.size(), c.pages.size()) << c.what;
    for (std::size_t p = 0; p < r.pages.size(); ++p)
      EXPECT_EQ(summary(r.pages[p]), c.pages[p]) << c.what << ", page " << p + 1;
  }
}

// A group kept together that moves to the next page takes its rows out of the sum in the
// footer of the page it leaves, and into the next page's.
TEST(LayoutBandRules, KeptBlockThatMovesTakesItsRowsOutOfThePageTotals) {
  struct Case {
    bool keepTogether;
    std::string lastOnPage1, foot1, foot2;
  };
  const Case cases[] = {
      {true, "GroupEnd: End A", "PageFoot: Sum 8 of 8", "PageFoot: Sum 40 of 4"},
      {false, "Row: b2", "PageFoot: Sum 28 of 10", "PageFoot: Sum 20 of 2"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<CellValue>> rows;
    for (int i = 1; i <= 8; ++i) rows.push_back({"A", "a" + std::to_string(i), 1.0});
    for (int i = 1; i <= 4; ++i) rows.push_back({"B", "b" + std::to_string(i), 10.0});
    auto data = table({{"GROUP", FieldType::Text}, {"NAME", FieldType::Text}, {"AMOUNT", FieldType::Number}}, rows);
    LayoutBuild t;
    const PreparedReport r = t.build("keep-totals.fr3", {{"fDataSet", data.get()}},
                                     [&](Template&) { t.band("GroupHeader1").keepTogether = c.keepTogether; });
    ASSERT_EQ(r.pages.size(), 2u);
    const auto page1 = summary(r.pages[0]), page2 = summary(r.pages[1]);
    EXPECT_EQ(page1[page1.size() - 2], c.lastOnPage1) << c.keepTogether;
    EXPECT_EQ(page1.back(), c.foot1) << c.keepTogether;
    EXPECT_EQ(page2.back(), c.foot2) << c.keepTogether;
  }
}

// On a page with columns the summary prints across the page below the longest column; when it
// does not fit there it goes to a page without column headers or footers.
TEST(LayoutBandRules, SummaryPrintsFullWidthAfterPageColumns) {
  struct Case {
    int rows;
    std::size_t pages;
    double summaryTop;  // below the top margin, on the last page
    int lastPageColumnHeads;
  };
  const Case cases[] = {
      {5, 1, 20 + 20 + 5 * 20 + 20, 1},  // page header, column header, rows, column footer
      {14, 2, 20, 0},                     // the full first column leaves no room below it
  };
  for (const auto& c : cases) {
    LayoutBuild t;
    const PreparedReport r = t.build("columns-summary.fr3", {}, [&](Template&) { t.band("MasterData1").rowCount = c.rows; });
    ASSERT_EQ(r.pages.size(), c.pages) << c.rows;
    const PreparedText& summaryText = find(r.pages.back(), "Summary");
    EXPECT_EQ(summaryText.lines.at(0).text, std::to_string(c.rows) + " rows");
    EXPECT_NEAR(summaryText.rect.x, 10 * kMm, 0.01) << c.rows;
    EXPECT_NEAR(summaryText.rect.w, 700, 0.01);
    EXPECT_NEAR(summaryText.rect.y, kTop + c.summaryTop, 0.01) << c.rows;
    int heads = 0, feet = 0;
    for (const auto& p : texts(r.pages.back())) heads += p.name == "ColumnHead", feet += p.name == "ColumnFoot";
    EXPECT_EQ(heads, c.lastPageColumnHeads) << c.rows;
    EXPECT_EQ(feet, c.lastPageColumnHeads) << c.rows;
  }
}

// A data band with three band columns prints its rows side by side, then on the next line.
TEST(LayoutBandRules, BandColumnsPutRowsSideBySide) {
  LayoutBuild t;
  const PreparedReport r = t.build("band-columns.fr3");
  ASSERT_EQ(r.pages.size(), 1u);
  std::vector<std::tuple<std::string, double, double>> placed;
  for (const auto& p : texts(r.pages[0]))
    placed.emplace_back(p.text, p.item->rect.x - 10 * kMm, p.item->rect.y - kTop);
  const std::vector<std::tuple<std::string, double, double>> expected = {
      {"Labels", 0, 0},       {"Label 1", 5, 20},   {"Label 2", 215, 20}, {"Label 3", 425, 20},
      {"Label 4", 5, 50},     {"Label 5", 215, 50}, {"Label 6", 425, 50}, {"Label 7", 5, 80},
      {"7 labels", 0, 110}};
  ASSERT_EQ(placed.size(), expected.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(std::get<0>(placed[i]), std::get<0>(expected[i]));
    EXPECT_NEAR(std::get<1>(placed[i]), std::get<1>(expected[i]), 0.01) << std::get<0>(expected[i]);
    EXPECT_NEAR(std::get<2>(placed[i]), std::get<2>(expected[i]), 0.01) << std::get<0>(expected[i]);
  }
}

// Each part of a band split across pages shows the number of the page it is on.
TEST(LayoutBandRules, SplitBandShowsThePageOfEachPart) {
  LayoutBuild t;
  const PreparedReport r = t.build("split.fr3", {}, [&](Template&) {
    for (std::string& line : std::get<MemoView>(t.band("Long").objects.at(0).view).lines) line += " p[Page#]";
  });
  ASSERT_EQ(r.pages.size(), 4u);
  const std::vector<std::pair<int, int>> parts = {{1, 9}, {10, 27}, {28, 30}};  // as without page numbers
  for (std::size_t p = 1; p < 4; ++p) {
    std::string lines, want;
    for (const auto& l : find(r.pages[p], "Text").lines) lines += l.text + ";";
    for (int i = parts[p - 1].first; i <= parts[p - 1].second; ++i)
      want += "Line " + std::to_string(i) + " p" + std::to_string(p + 1) + ";";
    EXPECT_EQ(lines, want) << "page " << p + 1;
  }
}

}  // namespace
}  // namespace ostrel::engine
