// Cross-tabs: data aggregated into the grid (headers merged, totals, functions, order, blanks),
// and the grid laid out as framed cells, split into slices across when too wide.
#include "LayoutFixture.h"
#include "engine/CrossTab.h"
#include "engine/CrossTabLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace ostrel::engine {
namespace {

std::string show(const Value& v) {
  if (v.isNull()) return "";
  if (v.isText()) return v.text();
  std::ostringstream s;
  s << v.number();
  return s.str();
}

// The grid row by row: "text" per cell, "{rN}"/"{cN}" after a cell that spans.
std::vector<std::string> rowsOf(const CrossGrid& g) {
  std::vector<std::string> out(static_cast<std::size_t>(g.rows));
  std::vector<int> seen(out.size(), 0);
  for (const CrossCell& c : g.cells) {
    std::string& row = out.at(static_cast<std::size_t>(c.row));
    if (seen[static_cast<std::size_t>(c.row)]++) row += " | ";
    row += show(c.value);
    if (c.rowSpan > 1) row += "{r" + std::to_string(c.rowSpan) + "}";
    if (c.columnSpan > 1) row += "{c" + std::to_string(c.columnSpan) + "}";
  }
  return out;
}

CrossView view(std::vector<std::string> rows, std::vector<std::string> columns, std::vector<std::string> cells) {
  CrossView v;
  v.rowFields = std::move(rows);
  v.columnFields = std::move(columns);
  v.cellFields = std::move(cells);
  return v;
}

struct GridCase {
  const char* name;
  CrossView view;
  std::vector<CrossRecord> records;
  std::vector<std::string> expected;
};

TEST(CrossTabGrid, DataToGrid) {
  CrossView plain = view({"Region"}, {"Month"}, {"Amount"});
  CrossView twoRows = view({"Year", "Region"}, {"Product"}, {"Amount"});
  twoRows.showTitle = twoRows.showRowTotal = twoRows.showColumnTotal = false;
  CrossView functions = view({"Item"}, {"Quarter"}, {"Amount", "Amount", "Amount", "Amount"});
  functions.cellFunctions = {CrossFunction::Count, CrossFunction::Min, CrossFunction::Max, CrossFunction::Average};
  functions.showTitle = functions.showRowTotal = functions.showColumnTotal = false;
  CrossView numeric = view({"Item"}, {"Size"}, {"Amount"});
  numeric.showTitle = numeric.showRowTotal = numeric.showColumnTotal = false;
  CrossView descending = numeric;
  descending.columnDescending = true;
  CrossView twoColumns = view({"Item"}, {"Year", "Month"}, {"Amount"});
  twoColumns.showTitle = twoColumns.showRowTotal = false;
  twoColumns.columnTotals = {CrossTotal{}, CrossTotal{"Total", false}};  // the grand total only
  CrossView bare = plain;
  bare.showRowHeader = bare.showColumnHeader = false;
  CrossView noCorner = plain;
  noCorner.showCorner = noCorner.showColumnTotal = false;

  const std::vector<CrossRecord> sales = {
      {{"North"}, {"Jan"}, {10.0}}, {{"North"}, {"Feb"}, {20.0}}, {{"South"}, {"Jan"}, {5.0}}, {{"North"}, {"Jan"}, {1.0}}};
  const std::vector<CrossRecord> sizes = {{{"X"}, {10.0}, {1.0}}, {{"X"}, {9.0}, {2.0}}, {{"X"}, {100.0}, {3.0}}};

  const GridCase cases[] = {
      {"sums with totals, keys sorted, an empty cell blank", plain, sales,
       {"Region{r2} | Month{c3}", "Feb | Jan | Total", "North | 20 | 11 | 31", "South |  | 5 | 5",
        "Total | 20 | 16 | 36"}},
      {"row headers of two levels merge equal neighbours", twoRows,
       {{{2024.0, "South"}, {"A"}, {2.0}}, {{2024.0, "North"}, {"A"}, {1.0}}, {{2025.0, "North"}, {"A"}, {3.0}}},
       {"Year | Region | A", "2024{r2} | North | 1", "South | 2", "2025 | North | 3"}},
      {"count, min, max and average skip nulls", functions,
       {{{"R"}, {"Q1"}, {4.0, 4.0, 4.0, 4.0}},
        {{"R"}, {"Q1"}, {8.0, 8.0, 8.0, 8.0}},
        {{"R"}, {"Q1"}, {Value(), Value(), Value(), Value()}},
        {{"R"}, {"Q1"}, {6.0, 6.0, 6.0, 6.0}}},
       {"Item{r2} | Q1{c4}", "Amount | Amount | Amount | Amount", "R | 3 | 4 | 8 | 6"}},
      {"numbers sort as numbers", numeric, sizes, {"Item | 9 | 10 | 100", "X | 2 | 1 | 3"}},
      {"descending when the template asks", descending, sizes, {"Item | 100 | 10 | 9", "X | 3 | 1 | 2"}},
      {"column headers of two levels merge, the total spans them", twoColumns,
       {{{"X"}, {2024.0, 1.0}, {1.0}}, {{"X"}, {2025.0, 1.0}, {4.0}}, {{"X"}, {2024.0, 2.0}, {2.0}}},
       {"Item{r2} | 2024{c2} | 2025 | Total{r2}", "1 | 2 | 1", "X | 1 | 2 | 4 | 7"}},
      {"without headers only the values and totals", bare, sales, {"20 | 11 | 31", " | 5 | 5", "20 | 16 | 36"}},
      {"without a corner its cells stay empty", noCorner, sales,
       {"Month{c2}", "Feb | Jan", "North | 20 | 11", "South |  | 5", "Total | 20 | 16"}},
      {"no records: headers only", plain, {}, {"Region{r2} | Month", "Total", "Total | "}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowsOf(buildCrossGrid(c.view, c.records)), c.expected);
  }
}

TEST(CrossTabGrid, SubtotalsAfterEachOuterValue) {
  CrossView twoRows = view({"Region", "City"}, {"Month"}, {"Amount"});
  twoRows.showTitle = twoRows.showColumnTotal = false;
  CrossView functions = view({"Region", "City"}, {"Month"}, {"Amount", "Amount", "Amount", "Amount", "Amount"});
  functions.cellFunctions = {CrossFunction::Sum, CrossFunction::Count, CrossFunction::Min, CrossFunction::Max,
                             CrossFunction::Average};
  functions.showTitle = functions.showColumnTotal = false;
  CrossView threeRows = view({"A", "B", "C"}, {"M"}, {"V"});
  threeRows.showTitle = threeRows.showColumnTotal = false;
  CrossView twoColumns = view({"Item"}, {"Year", "Month"}, {"Amount"});
  twoColumns.showTitle = twoColumns.showRowTotal = false;
  CrossView labelled = twoRows;
  labelled.rowTotals = {CrossTotal{"All regions", true}, CrossTotal{"Region total", true}};
  CrossView hidden = twoRows;
  hidden.rowTotals = {CrossTotal{}, CrossTotal{"", false}};
  CrossView noTotals = twoRows;
  noTotals.showRowTotal = false;

  const std::vector<CrossRecord> cities = {{{"North", "Oslo"}, {"Jan"}, {10.0}},
                                           {{"North", "Bergen"}, {"Jan"}, {20.0}},
                                           {{"North", "Oslo"}, {"Feb"}, {4.0}},
                                           {{"South", "Rome"}, {"Jan"}, {5.0}}};
  const std::vector<std::string> citiesGrid = {"Region | City | Feb | Jan", "North{r3} | Bergen |  | 20",
                                               "Oslo | 4 | 10",           "Total | 4 | 30",
                                               "South{r2} | Rome |  | 5", "Total |  | 5",
                                               "Total{c2} | 4 | 35"};
  std::vector<std::string> labelledGrid = citiesGrid;
  labelledGrid[3] = "Region total | 4 | 30", labelledGrid[5] = "Region total |  | 5",
  labelledGrid[6] = "All regions{c2} | 4 | 35";

  const GridCase cases[] = {
      {"a subtotal row after each outer value, its header spanning it, the grand total last", twoRows, cities,
       citiesGrid},
      {"every function over the group's records: the average of the values, not of averages", functions,
       {{{"North", "Oslo"}, {"Jan"}, {10.0, 10.0, 10.0, 10.0, 10.0}},
        {{"North", "Oslo"}, {"Jan"}, {20.0, 20.0, 20.0, 20.0, 20.0}},
        {{"North", "Bergen"}, {"Jan"}, {60.0, 60.0, 60.0, 60.0, 60.0}}},
       {"Region{r2} | City{r2} | Jan{c5}", "Amount | Amount | Amount | Amount | Amount",
        "North{r3} | Bergen | 60 | 1 | 60 | 60 | 60", "Oslo | 30 | 2 | 10 | 20 | 15", "Total | 90 | 3 | 10 | 60 | 30",
        "Total{c2} | 90 | 3 | 10 | 60 | 30"}},
      {"three levels: inner subtotals first, each label spanning the levels below it", threeRows,
       {{{"a1", "b1", "c1"}, {"m"}, {1.0}},
        {{"a1", "b1", "c2"}, {"m"}, {2.0}},
        {{"a1", "b2", "c1"}, {"m"}, {4.0}},
        {{"a2", "b1", "c1"}, {"m"}, {8.0}}},
       {"A | B | C | m", "a1{r6} | b1{r3} | c1 | 1", "c2 | 2", "Total | 3", "b2{r2} | c1 | 4", "Total | 4",
        "Total{c2} | 7", "a2{r3} | b1{r2} | c1 | 8", "Total | 8", "Total{c2} | 8", "Total{c3} | 15"}},
      {"subtotal columns after each outer value", twoColumns,
       {{{"X"}, {2024.0, 1.0}, {1.0}}, {{"X"}, {2025.0, 1.0}, {4.0}}, {{"X"}, {2024.0, 2.0}, {2.0}}},
       {"Item{r2} | 2024{c3} | 2025{c2} | Total{r2}", "1 | 2 | Total | 1 | Total", "X | 1 | 2 | 3 | 4 | 4 | 7"}},
      {"labels from the total memos", labelled, cities, labelledGrid},
      {"a total memo hidden hides its level's subtotals", hidden, cities,
       {"Region | City | Feb | Jan", "North{r2} | Bergen |  | 20", "Oslo | 4 | 10", "South | Rome |  | 5",
        "Total{c2} | 4 | 35"}},
      {"no row totals at all", noTotals, cities,
       {"Region | City | Feb | Jan", "North{r2} | Bergen |  | 20", "Oslo | 4 | 10", "South | Rome |  | 5"}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowsOf(buildCrossGrid(c.view, c.records)), c.expected);
  }
}

TEST(CrossTabGrid, TooLargeAGridIsRefused) {
  std::vector<CrossRecord> records;
  for (int i = 0; i < 40; ++i) records.push_back({{Value(i)}, {Value(i)}, {1.0}});
  EXPECT_THROW(buildCrossGrid(view({"R"}, {"C"}, {"V"}), records, 1000), CrossTabTooLarge);
  EXPECT_NO_THROW(buildCrossGrid(view({"R"}, {"C"}, {"V"}), records, 2000));
}

TEST(CrossTabGrid, RecordsFromATableMissingFieldsNamed) {
  MemTable t;
  t.addField("REGION", FieldType::Text, 20);
  t.addField("AMOUNT", FieldType::Number);
  t.open();
  for (const auto& [region, amount] : {std::pair{"North", 2.5}, std::pair{"South", 4.0}}) {
    t.append();
    t.setText(0, region);
    t.setNumber(1, amount);
    t.post();
  }
  t.append();
  t.setText(0, "South");  // amount left null
  t.post();
  std::vector<std::string> missing;
  const auto records = crossRecords(view({"region"}, {"MONTH"}, {"Amount"}), t, missing);
  EXPECT_EQ(missing, std::vector<std::string>{"MONTH"});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].rowKeys, std::vector<Value>{Value("South")});
  EXPECT_EQ(records[1].cells, std::vector<Value>{Value(4.0)});
  EXPECT_TRUE(records[2].cells[0].isNull());
  EXPECT_TRUE(records[0].columnKeys[0].isNull());
}

