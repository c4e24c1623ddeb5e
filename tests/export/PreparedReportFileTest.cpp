// The prepared-report file: exported again without the report it came from, it must give the
// same document; damaged files are refused.
#include "ExportFixture.h"
#include "export/Formats.h"
#include "export/PdfExporter.h"
#include "export/PreparedReportFile.h"
#include "support/DataFolder.h"
#include "support/Gzip.h"

#include <gtest/gtest.h>
#include <cairo.h>

#include <limits>
#include <sstream>

namespace ostrel::exports {
namespace {

using namespace engine;
namespace fs = std::filesystem;

// Writes the report to a PDF file and returns the text pdftotext lays out from it. The inner block
// closes the stream, so the PDF is complete on disk before the tool reads it.
std::string pdfText(const PreparedReport& report, const fs::path& file) {
  {
    std::ofstream out(file, std::ios::binary);
    exportPdf(report, out);
  }
  // With -layout, words keep their columns. A piece that moved would therefore change the text,
  // not just a piece that went missing.
  return ostrel::test::runCommand("pdftotext -layout " + test::quoted(file) + " -");
}

// Saves through the "prepared" format entry with empty options and loads the result back. The PDF
// of the loaded copy must read exactly like the PDF of the original.
TEST(PreparedReportFile, RoundTripGivesTheSamePdfText) {
  ostrel::test::DataFolder folder("ostrel-prepared");
  const PreparedReport& original = test::OrdersReport::get().prepared();
  std::stringstream file;
  findFormat("prepared")->write(original, file, {});
  // A stringstream keeps separate read and write positions, and reading starts at 0, so no seek is
  // needed between saving and loading.
  const PreparedReport loaded = loadPreparedReport(file);
  ASSERT_EQ(loaded.pages.size(), original.pages.size());
  const std::string before = pdfText(original, folder.path() / "before.pdf");
  // Guards the comparison: it makes sure the text holds the last page's footer, so two empty or
  // partly empty texts cannot pass as equal.
  EXPECT_NE(before.find("Страница 2 из 2"), std::string::npos);
  EXPECT_EQ(pdfText(loaded, folder.path() / "after.pdf"), before);
}

// Builds one page holding every item kind, with values that a careless writer would lose. These
// include XML-special characters in the title, fractions with no short decimal form, a control
// character, an empty second page, and two pictures that share one payload.
TEST(PreparedReportFile, EveryItemKindAndValueSurvives) {
  PreparedReport r;
  r.title = "Отчёт <№1> & \"копия\"";
  auto logo = std::make_shared<ImageData>(ImageData{ImageFormat::Png, test::pngBytes(3, 2)});
  PreparedPage page{595.3, 841.9, {}};
  PreparedText t;
  // 300.0 / 7 has no exact short decimal form, so the check on it passes only if widths are
  // written with full double precision.
  t.rect = {10.125, 20.5, 300.0 / 7, 18};
  t.restyle().font = {"Times New Roman", 11.5, true, true, true, true, Color{10, 20, 30, 255}};
  t.restyle().hAlign = HAlign::Block;
  t.restyle().vAlign = VAlign::Bottom;
  // The trailing \x01 is a character XML 1.0 cannot carry. The first line must come back without
  // it, while its tab and CR-LF stay. The width 5.0 / 3 checks precision again.
  t.lines = {TextLine{"Табуляция\tи\r\nконец строки\x01", 1, 2, 3, 4, 5.0 / 3}, TextLine{"  два пробела", 0, 0, 0, 0, 0}};
  t.restyle().fill = Color{1, 2, 3, 4};
  t.restyle().frame = {5, {2, {255, 0, 0, 255}, LineStyle::Dash}, {}, {3, {}, LineStyle::Double}, {}};
  t.restyle().rotation = 90;
  t.url = "https://example.invalid/?a=1&b=2";
  t.restyle().name = "Memo1";
  t.restyle().clipped = false;
  t.valueKind = ValueKind::DateTime;
  t.value = 46082.5;
  // After the round trip, the format is compared by its text, not by its parsed form.
  t.restyle().valueFormat = parseValueFormat("ddd.mm.yyyy hh:nn");
  page.items.push_back(t);
  // A box with no fill must come back with no fill, not with a default colour.
  page.items.push_back(PreparedBox{{}, {1, 2, 3, 4}});
  page.items.push_back(PreparedLine{1, 2, 3, 4, {0.5, {9, 9, 9, 255}, LineStyle::DashDotDot}, true, false});
  // An all-zero fill is given here, and after loading it must report isNone rather than vanish.
  page.items.push_back(PreparedShape{{5, 6, 7, 8}, ShapeKind::Diamond, Color{0, 0, 0, 0}, {}, 4});
  // Both pictures point to the same logo object. The file must keep that link, so one payload is
  // loaded for both.
  page.items.push_back(PreparedImage{{}, {0, 0, 40, 20}, {5, 0, 30, 20}, logo});
  page.items.push_back(PreparedImage{{}, {0, 40, 40, 20}, {5, 40, 30, 20}, logo});
  // An empty page is kept as well, to show that a page without items still survives with its size.
  r.pages = {page, PreparedPage{100, 200, {}}};

  std::stringstream file;
  savePreparedReport(r, file);
  const PreparedReport back = loadPreparedReport(file);
  EXPECT_EQ(back.title, r.title);
  ASSERT_EQ(back.pages.size(), 2u);
  ASSERT_EQ(back.pages[0].items.size(), page.items.size());
  const auto& bt = std::get<PreparedText>(back.pages[0].items[0]);
  // Compares with exact equality, so a value rounded to a few decimals would fail even when it
  // looks the same.
  EXPECT_EQ(bt.rect.w, t.rect.w) << "positions are exact, not rounded";
  EXPECT_EQ(bt.style().font, t.style().font);
  EXPECT_EQ(bt.style().hAlign, t.style().hAlign);
  EXPECT_EQ(bt.style().vAlign, t.style().vAlign);
  ASSERT_EQ(bt.lines.size(), 2u);
  // Tab and line ends survive; a control character XML 1.0 cannot carry is left out, so the
  // file stays well-formed.
  EXPECT_EQ(bt.lines[0].text, "Табуляция\tи\r\nконец строки");
  EXPECT_EQ(bt.lines[0].width, t.lines[0].width);
  EXPECT_EQ(bt.lines[1].text, t.lines[1].text);
  EXPECT_EQ(bt.style().fill, t.style().fill);
  EXPECT_EQ(bt.style().frame.sides, 5u);
  EXPECT_EQ(bt.style().frame.left.style, LineStyle::Dash);
  EXPECT_EQ(bt.style().frame.left.color, t.style().frame.left.color);
  EXPECT_EQ(bt.style().frame.top.style, LineStyle::Double);
  EXPECT_EQ(bt.style().rotation, 90);
  EXPECT_EQ(bt.url, t.url);
  EXPECT_EQ(bt.style().name, "Memo1");
  EXPECT_FALSE(bt.style().clipped);
  EXPECT_EQ(bt.valueKind, ValueKind::DateTime);
  EXPECT_EQ(bt.value, t.value);
  ASSERT_TRUE(bt.style().valueFormat);
  EXPECT_EQ(bt.style().valueFormat->text, t.style().valueFormat->text);
  EXPECT_FALSE(std::get<PreparedBox>(back.pages[0].items[1]).style().fill.has_value());
  const auto& line = std::get<PreparedLine>(back.pages[0].items[2]);
  EXPECT_EQ(line.stroke.style, LineStyle::DashDotDot);
  EXPECT_TRUE(line.arrowStart);
  EXPECT_FALSE(line.arrowEnd);
  EXPECT_EQ(std::get<PreparedShape>(back.pages[0].items[3]).kind, ShapeKind::Diamond);
  EXPECT_TRUE(std::get<PreparedShape>(back.pages[0].items[3]).fill->isNone());
  const auto& i1 = std::get<PreparedImage>(back.pages[0].items[4]);
  const auto& i2 = std::get<PreparedImage>(back.pages[0].items[5]);
  ASSERT_TRUE(i1.data);
  EXPECT_EQ(i1.data->bytes, logo->bytes);
  // Compares pointers, not bytes: the loader must hand out one ImageData for both pictures.
  EXPECT_EQ(i1.data, i2.data) << "one image payload stays shared";
  EXPECT_EQ(i1.image.x, 5);
  EXPECT_EQ(back.pages[1].width, 100);
}

// The XML is written by hand, with each item spelling out its whole look. The loader must give
// identical looks one shared style, and give a look that differs (bold on the third text) its own.
TEST(PreparedReportFile, CopiesOfOneLookShareAStyleOnceLoaded) {
  // Every item carries its whole look, as files have always done.
  const std::string xml =
      "<preparedreport version=\"1\"><page w=\"100\" h=\"100\">"
      "<text x=\"0\" y=\"0\" w=\"50\" h=\"10\" font=\"DejaVu Sans\" size=\"7\" name=\"Cell\" sides=\"15\"><l>1</l></text>"
      "<text x=\"0\" y=\"10\" w=\"50\" h=\"10\" font=\"DejaVu Sans\" size=\"7\" name=\"Cell\" sides=\"15\"><l>2</l></text>"
      "<text x=\"0\" y=\"20\" w=\"50\" h=\"10\" font=\"DejaVu Sans\" size=\"7\" name=\"Cell\" sides=\"15\" bold=\"1\"><l>3</l></text>"
      "<box x=\"0\" y=\"0\" w=\"9\" h=\"9\" fill=\"ff0000ff\"/><box x=\"0\" y=\"9\" w=\"9\" h=\"9\" fill=\"ff0000ff\"/>"
      "</page></preparedreport>";
  // The loader reads only gzip-compressed XML, which is why the "not compressed" case below must
  // fail.
  std::istringstream in(ostrel::test::gzipped(xml));
  const PreparedReport r = loadPreparedReport(in);
  ASSERT_EQ(r.pages.at(0).items.size(), 5u);
  const auto& items = r.pages[0].items;
  const auto& t1 = std::get<PreparedText>(items[0]);
  EXPECT_EQ(t1.style().frame.sides, 15u);
  EXPECT_EQ(t1.style().font.sizePt, 7);
  // styleRef equality means the same shared style, not just equal values.
  EXPECT_EQ(t1.styleRef(), std::get<PreparedText>(items[1]).styleRef());
  EXPECT_NE(t1.styleRef(), std::get<PreparedText>(items[2]).styleRef());
  EXPECT_TRUE(std::get<PreparedText>(items[2]).style().font.bold);
  EXPECT_EQ(std::get<PreparedBox>(items[3]).styleRef(), std::get<PreparedBox>(items[4]).styleRef());
  EXPECT_EQ(std::get<PreparedBox>(items[3]).style().fill, Color::rgb(255, 0, 0));
}

TEST(PreparedReportFile, DamagedFilesAreRefused) {
  std::stringstream good;
  // A real saved file is used so that cutting it in half yields a truncated gzip stream rather
  // than made-up bytes.
  savePreparedReport(test::OrdersReport::get().prepared(), good);
  const std::string bytes = good.str();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not compressed", "<preparedreport version=\"1\"/>"},
      {"cut short", bytes.substr(0, bytes.size() / 2)},
      {"not XML", ostrel::test::gzipped("hello")},
      {"another root", ostrel::test::gzipped("<html/>")},
      {"another version", ostrel::test::gzipped("<preparedreport version=\"2\"/>")},
      {"bad number", ostrel::test::gzipped("<preparedreport version=\"1\"><page w=\"wide\" h=\"1\"/></preparedreport>")},
      {"bad enumeration", ostrel::test::gzipped("<preparedreport version=\"1\"><page w=\"1\" h=\"1\"><text halign=\"9\"/></page></preparedreport>")},
      {"unknown image", ostrel::test::gzipped("<preparedreport version=\"1\"><page w=\"1\" h=\"1\"><picture image=\"3\"/></page></preparedreport>")},
      // Numbers no writer of ours makes; a cast of them would be undefined.
      {"infinite size", ostrel::test::gzipped("<preparedreport version=\"1\"><page w=\"inf\" h=\"1\"/></preparedreport>")},
      {"not a number", ostrel::test::gzipped("<preparedreport version=\"1\"><page w=\"1\" h=\"1\"><rule x1=\"nan\"/></page></preparedreport>")},
      {"sides out of range", ostrel::test::gzipped("<preparedreport version=\"1\"><page w=\"1\" h=\"1\"><text sides=\"1.5e13\"/></page></preparedreport>")},
      {"image id out of range", ostrel::test::gzipped("<preparedreport version=\"1\"><image id=\"1e300\" format=\"0\"></image></preparedreport>")},
  };
  // SCOPED_TRACE names the failing case. Every case must raise PreparedFileError itself, not some
  // other exception and not a crash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.bytes);
    EXPECT_THROW(loadPreparedReport(in), PreparedFileError);
  }
}

// A text value of minus infinity must be written and read back. The refused "infinite size" case
// shows that infinity is accepted only where a value, not a size, is stored.
TEST(PreparedReportFile, AnOverflowedValueReadsBack) {
  // A report's arithmetic may overflow to infinity; its cached file must still load.
  PreparedReport r;
  PreparedText t;
  t.valueKind = ValueKind::Number;
  t.value = -std::numeric_limits<double>::infinity();
  r.pages.push_back(PreparedPage{100, 100, {t}});
  std::stringstream file;
  savePreparedReport(r, file);
  const PreparedReport back = loadPreparedReport(file);
  // EXPECT_EQ works on infinities because -inf equals -inf. A NaN value could not be checked this
  // way.
  EXPECT_EQ(std::get<PreparedText>(back.pages.at(0).items.at(0)).value, t.value);
}

}  // namespace
}  // namespace ostrel::exports
