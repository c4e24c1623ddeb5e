// A list printed by a subreport that runs over a page, read back from the PDF by pdftotext:
// each page has its own header and footer around its part of the list.
#include "ExportFixture.h"
#include "export/PdfExporter.h"
#include "support/DataFolder.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

namespace ostrel::exports {
namespace {

namespace fs = std::filesystem;
using ostrel::test::runCommand;
using test::expectInOrder;

std::string pageText(const fs::path& pdf, int page) {
  const std::string n = std::to_string(page);
  return runCommand("pdftotext -layout -f " + n + " -l " + n + " " + test::quoted(pdf) + " -");
}

TEST(SubreportPdf, ListRunsOverThePageBetweenItsHeaderAndFooter) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  MemTable lists, lines;
  lists.addField("NAME", FieldType::Text, 10);
  lists.open();
  for (const char* name : {"A", "B"}) {
    lists.append();
    lists.setText(0, name);
    lists.post();
  }
  lines.addField("LIST", FieldType::Text, 10);
  lines.addField("TEXT", FieldType::Text, 20);
  lines.open();
  const auto add = [&](const std::string& list, const std::string& text) {
    lines.append();
    lines.setText(0, list);
    lines.setText(1, text);
    lines.post();
  };
  for (int i = 1; i <= 30; ++i) add("A", "item a" + std::to_string(i));
  add("B", "item b1");

  engine::Report report;
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/subreport-pages.fr3", std::ios::binary);
  report.LoadFromStream(in);
  report.addDataSource("fDataSet", &lists);
  report.addDataSource("DSet_Lines", &lines);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  const std::size_t pages = report.prepared().pages.size();
  ASSERT_GE(pages, 2u);

  ostrel::test::DataFolder folder("ostrel-subreport-pdf");
  const fs::path pdf = folder.path() / "lists.pdf";
  {
    std::ofstream out(pdf, std::ios::binary);
    exportPdf(report.prepared(), out);
  }
  const std::string total = std::to_string(pages);
  const std::string first = pageText(pdf, 1);
  expectInOrder(first, {"Head p1", "List A", "1 item a1", "2 item a2", "Foot p1/" + total});
  EXPECT_EQ(first.find("Head p2"), std::string::npos);

  // Every line of list A once, each page between its header and footer, list B after A's count.
  std::string all;
  for (std::size_t p = 1; p <= pages; ++p) {
    const std::string text = pageText(pdf, static_cast<int>(p));
    const std::string n = std::to_string(p);
    expectInOrder(text, {"Head p" + n, "Foot p" + n + "/" + total});
    all += text;
  }
  std::vector<std::string> order;
  for (int i = 1; i <= 30; ++i) order.push_back(std::to_string(i) + " item a" + std::to_string(i) + "\n");
  for (const char* tail : {"30 lines", "List B", "1 item b1", "1 lines", "2 lists"}) order.push_back(tail);
  expectInOrder(all, order);
}

}  // namespace
}  // namespace ostrel::exports