// ---- layout ----

struct Cell {
  std::string text;
  const PreparedText* item;
};

std::vector<Cell> cellsOf(const CrossTabBlock& b) {
  std::vector<Cell> out;
  for (const auto& item : b.items) {
    const auto& t = std::get<PreparedText>(item);
    out.push_back({t.lines.empty() ? "" : t.lines[0].text, &t});
  }
  return out;
}

TEST(CrossTabLayout, FramedCellsSizedByTextTypedNumbersBoldHeaders) {
  CrossView v = view({"Region"}, {"Month"}, {"Amount"});
  v.showTitle = false;
  v.header.font.style = FontStyle::Bold;
  v.header.frame.sides = v.cell.frame.sides = v.total.frame.sides = FrameSide::All;
  v.header.hAlign = HAlign::Center;
  v.cell.hAlign = v.total.hAlign = HAlign::Right;
  v.cell.displayFormat = {DisplayKind::Numeric, "%2.2f", ".", ""};  // totals keep the plain form
  const CrossGrid g = buildCrossGrid(v, {{{"North"}, {"Jan"}, {10.0}}, {{"South"}, {"Feb"}, {2.5}}});
  layout_test::FixedMeasurer m;
  StyleTable styles;
  const CrossTabBlock b = layOutCrossTab(g, v, "Cross1", 0, FormatSettings{}, m, styles);
  const std::vector<Cell> cells = cellsOf(b);
  ASSERT_EQ(cells.size(), 16u);
  // Rows 16 px high (14 of text, 1 above and below); columns as wide as their widest text + 4:
  // "Region", "2.50", "10.00", "Total".
  const double region = 46, feb = 32, jan = 39, total = 39;
  EXPECT_NEAR(b.width, region + feb + jan + total, 0.01);
  EXPECT_NEAR(b.height, 4 * 16, 0.01);
  std::vector<std::string> texts;
  for (const Cell& c : cells) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Region", "Feb", "Jan", "Total", "North", "", "10.00", "10", "South",
                                             "2.50", "", "2.5", "Total", "2.5", "10", "12.5"}));
  const PreparedText& blank = *cells[5].item;
  EXPECT_NEAR(blank.rect.x, region, 0.01);
  EXPECT_NEAR(blank.rect.y, 16, 0.01);
  EXPECT_NEAR(blank.rect.w, feb, 0.01);
  EXPECT_EQ(blank.style().frame.sides, FrameSide::All) << "a blank cell keeps its frame";
  EXPECT_EQ(cells[6].item->valueKind, ValueKind::Number);
  EXPECT_EQ(cells[6].item->value, 10);
  EXPECT_NEAR(cells[13].item->lines[0].x, feb - 2 - 21, 0.01) << "numbers right-aligned";
  EXPECT_NEAR(cells[1].item->lines[0].x, 2 + (feb - 4 - 21) / 2, 0.01) << "headers centred";
  EXPECT_NEAR(cells[13].item->lines[0].baseline, 1 + 10, 0.01);
  EXPECT_TRUE(cells[0].item->style().font.bold);
  EXPECT_FALSE(cells[6].item->style().font.bold);
  EXPECT_EQ(cells[0].item->valueKind, ValueKind::Text);
  EXPECT_EQ(cells[0].item->style().name, "Cross1");
}

