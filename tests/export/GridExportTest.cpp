// The layout grid under spreadsheets and tables, and the plain formats built on it: CSV
// fields and the text page grid.
#include "ExportFixture.h"
#include "export/CsvExporter.h"
#include "export/Formats.h"
#include "export/LayoutGrid.h"
#include "export/TextExporter.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;

PreparedText text(Rect r, std::string s, HAlign align = HAlign::Left) {
  PreparedText t;
  t.rect = r;
  t.restyle().hAlign = align;
  t.lines.push_back(TextLine{std::move(s), 2, 1, 12, 16, 40});
  return t;
}

PreparedReport onePage(std::vector<PreparedItem> items) {
  PreparedReport r;
  r.pages.push_back(PreparedPage{793.7, 1122.5, std::move(items)});
  return r;
}

const GridCell* cellWith(const GridSheet& sheet, const std::string& s) {
  for (const GridCell& c : sheet.cells)
    if (cellText(c) == s) return &c;
  return nullptr;
}

TEST(LayoutGrid, ColumnsFromEdgesWideObjectsSpanOverlapsKeepTheirText) {
  PreparedBox band{{}, {40, 100, 400, 40}};
  band.restyle().fill = Color::rgb(200, 200, 200);
  const PreparedReport r = onePage({
      band,
      text({40, 60, 400, 20}, "Заголовок"),          // wide: spans the three columns below
      text({40, 100, 100, 20}, "A"), text({140.4, 100, 200, 20}, "B"),  // 140.4: the same edge as 140
      text({340, 100, 100, 20}, "C"),
      text({340, 110, 100, 20}, "D"),                // overlaps C
      PreparedLine{40, 120, 440, 120, {2, Color::rgb(0, 0, 255), LineStyle::Dash}, false, false},  // under A, B, C
      PreparedLine{40, 110, 140, 110, {}, false, false},  // through A: no border of any cell
  });
  const LayoutGrid grid = buildLayoutGrid(r);
  ASSERT_EQ(grid.columnWidths.size(), 3u);
  EXPECT_EQ(grid.left, 40);
  EXPECT_NEAR(grid.columnWidths[1], 200, 0.5);
  ASSERT_EQ(grid.sheets.size(), 1u);
  const GridSheet& sheet = grid.sheets[0];
  const GridCell* title = cellWith(sheet, "Заголовок");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->columnSpan, 3);
  const GridCell* c = cellWith(sheet, "C\nD");
  ASSERT_TRUE(c) << "an overlapping text joins the cell it falls on";
  const GridCell* a = cellWith(sheet, "A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->fill, Color::rgb(200, 200, 200)) << "a text on a filled band takes the band's fill";
  EXPECT_EQ(a->row, c->row);
  EXPECT_EQ(a->frame.sides, 8u) << "a line on a cell boundary is that cell's border";
  EXPECT_EQ(a->frame.bottom.style, LineStyle::Dash);
  EXPECT_EQ(cellWith(sheet, "B")->frame.sides, 8u);
  // Cells come ordered by row, then column.
  for (std::size_t i = 1; i < sheet.cells.size(); ++i)
    EXPECT_TRUE(sheet.cells[i - 1].row < sheet.cells[i].row ||
                (sheet.cells[i - 1].row == sheet.cells[i].row && sheet.cells[i - 1].column < sheet.cells[i].column));

  const LayoutGrid perPage = buildLayoutGrid(test::OrdersReport::get().prepared(), 1, 0, true);
  ASSERT_EQ(perPage.sheets.size(), 2u);
  EXPECT_EQ(perPage.sheets[1].firstPage, 1);
  EXPECT_EQ(buildLayoutGrid(test::OrdersReport::get().prepared(), 1, 0, false).sheets[0].pageStartRows.size(), 1u);
}

TEST(CsvExport, FieldsQuotedAsSpreadsheetsReadThem) {
  const PreparedReport r = onePage({
      text({0, 0, 100, 20}, "plain"), text({100, 0, 100, 20}, "a;b"), text({200, 0, 100, 20}, "say \"hi\""),
      text({0, 40, 100, 20}, " padded"), text({100, 40, 100, 20}, "1,5"),
  });
  const struct {
    const char* separator;
    std::string expected;
  } cases[] = {
      {nullptr, "\xEF\xBB\xBFplain;\"a;b\";\"say \"\"hi\"\"\"\r\n\" padded\";1,5\r\n"},
      {",", "\xEF\xBB\xBFplain,a;b,\"say \"\"hi\"\"\"\r\n\" padded\",\"1,5\"\r\n"},
      {"tab", "\xEF\xBB\xBFplain\ta;b\t\"say \"\"hi\"\"\"\r\n\" padded\"\t1,5\r\n"},
      {"\"", "\xEF\xBB\xBFplain;\"a;b\";\"say \"\"hi\"\"\"\r\n\" padded\";1,5\r\n"},  // a quote would break the file
  };
  for (const auto& c : cases) {
    ExportOptions options;
    if (c.separator) options.parameters["separator"] = c.separator;
    std::ostringstream out;
    findFormat("CSV")->write(r, out, options);
    EXPECT_EQ(out.str(), c.expected) << (c.separator ? c.separator : "default");
  }
}

TEST(TextExport, LinesOnACharacterGridPagesByFormFeed) {
  std::ostringstream out;
  exportText(test::OrdersReport::get().prepared(), out);
  const std::string text = out.str();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\f'), 1);
  std::istringstream lines(text);
  std::string line;
  std::size_t amountEnd = 0;
  int amounts = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Order lines: a date, an item and a right-aligned amount, which all end in one column.
    if (line.find(".03.2026") == std::string::npos || line.find("Итого") != std::string::npos) continue;
    const std::size_t end = utf16Length(line);  // in characters
    if (amountEnd == 0) amountEnd = end;
    EXPECT_EQ(end, amountEnd) << line;
    ++amounts;
  }
  EXPECT_EQ(amounts, 80);
  EXPECT_NE(text.find("Страница 2 из 2"), std::string::npos);
}

TEST(Formats, EveryFormatByNameInAnyCaseWritesTheReport) {
  const PreparedReport& report = test::OrdersReport::get().prepared();
  const std::string names = formatNames();
  for (const char* name : {"html", "pdf", "xlsx", "xls", "xml", "ods", "odt", "rtf", "txt", "csv", "jpg", "bmp", "gif",
                           "tiff", "png", "prepared"}) {
    SCOPED_TRACE(name);
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Format* format = findFormat(upper);
    ASSERT_TRUE(format);
    EXPECT_NE(names.find(name), std::string::npos);
    std::ostringstream out;
    ExportOptions options;
    options.firstPage = options.lastPage = 2;
    format->write(report, out, options);
    EXPECT_GT(out.str().size(), 100u);
    // An empty report writes an empty document or says why it cannot.
    std::ostringstream empty;
    try {
      format->write(PreparedReport{}, empty, {});
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(findFormat("xls")->extension, "xlsx") << "the XLSX workbook is offered under its own extension";
  EXPECT_EQ(findFormat("docx"), nullptr);
}

}  // namespace
}  // namespace ostrel::exports
