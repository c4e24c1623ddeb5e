// A styled rich-text clause through the exporters: the PDF reads in order with its fonts
// embedded, and cell formats show the clause as one cell of plain text, also after a round
// through the prepared-report file.
#include "ExportFixture.h"
#include "export/CsvExporter.h"
#include "export/PdfExporter.h"
#include "export/PreparedReportFile.h"
#include "export/TextExporter.h"
#include "support/DataFolder.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::exports {
namespace {

namespace fs = std::filesystem;
using ostrel::test::runCommand;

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

void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "\"" << part << "\" after offset " << at << " in:\n" << text;
    if (found != std::string::npos) at = found + part.size();
  }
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

}  // namespace
}  // namespace ostrel::exports