TEST(CrossTabLayout, WiderThanThePageContinuesBelowWithRowHeadersAgain) {
  CrossView v = view({"Region"}, {"Month"}, {"Amount"});
  v.showTitle = v.showRowTotal = v.showColumnTotal = false;
  std::vector<CrossRecord> records;
  for (int month = 1; month <= 6; ++month) records.push_back({{"North"}, {Value(month)}, {Value(month * 11)}});
  const CrossGrid g = buildCrossGrid(v, records);
  layout_test::FixedMeasurer m;
  StyleTable styles;
  // "Region" 46 px, each month column 18 px: beside the headers, three months fit in 100 px.
  for (const bool repeat : {true, false}) {
    SCOPED_TRACE(repeat);
    v.repeatHeaders = repeat;
    const CrossTabBlock b = layOutCrossTab(g, v, "Cross1", 100, FormatSettings{}, m, styles);
    std::vector<std::string> texts;
    for (const Cell& c : cellsOf(b)) texts.push_back(c.text + "@" + std::to_string(static_cast<int>(c.item->rect.x)) + "," +
                                                    std::to_string(static_cast<int>(c.item->rect.y)));
    // The second slice starts one row's height below the first.
    const std::vector<std::string> expected =
        repeat ? std::vector<std::string>{"Region@0,0", "1@46,0", "2@64,0", "3@82,0", "North@0,16", "11@46,16",
                                          "22@64,16", "33@82,16", "Region@0,48", "4@46,48", "5@64,48", "6@82,48",
                                          "North@0,64", "44@46,64", "55@64,64", "66@82,64"}
               : std::vector<std::string>{"Region@0,0", "1@46,0", "2@64,0", "3@82,0", "North@0,16", "11@46,16",
                                          "22@64,16", "33@82,16", "4@0,48", "5@18,48", "6@36,48", "44@0,64",
                                          "55@18,64", "66@36,64"};
    EXPECT_EQ(texts, expected);
    EXPECT_NEAR(b.height, 16 * 4 + 16, 0.01);
  }
}


