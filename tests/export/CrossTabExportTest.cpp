// A sales cross-tab built with real fonts, read back from the PDF by poppler and from the
// spreadsheet by LibreOffice: the grid's rows in order, its aggregates typed numbers.
#include "ExportFixture.h"
#include "export/Formats.h"
#include "export/PdfExporter.h"
#include "support/DataFolder.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace ostrel::exports {
namespace {

namespace fs = std::filesystem;
using ostrel::test::runCommand;

// 60 orders: regions in turn, 20 a month over three months, one a day; amounts from 1000 in
// steps of 12.50 (the engine's cross-tab tests use the same orders).
struct SalesReport {
  engine::Report report;
  MemTable data;

  // Every template gets the same 60 rows; only the fixture file read from the templates folder
  // changes.
  explicit SalesReport(const std::string& fixture = "crosstab.fr3") {
    data.addField("REGION", FieldType::Text, 20);
    data.addField("MONTH", FieldType::Text, 20);
    data.addField("DAY", FieldType::Number);
    data.addField("AMOUNT", FieldType::Number);
    data.open();
    const char* regions[] = {"North", "South", "East"};
    // Region cycles with i % 3 and month with i / 20. North in January is i = 0, 3, …, 18: seven
    // rows summing to 7000 + 12.5 * 63 = 7787.5, the figure the tests expect.
    for (int i = 0; i < 60; ++i) {
      data.append();
      data.setText(0, regions[i % 3]);
      // The month is a single digit appended after "2026-0", which holds because 1 + i / 20 stays
      // between 1 and 3.
      data.setText(1, "2026-0" + std::to_string(1 + i / 20));
      data.setNumber(2, 1 + i);
      data.setNumber(3, 1000 + i * 12.5);
      data.post();
    }
    std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/" + fixture, std::ios::binary);
    report.LoadFromStream(in);
    report.addDataSource("fDataSet", &data);
    // A failed preparation throws with the report's own error, so the test stops with that
    // message.
    if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
  }
};

// The words of each line of a text, blanks dropped.
std::vector<std::vector<std::string>> wordsByLine(const std::string& text) {
  // Splitting on whitespace turns each laid-out line into its words. Blank lines are dropped, so
  // line positions below count only lines that hold text.
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

// A row matches only when a whole line equals `wanted` word for word.
template <typename Rows>
bool hasRow(const Rows& rows, const std::vector<std::string>& wanted) {
  return std::find(rows.begin(), rows.end(), wanted) != rows.end();
}

TEST(CrossTabExport, PdfShowsTheGridRowByRow) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  SalesReport sales;
  ostrel::test::DataFolder folder("ostrel-crosstab-pdf");
  const fs::path file = folder.path() / "sales.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    exportPdf(sales.report.prepared(), out);
  }
  // "-layout" keeps a grid row on one line, and "-" sends the text to standard output.
  const auto lines = wordsByLine(runCommand("pdftotext -layout '" + file.string() + "' -"));
  // The PDF shows amounts with thousands grouping and two decimals, so rows are matched in that
  // form.
  for (const std::vector<std::string>& row : std::vector<std::vector<std::string>>{
           {"2026-01", "2026-02", "2026-03", "Total"},
           {"East", "6,712.50", "9,537.50", "11,375.00", "27,625.00"},
           {"North", "7,787.50", "9,625.00", "9,712.50", "27,125.00"},
           {"South", "7,875.00", "8,212.50", "11,287.50", "27,375.00"},
           {"Total", "22,375.00", "27,375.00", "32,375.00", "82,125.00"},
           {"Figures", "in", "euros"}})
    EXPECT_TRUE(hasRow(lines, row)) << row[0] << " " << row[1];
  // The sales grid once, then the wide grid of days in two slices, each with its row headers.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.front() == "REGION"; }), 1 + 2);
  // North heads one row in each of the three grids counted above.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.front() == "North"; }), 3);
}

