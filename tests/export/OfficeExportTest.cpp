// Spreadsheets and documents read back by LibreOffice: the texts, the typed numbers and dates
// with their formats, and the totals must be those of the report.
#include "ExportFixture.h"
#include "export/Formats.h"
#include "export/LayoutGrid.h"
#include "support/DataFolder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace ostrel::exports {
namespace {

using namespace engine;
namespace fs = std::filesystem;
using test::OrdersReport;

class OfficeReadBack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ostrel::test::DataFolder("ostrel-office");
    const auto& orders = OrdersReport::get();
    auto write = [&](const char* format, const std::string& file) {
      const fs::path path = folder_->path() / file;
      std::ofstream out(path, std::ios::binary);
      findFormat(format)->write(orders.prepared(), out, {});
      return path;
    };
    test::libreOfficeConvert(folder_->path(),
                             {write("xlsx", "xlsx.xlsx"), write("XLS", "xls.xlsx"), write("xml", "xml.xml"), write("ods", "ods.ods")},
                             "csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,true");
    test::libreOfficeConvert(folder_->path(), {write("odt", "odt.odt"), write("rtf", "rtf.rtf")}, "txt:Text (encoded):UTF8");
  }
  static void TearDownTestSuite() { delete folder_; }

  static std::string converted(const std::string& name) { return test::readFile(folder_->path() / "converted" / name); }

  static ostrel::test::DataFolder* folder_;
};

ostrel::test::DataFolder* OfficeReadBack::folder_ = nullptr;

// The report's texts in reading order: page by page, top to bottom, left to right.
std::vector<std::string> readingOrder(const PreparedReport& report) {
  std::vector<std::string> out;
  for (const PreparedPage& page : report.pages) {
    std::vector<const PreparedText*> texts;
    for (const auto& item : page.items)
      if (const auto* t = std::get_if<PreparedText>(&item); t && !cellText(*t).empty()) texts.push_back(t);
    std::stable_sort(texts.begin(), texts.end(), [](auto* a, auto* b) {
      return std::abs(a->rect.y - b->rect.y) > 1 ? a->rect.y < b->rect.y : a->rect.x < b->rect.x;
    });
    for (const auto* t : texts) out.push_back(cellText(*t));
  }
  return out;
}

TEST_F(OfficeReadBack, SpreadsheetsKeepTextsTypedValuesFormatsAndTotals) {
  const auto& orders = OrdersReport::get();
  const std::regex date(R"(\d\d\.\d\d\.2026)"), amount(R"(\d{1,3}(,\d{3})*\.\d\d)");
  for (const std::string name : {"xlsx", "xls", "xml", "ods"}) {
    SCOPED_TRACE(name);
    const auto rows = test::parseCsv(converted(name + ".csv"));
    ASSERT_FALSE(rows.empty()) << "LibreOffice could not read the " << name << " file";
    std::vector<std::string> texts;
    int orderRows = 0;
    double total = 0;
    for (const auto& row : rows) {
      std::vector<std::string> cells;
      for (const auto& c : row)
        if (!c.empty()) cells.push_back(c);
      if (cells.empty()) continue;
      if (std::regex_match(cells[0], date)) {
        ASSERT_EQ(cells.size(), 3u);
        // A number shown with the locale's grouping proves a typed cell with "#,##0.00".
        EXPECT_TRUE(std::regex_match(cells[2], amount)) << cells[2];
        total += test::parseAmount(cells[2]);
        char day[16];
        std::snprintf(day, sizeof day, "%02d.03.2026", 1 + orderRows % 28);
        EXPECT_EQ(cells[0], day) << "a typed date keeps its dd.mm.yyyy format";
        ++orderRows;
        continue;
      }
      for (const auto& c : cells) texts.push_back(c);
    }
    EXPECT_EQ(orderRows, 80);
    EXPECT_NEAR(total, orders.total, 0.005);
    for (const char* expected : {"Заказы по регионам и клиентам", "Дата", "Товар", "Сумма", "Регион: Север", "Регион: Юг",
                                 "Клиент \"0\"", "Страница 1 из 2", "Страница 2 из 2"})
      EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("Итого по клиенту: ", 0) == 0; }), 8);
  }
}

TEST_F(OfficeReadBack, DocumentsHoldEveryTextInReadingOrder) {
  const std::vector<std::string> expected = readingOrder(OrdersReport::get().prepared());
  for (const std::string name : {"odt", "rtf"}) {
    SCOPED_TRACE(name);
    std::string text = converted(name + ".txt");
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) lines.push_back(line);
      start = end + 1;
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST(OfficePictures, PicturesAreEmbeddedWhereTheReportShowsThem) {
  ostrel::test::DataFolder folder("ostrel-pictures");
  PreparedReport report;
  PreparedPage page{793.7, 1122.5, {}};
  PreparedText caption;
  caption.rect = {40, 40, 200, 20};
  caption.lines.push_back(TextLine{"Логотип", 2, 1, 14, 17, 60});
  page.items.push_back(caption);
  auto logo = std::make_shared<ImageData>(ImageData{ImageFormat::Png, test::pngBytes(40, 20, true)});
  page.items.push_back(PreparedImage{{}, {40, 80, 80, 40}, {40, 80, 80, 40}, logo});
  report.pages = {page, page};
  std::vector<fs::path> files;
  for (const std::string format : {"xlsx", "ods", "odt", "rtf"}) {
    files.push_back(folder.path() / (format + "." + format));  // distinct names for the PDFs
    std::ofstream out(files.back(), std::ios::binary);
    findFormat(format)->write(report, out, {});
  }
  test::libreOfficeConvert(folder.path(), files, "pdf");
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    const fs::path pdf = folder.path() / "converted" / (f.stem().string() + ".pdf");
    const std::string list = ostrel::test::runCommand("pdfimages -list " + test::quoted(pdf) + " 2>&1");
    const auto images = std::count(list.begin(), list.end(), '\n') - 2;  // two heading lines
    EXPECT_GE(images, 2) << list;
    EXPECT_NE(ostrel::test::runCommand("pdftotext " + test::quoted(pdf) + " -").find("Логотип"), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrel::exports