// ---- in a report ----

namespace fixture {

using layout_test::table;

// 60 orders: regions in turn, 20 a month over three months, one a day; amounts from 1000 in steps of 12.50.
std::unique_ptr<MemTable> sales() {
  std::vector<std::vector<CellValue>> rows;
  const char* regions[] = {"North", "South", "East"};
  for (int i = 0; i < 60; ++i)
    rows.push_back({std::string(regions[i % 3]), "2026-0" + std::to_string(1 + i / 20), double(1 + i), 1000 + i * 12.5});
  return table({{"REGION", FieldType::Text}, {"MONTH", FieldType::Text}, {"DAY", FieldType::Number},
                {"AMOUNT", FieldType::Number}},
               rows);
}

// The day column of a cross-tab of sales() by region and day, in its order: each region's days
// ascending (East, North, South), then that region's subtotal.
std::vector<std::string> dayOrder() {
  std::vector<std::string> days;
  for (const int first : {3, 1, 2}) {
    for (int d = first; d <= 60; d += 3) days.push_back(std::to_string(d));
    days.push_back("Total");
  }
  return days;
}

}  // namespace fixture

TEST(CrossTabReport, GrowsItsBandFormatsItsCellsAndSlicesAWideOne) {
  using namespace layout_test;
  const auto data = fixture::sales();
  LayoutBuild b;
  const PreparedReport r = b.build("crosstab.fr3", {{"fDataSet", data.get()}});
  for (const std::string& line : b.log.lines()) {
    EXPECT_EQ(line.find("Cross"), std::string::npos) << line;
    EXPECT_EQ(line.find("frame"), std::string::npos) << line;
  }
  ASSERT_EQ(r.pages.size(), 1u);
  const PreparedPage& page = r.pages[0];
  std::vector<std::string> sales, days;
  for (const auto& t : texts(page)) {
    if (t.name == "SalesCross") sales.push_back(t.text);
    if (t.name == "DaysCross") {
      days.push_back(t.text);
      EXPECT_LE(t.item->rect.x + t.item->rect.w, 10 * kMm + 718 + 0.5) << t.text << " runs past the page";
    }
  }
  // Title row, months, three regions sorted, the total row: 6 rows of 16 px, 56 more than drawn.
  EXPECT_EQ(sales, (std::vector<std::string>{
                       "REGION", "MONTH", "2026-01", "2026-02", "2026-03", "Total",
                       "East", "6,712.50", "9,537.50", "11,375.00", "27,625.00",
                       "North", "7,787.50", "9,625.00", "9,712.50", "27,125.00",
                       "South", "7,875.00", "8,212.50", "11,287.50", "27,375.00",
                       "Total", "22,375.00", "27,375.00", "32,375.00", "82,125.00"}));
  EXPECT_NEAR(find(page, "Below").rect.y, kTop + 80 + 56, 0.01) << "objects below move with the grown cross-tab";
  EXPECT_TRUE(find(page, "SalesCross").style().font.bold) << "the header memo's bold font";
  EXPECT_EQ(std::count(days.begin(), days.end(), "North"), 2) << "row headers repeat beside each slice";
  EXPECT_EQ(std::count(days.begin(), days.end(), "REGION"), 2);
  EXPECT_EQ(std::count(days.begin(), days.end(), "1"), 60 + 1) << "each order counted once, day 1 headed once";
}

