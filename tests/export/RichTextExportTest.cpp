// A styled rich-text clause through the exporters: the PDF reads in order with its fonts
// embedded, and cell formats show the clause as one cell of plain text, also after a round
// through the prepared-report file. Scripts, tab stops, bordered paragraphs and a picture land
// on the PDF's page where a word processor puts them.
#include "ExportFixture.h"
#include "export/CsvExporter.h"
#include "export/OdsExporter.h"
#include "export/PdfExporter.h"
#include "export/PreparedReportFile.h"
#include "export/TextExporter.h"
#include "export/XlsxExporter.h"
#include "support/DataFolder.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

namespace ostrel::exports {
namespace {

namespace fs = std::filesystem;
using ostrel::test::runCommand;
using test::expectInOrder;

// Runs of blanks as one blank: justified words stand apart by more than one.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const char d = c == '\n' || c == '\r' ? ' ' : c;
    if (d == ' ' && !out.empty() && out.back() == ' ') continue;
    out += d;
  }
  return out;
}

TEST(RichTextExport, PdfReadsInOrderWithTheClausesFonts) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  OSTREL_REQUIRE_TOOL("pdffonts");
  test::ClauseReport clause;
  ostrel::test::DataFolder folder("ostrel-rich-pdf");
  const fs::path pdf = folder.path() / "clause.pdf";
  {
    std::ofstream out(pdf, std::ios::binary);
    exportPdf(clause.report.prepared(), out);
  }
  const std::string text = squeezed(runCommand("pdftotext -layout " + test::quoted(pdf) + " -"));
  expectInOrder(text, {"Contract C-7", "Clause 4. Payment", "The Buyer, Acme Ltd, shall pay the price within ten days",
                       "invoice date; late payment bears a penalty of 0.1% per day.",
                       "Payments are made in euros to the account named", "in the invoice.", "Signed copies: two",
                       "Amount 1200", "Due 10 days", "End of contract C-7"});
  // Bold, italic and the serif paragraph each embed their own face.
  const std::string fonts = runCommand("pdffonts " + test::quoted(pdf));
  for (const char* face : {"LiberationSans-Bold", "LiberationSans-Italic", "LiberationSerif", "LiberationSans "})
    EXPECT_NE(fonts.find(face), std::string::npos) << face << " in:\n" << fonts;
}

// The clause is one cell: its lines in order, the pieces of a line joined as they read.
TEST(RichTextExport, CellFormatsShowTheClauseAsOneCell) {
  test::ClauseReport clause;
  const auto cells = [](const engine::PreparedReport& report) {
    std::ostringstream csv;
    exportCsv(report, csv);
    return test::parseCsv(csv.str());
  };
  const auto rows = cells(clause.report.prepared());
  std::vector<std::string> clauseCells;
  for (const auto& row : rows)
    for (const auto& field : row)
      if (field.find("Clause 4") != std::string::npos || field == "Acme" || field == "Ltd" || field == "Amount")
        clauseCells.push_back(field);
  ASSERT_EQ(clauseCells.size(), 1u);
  const std::string& shown = clauseCells[0];
  EXPECT_EQ(shown.substr(0, shown.find("invoice")),
            "Clause 4. Payment\nThe Buyer, Acme Ltd, shall pay the price within ten days of the\n")
      << shown;
  expectInOrder(shown, {"\nPayments are made in euros to the account named", "invoice.\nSigned copies: two\n",
                        "Amount 1200\nDue 10 days"});

  // A prepared-report file keeps which pieces continue a text.
  std::stringstream file;
  savePreparedReport(clause.report.prepared(), file);
  EXPECT_EQ(cells(loadPreparedReport(file)), rows);
}

// Plain text sets pieces on a character grid: the pieces of a line never run into each other.
TEST(RichTextExport, PlainTextKeepsTheWordsOfALineApart) {
  test::ClauseReport clause;
  std::ostringstream text;
  exportText(clause.report.prepared(), text);
  expectInOrder(squeezed(text.str()), {"The Buyer, Acme Ltd, shall pay the price within ten days of the",
                                       "invoice date; late payment bears a penalty of 0.1% per day.",
                                       "Payments are made in euros to the account named in the invoice."});
}