TEST(CrossTabExport, ATallGridContinuesOnTheNextPageUnderItsColumnHeaders) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  SalesReport sales("crosstab-tall.fr3");
  // The tall grid must spill over at least two page breaks for the continuation checks to mean
  // anything.
  ASSERT_GE(sales.report.prepared().pages.size(), 3u);
  ostrel::test::DataFolder folder("ostrel-crosstab-tall-pdf");
  const fs::path file = folder.path() / "days.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    exportPdf(sales.report.prepared(), out);
  }
  // Only page 2 is extracted.
  const auto lines = wordsByLine(runCommand("pdftotext -f 2 -l 2 -layout '" + file.string() + "' -"));
  // Unlike hasRow, `holds` accepts the words anywhere in a line as one contiguous run.
  const auto holds = [](const std::vector<std::string>& line, const std::vector<std::string>& run) {
    return std::search(line.begin(), line.end(), run.begin(), run.end()) != line.end();
  };
  const std::vector<std::string> headers = {"2026-01", "2026-02", "2026-03", "Total"};
  // Exactly one line carries the four month headers in a row.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return holds(l, headers); }), 1)
      << "the second page starts with the column headers";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return holds(l, {"MONTH"}); }));
  // Below them, rows of a day and its amounts; no row of the first page again.
  const auto isDayRow = [](const std::vector<std::string>& l) {
    // A line that starts with a letter and has at least two words is taken to begin with a row
    // header, so the day is its second word; otherwise the day is its first word.
    const std::size_t at = l.size() >= 2 && std::isalpha(static_cast<unsigned char>(l[0][0])) ? 1 : 0;
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // The word must be one or two digits, which also keeps the stoi call within range.
    return l.size() >= at + 2 && l[at].size() <= 2 && std::all_of(l[at].begin(), l[at].end(), digit) &&
           std::stoi(l[at]) <= 60;
  };
  EXPECT_GE(std::count_if(lines.begin(), lines.end(), isDayRow), 10);
  // Row i = 2 is East, day 3, amount 1000 + 2 * 12.5 = 1025.
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return holds(l, {"3", "1025"}); }))
      << "East's first day printed on the first page only";
}

TEST(CrossTabExport, ATallGridInATitleContinuesBelowThePageHeaderOfTheNextPage) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  SalesReport sales("crosstab-title.fr3");
  // The page count is needed for the "Page n of N" footers checked below.
  const std::size_t pages = sales.report.prepared().pages.size();
  ASSERT_GE(pages, 3u);
  ostrel::test::DataFolder folder("ostrel-crosstab-title-pdf");
  const fs::path file = folder.path() / "title.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    exportPdf(sales.report.prepared(), out);
  }
  // Each call extracts the text of page n alone.
  const auto page = [&](std::size_t n) {
    const std::string p = std::to_string(n);
    return wordsByLine(runCommand("pdftotext -f " + p + " -l " + p + " -layout '" + file.string() + "' -"));
  };
  const std::vector<std::string> heading = {"Daily", "sales,", "continued"};
  // Index of the first line equal to `line`, or the number of lines when no line matches.
  const auto at = [](const auto& lines, const std::vector<std::string>& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto first = page(1);
  // The title's heading is the first line of page 1.
  EXPECT_EQ(at(first, {"Sales", "by", "region", "and", "day"}), 0);
  EXPECT_FALSE(hasRow(first, heading)) << "no page header inside the title";
  // The footer is the last line with text on each page.
  EXPECT_EQ(first.back(), (std::vector<std::string>{"Page", "1", "of", std::to_string(pages)}));
  for (std::size_t n = 2; n <= pages; ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    const auto lines = page(n);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), heading) << "the page header first";
    // Index 1 means the column headers come directly below the page header.
    EXPECT_EQ(at(lines, {"MONTH"}), 1) << "then the grid's column headers";
    EXPECT_EQ(lines.back(), (std::vector<std::string>{"Page", std::to_string(n), "of", std::to_string(pages)}));
  }
  const auto last = page(pages);
  // This template shows its totals without grouping or decimals, unlike the default grid.
  EXPECT_TRUE(hasRow(last, {"Total", "22375", "27375", "32375", "82125"})) << "the grand total on the last page";
  EXPECT_LT(at(last, {"Figures", "in", "euros"}), at(last, {"End", "of", "the", "figures"}));
}

TEST(CrossTabExport, SpreadsheetCellsAreTypedNumbers) {
  OSTREL_REQUIRE_TOOL("soffice");
  SalesReport sales;
  ostrel::test::DataFolder folder("ostrel-crosstab-xlsx");
  const fs::path file = folder.path() / "sales.xlsx";
  {
    std::ofstream out(file, std::ios::binary);
    // The spreadsheet is written with default options.
    findFormat("xlsx")->write(sales.report.prepared(), out, {});
  }
  // Cells saved as their values, not as shown: a typed number loses its grouping, a text keeps it.
  test::libreOfficeConvert(folder.path(), {file}, "csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,false");
  std::vector<std::vector<std::string>> rows;
  // Empty cells are dropped, so rows match whatever column they start in.
  for (const auto& row : test::parseCsv(test::readFile(folder.path() / "converted" / "sales.csv"))) {
    std::vector<std::string> cells;
    for (const auto& c : row)
      if (!c.empty()) cells.push_back(c);
    if (!cells.empty()) rows.push_back(std::move(cells));
  }
  // No rows means the conversion gave no readable CSV.
  ASSERT_FALSE(rows.empty()) << "LibreOffice could not read the file";
  // As typed numbers, the cells come back without grouping or trailing zeros: "7787.5", not
  // "7,787.50".
  EXPECT_TRUE(hasRow(rows, {"North", "7787.5", "9625", "9712.5", "27125"}));
  EXPECT_TRUE(hasRow(rows, {"Total", "22375", "27375", "32375", "82125"}));
}

}  // namespace
}  // namespace ostrel::exports