TEST(CrossTabReport, TallerThanThePageContinuesBelowWithColumnHeadersAgain) {
  using namespace layout_test;
  const auto data = fixture::sales();
  LayoutBuild b;
  const PreparedReport r = b.build("crosstab-tall.fr3", {{"fDataSet", data.get()}});
  // Rows of 16 px: below the page header 319 px are left, room for the two header rows and 17
  // data rows; 60 days, a subtotal after each region and the grand total take four pages.
  ASSERT_EQ(r.pages.size(), 4u);
  const double left = 10 * kMm + 20, dayColumn = left + 46, bandTop = kTop + 20;
  const std::vector<std::string> days = fixture::dayOrder();
  const std::vector<std::vector<std::string>> regions = {
      {"REGION", "East"}, {"REGION", "East", "North"}, {"REGION", "North", "South"}, {"REGION", "South", "Total"}};
  const int perPage[] = {17, 17, 17, 12};
  std::size_t day = 0;
  for (std::size_t p = 0; p < r.pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    std::vector<std::string> header, firstColumn, dayTexts;
    for (const auto& t : texts(r.pages[p])) {
      if (t.name != "TallCross") continue;
      if (t.item->rect.y < bandTop + 32 - 0.01) header.push_back(t.text);
      if (std::abs(t.item->rect.x - left) < 0.01) firstColumn.push_back(t.text);
      if (std::abs(t.item->rect.x - dayColumn) < 0.01 && t.item->rect.y >= bandTop + 32 - 0.01) dayTexts.push_back(t.text);
      EXPECT_GE(t.item->rect.y, bandTop - 0.01) << t.text << " above the page header's bottom";
      EXPECT_LE(t.item->rect.y + t.item->rect.h, bandTop + 319.1) << t.text << " over the page footer";
    }
    EXPECT_EQ(header, (std::vector<std::string>{"REGION", "DAY", "MONTH", "2026-01", "2026-02", "2026-03", "Total"}))
        << "title, corner and column headers on every page";
    EXPECT_EQ(firstColumn, regions[p]) << "a region cut by the page break shows on both pages";
    const std::vector<std::string> expected(days.begin() + static_cast<long>(day), days.begin() + static_cast<long>(day) + perPage[p]);
    EXPECT_EQ(dayTexts, expected) << "every day and subtotal once, in order";
    day += static_cast<std::size_t>(perPage[p]);
    EXPECT_EQ(find(r.pages[p], "PageNo").lines.at(0).text, "Page " + std::to_string(p + 1));
  }
  // East's last three days and its subtotal open page 2: its merged header is four rows tall,
  // its key centred.
  for (const auto& t : texts(r.pages[1]))
    if (t.name == "TallCross" && t.text == "East") {
      EXPECT_NEAR(t.item->rect.y, bandTop + 32, 0.01);
      EXPECT_NEAR(t.item->rect.h, 4 * 16, 0.01);
      EXPECT_NEAR(t.item->lines.at(0).top, 1 + (64 - 2 - 14) / 2.0, 0.01);
    }
  EXPECT_NEAR(find(r.pages[3], "Below").rect.y, bandTop + 32 + 13 * 16 + 4, 0.01)
      << "what lies below the cross-tab follows its last part";
}