struct PdfWord {
  std::string text;
  double left, top, right, bottom;  // points from the page's top left corner
};

std::vector<PdfWord> pdfWords(const fs::path& pdf) {
  const std::string html = runCommand("pdftotext -bbox " + test::quoted(pdf) + " -");
  const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<PdfWord> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
    out.push_back(PdfWord{(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  return out;
}

// The `n`th word (from 0) that reads `text`.
const PdfWord& wordOf(const std::vector<PdfWord>& words, const std::string& text, int n = 0) {
  for (const PdfWord& w : words)
    if (w.text == text && n-- == 0) return w;
  std::string all;
  for (const PdfWord& w : words) all += " " + w.text;
  throw std::runtime_error("no word " + text + " among" + all);
}

TEST(RichTextExport, ScriptsTabsBordersAndPicturesSitWhereTheDocumentPutsThem) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  OSTREL_REQUIRE_TOOL("pdftoppm");
  engine::Report report;
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/rich-features.fr3", std::ios::binary);
  report.LoadFromStream(in);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  const std::vector<std::string> log = report.log().lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Rich text Features: a picture in EMF format is not drawn"), log.end())
      << testing::PrintToString(log);

  ostrel::test::DataFolder folder("ostrel-rich-features");
  const fs::path pdf = folder.path() / "features.pdf";
  {
    std::ofstream out(pdf, std::ios::binary);
    exportPdf(report.prepared(), out);
  }
  const std::vector<PdfWord> words = pdfWords(pdf);
  ASSERT_FALSE(words.empty());
  // "m²": the 2 is smaller and its box ends above the m's; "H₂O": below the H's.
  const PdfWord& m = wordOf(words, "m");
  const PdfWord& squared = wordOf(words, "2");
  const PdfWord& water = wordOf(words, "2", 1);
  EXPECT_LT(squared.bottom, m.bottom - 2);
  EXPECT_LT(squared.bottom - squared.top, 0.8 * (m.bottom - m.top));
  EXPECT_LT(wordOf(words, "up").bottom, wordOf(words, "raised").bottom - 2);
  EXPECT_GT(wordOf(words, "down").bottom, wordOf(words, "raised").bottom + 2);
  EXPECT_GT(water.bottom, m.bottom + 1);  // the subscript reaches below the line's baseline
  // Right-aligned amounts end at their stop, 250 pt from the text's left edge (the object's
  // left plus its 2 px gap, from the 10 mm margin); the decimal stop lines up the point.
  const double textLeft = 10 / 25.4 * 72 + 1.5;
  EXPECT_NEAR(wordOf(words, "1,200.00").right, textLeft + 250, 1);
  EXPECT_NEAR(wordOf(words, "240.00").right, textLeft + 250, 1);
  const PdfWord& rate = wordOf(words, "12.5");
  EXPECT_NEAR(rate.left, textLeft + 125 - 2 * 6.67, 1);  // "12" in 12 pt Arial before the point
  EXPECT_NEAR((wordOf(words, "centre").left + wordOf(words, "centre").right) / 2, textLeft + 300, 1);

  // On the page image (1 px per point): the leader's dots between "Subtotal" and its amount,
  // the box's blue lines around the note, the red picture between "Logo" and "inline.".
  runCommand("pdftoppm -r 72 -f 1 -l 1 " + test::quoted(pdf) + " " + test::quoted(folder.path() / "page"));
  std::ifstream ppm(folder.path() / "page-1.ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, depth = 0;
  ppm >> magic >> width >> height >> depth;
  ppm.get();
  ASSERT_EQ(magic, "P6");
  std::string pixels(static_cast<std::size_t>(width) * height * 3, '\0');
  ppm.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  const auto count = [&](double x1, double y1, double x2, double y2, auto&& match) {
    int n = 0;
    for (int y = static_cast<int>(y1); y < static_cast<int>(y2); ++y)
      for (int x = static_cast<int>(x1); x < static_cast<int>(x2); ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(&pixels[(static_cast<std::size_t>(y) * width + x) * 3]);
        n += match(p[0], p[1], p[2]);
      }
    return n;
  };
  const auto dark = [](int r, int g, int b) { return r + g + b < 300; };
  const PdfWord& subtotal = wordOf(words, "Subtotal");
  EXPECT_GT(count(subtotal.right + 4, subtotal.top, wordOf(words, "1,200.00").left - 4, subtotal.bottom + 2, dark), 20);
  const PdfWord& boxed = wordOf(words, "Boxed");
  const auto blue = [](int r, int g, int b) { return b > 100 && r < 80 && g < 80; };
  EXPECT_GT(count(boxed.left - 12, boxed.top - 12, boxed.left - 1, wordOf(words, "Boxed", 1).bottom + 12, blue), 20);
  const PdfWord& logo = wordOf(words, "Logo");
  const auto red = [](int r, int g, int b) { return r > 200 && g < 60 && b < 60; };
  EXPECT_GT(count(logo.right, logo.bottom - 32, wordOf(words, "inline.").left, logo.bottom + 1, red), 60 * 30 / 2);
}

// The text styles of a flat OpenDocument file: for each automatic text style, whether it is bold
// and whether italic, and which style each span's text has.
struct SpanStyles {
  std::map<std::string, std::pair<bool, bool>> styles;  // name: bold, italic
  std::map<std::string, std::string> spans;            // text: style name
};

SpanStyles spanStyles(const std::string& xml) {
  SpanStyles out;
  const std::regex style(R"re(<style:style style:name="([^"]+)" style:family="text">\s*<style:text-properties([^>]*)>)re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), style); it != std::sregex_iterator(); ++it) {
    const std::string properties = (*it)[2];
    out.styles[(*it)[1]] = {properties.find("fo:font-weight=\"bold\"") != std::string::npos,
                            properties.find("fo:font-style=\"italic\"") != std::string::npos};
  }
  const std::regex span(R"re(<text:span text:style-name="([^"]+)">([^<]*)</text:span>)re");
  // A blank between justified words may fall in either span.
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), span); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[2];
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    out.spans[text] = (*it)[1];
  }
  return out;
}

// Spreadsheets that hold styled runs in one cell (XLSX, ODS) keep each piece's font: LibreOffice
// reads the clause's bold and italic words back as bold and italic spans of the one cell.
TEST(RichTextExport, SpreadsheetCellsKeepEachPiecesFont) {
  OSTREL_REQUIRE_TOOL("soffice");
  test::ClauseReport clause;
  ostrel::test::DataFolder folder("ostrel-rich-sheets");
  const fs::path xlsx = folder.path() / "clause-xlsx.xlsx", ods = folder.path() / "clause-ods.ods";
  {
    std::ofstream out(xlsx, std::ios::binary);
    exportXlsx(clause.report.prepared(), out);
  }
  {
    std::ofstream out(ods, std::ios::binary);
    exportOds(clause.report.prepared(), out);
  }
  test::libreOfficeConvert(folder.path(), {xlsx, ods}, "fods");
  for (const char* name : {"clause-xlsx", "clause-ods"}) {
    SCOPED_TRACE(name);
    const SpanStyles read = spanStyles(test::readFile(folder.path() / "converted" / (std::string(name) + ".fods")));
    const auto styleOf = [&](const std::string& text) -> std::pair<bool, bool> {
      const auto span = read.spans.find(text);
      if (span == read.spans.end()) {
        std::string all;
        for (const auto& [t, style] : read.spans) all += " [" + t + "]:" + style;
        ADD_FAILURE() << "no span reads \"" << text << "\" among" << all;
        return {false, false};
      }
      const auto style = read.styles.find(span->second);
      return style == read.styles.end() ? std::pair<bool, bool>() : style->second;
    };
    EXPECT_EQ(styleOf("ten days"), std::make_pair(true, false));
    EXPECT_EQ(styleOf("Acme Ltd"), std::make_pair(true, false));
    EXPECT_EQ(styleOf("invoice date"), std::make_pair(false, true));
    EXPECT_EQ(styleOf("Clause 4. Payment").first, true);
    EXPECT_EQ(styleOf("The Buyer,"), std::make_pair(false, false));
  }
}

}  // namespace
}  // namespace ostrel::exports
