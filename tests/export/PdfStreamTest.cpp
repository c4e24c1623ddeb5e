// The PDF written while the build goes on (streamPdf fed by the build's pagesFinished): the
// same document as exportPdf of the finished report, and a failure of its output stops the
// build.
#include "ExportFixture.h"
#include "export/PdfExporter.h"
#include "support/DataFolder.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <streambuf>

namespace ostrel::exports {
namespace {

using ostrel::test::runCommand;
namespace fs = std::filesystem;

// Orders of 60 customers over about fifteen pages, "Page N of M" in the footer.
struct ManyOrders {
  MemTable data;
  ManyOrders() {
    data.addField("REGION", FieldType::Text, 50);
    data.addField("CUSTOMER", FieldType::Text, 50);
    data.addField("ORDERED", FieldType::DateTime);
    data.addField("ITEM", FieldType::Text, 50);
    data.addField("AMOUNT", FieldType::Number);
    data.open();
    for (int i = 0; i < 600; ++i) {
      data.append();
      data.setText(0, i < 300 ? "Север" : "Юг");
      data.setText(1, "Клиент " + std::to_string(i / 10));
      data.setDateTime(2, encodeDateTime({2026, 3, 1 + i % 28, 0, 0, 0, 0}).value());
      data.setText(3, i % 2 ? "Бумага; А4" : "Ручка");
      data.setNumber(4, 1000 + i * 123.45);
      data.post();
    }
  }
  void load(engine::Report& report) {
    std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/groups-and-sums.fr3", std::ios::binary);
    report.LoadFromStream(in);
    report.addDataSource("fDataSet", &data);
  }
};

// The creation time and the file identifier made from it differ between any two documents.
std::string withoutTime(std::string pdf) {
  pdf = std::regex_replace(pdf, std::regex("/CreationDate\\([^)]*\\)"), "/CreationDate()");
  return std::regex_replace(pdf, std::regex("/ID\\[<[0-9A-Fa-f]*><[0-9A-Fa-f]*>\\]"), "/ID[]");
}

TEST(PdfStream, SameDocumentAsTheFinishedReportsExportWhetherPagesAreCopiedOrTaken) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  OSTREL_REQUIRE_TOOL("qpdf");
  ManyOrders orders;
  engine::Report finished;
  orders.load(finished);
  ASSERT_TRUE(finished.PrepareReport()) << finished.lastError();
  const std::size_t pages = finished.prepared().pages.size();
  ASSERT_GE(pages, 6u);
  std::ostringstream whole;
  exportPdf(finished.prepared(), whole);

  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken" : "copied");
    engine::Report report;
    orders.load(report);
    std::ostringstream streamed;
    std::unique_ptr<PageStream> stream = streamPdf(streamed);
    std::vector<std::size_t> madeWhenTold;  // pages the build had made at each call
    engine::PagesFinished hook = stream->hook(take);
    ASSERT_TRUE(report.PrepareReport([&](engine::PreparedReport& r, std::size_t count) {
      madeWhenTold.push_back(r.pages.size());
      hook(r, count);
    })) << report.lastError();
    stream->finish(report.prepared());
    ASSERT_EQ(report.prepared().pages.size(), pages);
    ASSERT_FALSE(madeWhenTold.empty());
    EXPECT_LT(madeWhenTold.front(), pages) << "encoding began while the build went on";
    EXPECT_EQ(withoutTime(streamed.str()), withoutTime(whole.str()));
    // Taken pages are held once, by the encoders until written; the report keeps their sizes.
    for (std::size_t i = 0; i < pages; ++i) {
      const engine::PreparedPage& page = report.prepared().pages[i];
      EXPECT_EQ(page.items.empty(), take) << "page " << i;
      EXPECT_EQ(page.width, finished.prepared().pages[i].width);
      EXPECT_EQ(page.height, finished.prepared().pages[i].height);
    }
    if (take) continue;

    ostrel::test::DataFolder folder("ostrel-pdf-stream");
    const fs::path file = folder.path() / "streamed.pdf";
    std::ofstream(file, std::ios::binary) << streamed.str();
    EXPECT_NE(runCommand("qpdf --check " + test::quoted(file) + " 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string text = runCommand("pdftotext -layout " + test::quoted(file) + " -");
    EXPECT_NE(text.find("Страница 1 из " + std::to_string(pages)), std::string::npos);
    EXPECT_NE(text.find("Страница " + std::to_string(pages) + " из " + std::to_string(pages)), std::string::npos);
  }
}

// Output that fails after its first bytes, as a client connection or a full disk would.
class FailingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (++written_ > 2000) throw std::runtime_error("the output failed");
    return c;
  }

 private:
  std::size_t written_ = 0;
};

TEST(PdfStream, AFailingOutputStopsTheBuild) {
  ManyOrders orders;
  std::size_t pages = 0;
  {
    engine::Report whole;
    orders.load(whole);
    ASSERT_TRUE(whole.PrepareReport());
    pages = whole.prepared().pages.size();
  }
  engine::Report report;
  orders.load(report);
  FailingBuffer buffer;
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit);
  std::unique_ptr<PageStream> stream = streamPdf(out);
  std::size_t told = 0;
  engine::PagesFinished hook = stream->hook();
  EXPECT_FALSE(report.PrepareReport([&](engine::PreparedReport& r, std::size_t count) {
    told = count;
    hook(r, count);
  }));
  EXPECT_TRUE(stream->failed());
  EXPECT_LT(told, pages) << "the build ended before its last page";
  EXPECT_THROW(stream->finish(report.prepared()), std::exception) << "a failed stream writes no more";
}

}  // namespace
}  // namespace ostrel::exports