TEST(CrossTabReport, TallInATitleBeforeThePageHeaderContinuesBelowTheNextPageHeader) {
  using namespace layout_test;
  const auto data = fixture::sales();
  LayoutBuild b;
  const PreparedReport r = b.build("crosstab-title.fr3", {{"fDataSet", data.get()}});
  ASSERT_GE(r.pages.size(), 3u);
  const double left = 10 * kMm + 20, dayColumn = left + 46, footerTop = (115 - 10) * kMm - 20;
  std::vector<std::string> days;
  const std::vector<std::string> expected = fixture::dayOrder();
  double crossBottom = 0;
  for (std::size_t p = 0; p < r.pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const auto all = summary(r.pages[p]);
    EXPECT_EQ(std::count(all.begin(), all.end(), "TitleCross: MONTH"), 1) << "column headers on every page";
    EXPECT_EQ(std::count(all.begin(), all.end(), "Heading: Daily sales, continued"), p == 0 ? 0 : 1)
        << "the page header follows the title: from the second page on";
    EXPECT_EQ(find(r.pages[p], "PageNo").lines.at(0).text,
              "Page " + std::to_string(p + 1) + " of " + std::to_string(r.pages.size()));
    const double top = p == 0 ? kTop + 24 : kTop + 20;  // below the title's text, or the page header
    for (const auto& t : texts(r.pages[p])) {
      if (t.name != "TitleCross") continue;
      EXPECT_GE(t.item->rect.y, top - 0.01) << t.text;
      EXPECT_LE(t.item->rect.y + t.item->rect.h, footerTop + 0.01) << t.text << " over the page footer";
      if (std::abs(t.item->rect.x - dayColumn) < 0.01 && t.text != "DAY") days.push_back(t.text);
      crossBottom = t.item->rect.y + t.item->rect.h;
    }
  }
  EXPECT_EQ(days, expected) << "every day and subtotal once, in order";
  EXPECT_EQ(find(r.pages[0], "TitleText").rect.y, kTop) << "the title opens the first page";
  const PreparedPage& last = r.pages.back();
  EXPECT_NEAR(find(last, "Below").rect.y, crossBottom + 4, 0.01) << "what lies below the cross-tab follows its last part";
  EXPECT_GE(find(last, "End").rect.y, find(last, "Below").rect.y + 16 - 0.01) << "the summary after the whole title";
}

