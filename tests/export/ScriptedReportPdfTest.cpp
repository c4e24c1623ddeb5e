// A template whose script hides lines and keeps a total, built by the engine and read back
// from its PDF by poppler: what the script decided is what the document says.
#include "ExportFixture.h"
#include "engine/Report.h"
#include "export/PdfExporter.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace ostrel::exports {
namespace {

std::unique_ptr<MemTable> invoiceRows() {
  auto t = std::make_unique<MemTable>();
  t->addField("ITEM", FieldType::Text);
  t->addField("QTY", FieldType::Number);
  t->addField("PRICE", FieldType::Number);
  t->addField("DISCOUNT", FieldType::Number);
  t->addField("DUE", FieldType::DateTime);
  t->open();
  const struct {
    const char* item;
    double qty, price, discount;
    int month;
  } rows[] = {{"Paper", 2, 10, 0, 2}, {"Ink", 1, 30, 5, 3}, {"Pens", 3, 2.5, 0, 1}};
  for (const auto& r : rows) {
    t->append();
    t->setValue(0, std::string(r.item));
    t->setValue(1, r.qty);
    t->setValue(2, r.price);
    t->setValue(3, r.discount);
    t->setValue(4, encodeDateTime({2024, r.month, 10, 0, 0, 0, 0}).value());
    t->post();
  }
  return t;
}

TEST(ScriptedReportPdf, WhatTheScriptDecidedIsInTheDocument) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  engine::Report report;
  std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/script-invoice.fr3", std::ios::binary);
  report.LoadFromStream(in);
  auto rows = invoiceRows();
  report.addDataSource("fDataSet", rows.get());
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();

  const auto file = std::filesystem::temp_directory_path() / ("ostrel-script-" + std::to_string(::getpid()) + ".pdf");
  {
    std::ofstream out(file, std::ios::binary);
    exportPdf(report.prepared(), out);
  }
  const std::string text = ostrel::test::runCommand("pdftotext -layout " + test::quoted(file) + " -");
  std::filesystem::remove(file);
  EXPECT_NE(text.find("discount -5.00"), std::string::npos) << text;
  EXPECT_EQ(text.find("discount -0.00"), std::string::npos) << "lines without a discount are hidden:\n" << text;
  EXPECT_NE(text.find("Total 52.50, overdue rows: 2"), std::string::npos) << text;
}

}  // namespace
}  // namespace ostrel::exports