TEST(CrossTabReport, TallInASubreportIsCutBetweenItsRowsAndSplitsItsHoldingBand) {
  using namespace layout_test;
  const auto data = fixture::sales();
  LayoutBuild b;
  const PreparedReport r = b.build("crosstab-subreport.fr3", {{"fDataSet", data.get()}});
  ASSERT_GE(r.pages.size(), 3u);
  // The subreport sits 10 px into its band, the cross-tab 10 px into the subreport.
  const double left = 10 * kMm + 20, dayColumn = left + 46, footerTop = (115 - 10) * kMm - 20;
  std::vector<std::string> days;
  const std::vector<std::string> expected = fixture::dayOrder();
  double crossBottom = 0;
  for (std::size_t p = 0; p < r.pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const auto all = summary(r.pages[p]);
    EXPECT_EQ(std::count(all.begin(), all.end(), "SubCross: MONTH"), 1) << "column headers on every page";
    EXPECT_EQ(std::count(all.begin(), all.end(), "Intro: Orders of the quarter"), p == 0 ? 1 : 0);
    EXPECT_NEAR(find(r.pages[p], "Heading").rect.y, kTop, 0.01);
    EXPECT_EQ(find(r.pages[p], "PageNo").lines.at(0).text,
              "Page " + std::to_string(p + 1) + " of " + std::to_string(r.pages.size()));
    const double top = p == 0 ? kTop + 20 + 20 : kTop + 20;  // below the band's first line, or the page header
    for (const auto& t : texts(r.pages[p])) {
      if (t.name != "SubCross") continue;
      EXPECT_GE(t.item->rect.y, top - 0.01) << t.text;
      EXPECT_LE(t.item->rect.y + t.item->rect.h, footerTop + 0.01) << t.text << " over the page footer";
      if (std::abs(t.item->rect.x - dayColumn) < 0.01 && t.text != "DAY") days.push_back(t.text);
      crossBottom = t.item->rect.y + t.item->rect.h;
    }
  }
  EXPECT_EQ(days, expected) << "every day and subtotal once, in order";
  const PreparedPage& last = r.pages.back();
  EXPECT_NEAR(find(last, "Below").rect.y, crossBottom + 4, 0.01) << "the subreport's band continues below its cross-tab";
  EXPECT_GE(find(last, "End").rect.y, find(last, "Below").rect.y + 16 - 0.01) << "the summary after the holding band";
}

TEST(CrossTabReport, FilledByTheScript) {
  using namespace layout_test;
  // As the fixture writes it (CityCross.AddValue), and inside `with CityCross do AddValue(...)`.
  for (const bool within : {false, true}) {
    SCOPED_TRACE(within ? "with" : "named");
    LayoutBuild b;
    const PreparedReport r = b.build("crosstab-script.fr3", {}, [&](Template& t) {
      if (!within) return;
      for (const std::string cross : {"QuarterCross", "CityCross"})
        for (std::size_t at; (at = t.scriptText.find(cross + ".AddValue")) != std::string::npos;)
          t.scriptText.replace(at, cross.size() + 1, "with " + cross + " do ");
      EXPECT_NE(t.scriptText.find("with CityCross do AddValue(['North', 'Oslo']"), std::string::npos);
    });
    for (const std::string& line : b.log.lines()) ADD_FAILURE() << line;
    ASSERT_EQ(r.pages.size(), 1u);
    std::vector<std::string> quarters, cities;
    for (const auto& t : texts(r.pages[0])) {
      if (t.name == "QuarterCross") quarters.push_back(t.text);
      if (t.name == "CityCross") cities.push_back(t.text);
    }
    // Filled when the report starts, its levels counted in the template, its fields unnamed.
    EXPECT_EQ(quarters, (std::vector<std::string>{"", "Q1", "Q2", "Total", "North", "10", "30", "40", "South", "20",
                                                  "40", "60", "Total", "30", "70", "100"}));
    // Filled by its own OnBeforePrint, once although its band (showing a total) is laid out twice;
    // two row levels give a subtotal per region, two cells a sum and a count.
    EXPECT_EQ(cities, (std::vector<std::string>{"Region", "City", "2026", "", "", "North", "Bergen", "7", "1", "Oslo",
                                                "5", "1", "Total", "12", "2", "South", "Rome", "3", "1", "Total", "3",
                                                "1", "Total", "15", "3"}));
  }
}

}  // namespace
}  // namespace ostrel::engine
