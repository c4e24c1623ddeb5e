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
#include <variant>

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

// Rows in groups for late-texts.fr3: a total filled in at the end on the title and on every
// page's footer, over about eight pages.
struct LateTotals {
  MemTable data;
  LateTotals() {
    data.addField("GROUP", FieldType::Text, 50);
    data.addField("AMOUNT", FieldType::Number);
    data.open();
    for (int i = 0; i < 90; ++i) {
      data.append();
      data.setText(0, (i / 12 % 2 ? "Группа " : "Group ") + std::to_string(i / 12));
      data.setNumber(1, 10 + i * 1.25);
      data.post();
    }
  }
  void load(engine::Report& report) {
    std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/late-texts.fr3", std::ios::binary);
    report.LoadFromStream(in);
    report.addDataSource("fDataSet", &data);
  }
};

std::size_t waitingTexts(const engine::PreparedPage& page) {
  std::size_t count = 0;
  for (const engine::PreparedItem& item : page.items)
    if (const auto* text = std::get_if<engine::PreparedText>(&item); text && text->pending) ++count;
  return count;
}

// Page images pdftoppm made of two documents (files STEM-N.pgm) are the same, page for page.
void expectSamePageImages(const fs::path& folder, const std::string& wholeStem, const std::string& stem,
                          std::size_t pages) {
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(wholeStem + "-", 0) != 0 || !name.ends_with(".pgm")) continue;
    const fs::path ours = folder / (stem + name.substr(wholeStem.size()));
    EXPECT_EQ(test::readFile(ours), test::readFile(entry.path())) << name;
    ++compared;
  }
  EXPECT_EQ(compared, pages);
}

// Texts filled in at the report's end no longer hold their pages back: the pages are encoded
// while the build goes on, the texts drawn in once filled, and the document reads and looks
// exactly like the finished report's (the footer's text lies between framed neighbours, with a
// shape drawn over it; the title's second text is hidden by the value it is filled with), for
// pages copied or taken, and as PDF/A.
TEST(PdfStream, TextsFilledAtTheReportsEndAreDrawnInOnceFilled) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  OSTREL_REQUIRE_TOOL("pdftoppm");
  OSTREL_REQUIRE_TOOL("qpdf");
  LateTotals totals;
  engine::Report finished;
  totals.load(finished);
  ASSERT_TRUE(finished.PrepareReport()) << finished.lastError();
  const std::size_t pages = finished.prepared().pages.size();
  ASSERT_GE(pages, 5u);
  ostrel::test::DataFolder folder("ostrel-pdf-late");

  struct Mode {
    const char* name;
    bool take, pdfa;
  };
  for (const Mode mode : {Mode{"copied", false, false}, Mode{"taken", true, false}, Mode{"pdfa", true, true}}) {
    SCOPED_TRACE(mode.name);
    const bool take = mode.take;
    PdfOptions options;
    options.pdfa = mode.pdfa;
    const std::string wholeStem = std::string("whole-") + mode.name;
    const fs::path wholeFile = folder.path() / (wholeStem + ".pdf");
    {
      std::ofstream out(wholeFile, std::ios::binary);
      exportPdf(finished.prepared(), out, options);
    }
    const std::string wholeText = runCommand("pdftotext -layout " + test::quoted(wholeFile) + " -");
    ASSERT_NE(wholeText.find("of " + std::to_string(pages)), std::string::npos) << wholeText;
    runCommand("pdftoppm -r 200 -gray " + test::quoted(wholeFile) + " " + test::quoted(folder.path() / wholeStem));

    engine::Report report;
    totals.load(report);
    const std::string stem = mode.name;
    const fs::path file = folder.path() / (stem + ".pdf");
    std::ofstream out(file, std::ios::binary);
    std::unique_ptr<PageStream> stream = streamPdf(out, options);
    engine::PagesFinished hook = stream->hook(take);
    ASSERT_TRUE(hook.lateTexts);
    // Of the pages told final before the build's last page: the texts still waiting on them.
    std::size_t toldBeforeTheEnd = 0, waitingWhenTold = 0, hiddenLaterHadText = 0;
    ASSERT_TRUE(report.PrepareReport({[&](engine::PreparedReport& r, std::size_t count) {
                                        if (count < pages) {
                                          for (std::size_t p = toldBeforeTheEnd; p < count; ++p) {
                                            waitingWhenTold += waitingTexts(r.pages[p]);
                                            for (const engine::PreparedItem& item : r.pages[p].items)
                                              if (const auto* t = std::get_if<engine::PreparedText>(&item);
                                                  t && t->pending && t->style().name == "Hidden" && !t->lines.empty())
                                                ++hiddenLaterHadText;
                                          }
                                          toldBeforeTheEnd = count;
                                        }
                                        hook(r, count);
                                      },
                                      hook.lateTexts}))
        << report.lastError();
    stream->finish(report.prepared());
    out.close();
    // Most pages went to the encoders before the build ended, each with its footer's text
    // (and the title's two) still waiting.
    EXPECT_GE(toldBeforeTheEnd, pages - 2);
    EXPECT_EQ(waitingWhenTold, toldBeforeTheEnd + 2);
    EXPECT_EQ(hiddenLaterHadText, 1u);
    for (std::size_t p = 0; p < pages; ++p) EXPECT_EQ(waitingTexts(report.prepared().pages[p]), 0u) << "page " << p;

    const std::string check = runCommand("qpdf --check " + test::quoted(file) + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    EXPECT_EQ(runCommand("pdftotext -layout " + test::quoted(file) + " -"), wholeText);
    runCommand("pdftoppm -r 200 -gray " + test::quoted(file) + " " + test::quoted(folder.path() / stem));
    expectSamePageImages(folder.path(), wholeStem, stem, pages);
  }
}

// A report that shows "Page N of M" in its footer builds once when its pages stream: the
// footers wait for the count while their pages are encoded, and are drawn in at the end.
TEST(PdfStream, APageCountReportBuildsOnceWhileItsPagesStream) {
  OSTREL_REQUIRE_TOOL("pdftotext");
  OSTREL_REQUIRE_TOOL("pdftoppm");
  ManyOrders orders;
  engine::Report finished;
  orders.load(finished);
  ASSERT_TRUE(finished.PrepareReport()) << finished.lastError();
  const std::size_t pages = finished.prepared().pages.size();
  ostrel::test::DataFolder folder("ostrel-pdf-count");
  const fs::path wholeFile = folder.path() / "whole.pdf";
  {
    std::ofstream out(wholeFile, std::ios::binary);
    exportPdf(finished.prepared(), out);
  }
  runCommand("pdftoppm -r 100 -gray " + test::quoted(wholeFile) + " " + test::quoted(folder.path() / "whole"));

  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken" : "copied");
    const std::string stem = take ? "taken" : "copied";
    const fs::path file = folder.path() / (stem + ".pdf");
    engine::Report report;
    orders.load(report);
    std::ofstream out(file, std::ios::binary);
    std::unique_ptr<PageStream> stream = streamPdf(out);
    engine::PagesFinished hook = stream->hook(take);
    std::size_t told = 0, waitingWhenTold = 0;
    ASSERT_TRUE(report.PrepareReport({[&](engine::PreparedReport& r, std::size_t count) {
                                        for (; told < count; ++told) waitingWhenTold += waitingTexts(r.pages[told]);
                                        hook(r, count);
                                      },
                                      hook.lateTexts}))
        << report.lastError();
    stream->finish(report.prepared());
    out.close();
    ASSERT_EQ(report.prepared().pages.size(), pages);
    // Each page but the last (told once the count was known) went with its footer waiting: no
    // counting pass had told the count first.
    EXPECT_EQ(waitingWhenTold, pages - 1);
    EXPECT_EQ(runCommand("pdftotext -layout " + test::quoted(file) + " -"),
              runCommand("pdftotext -layout " + test::quoted(wholeFile) + " -"));
    runCommand("pdftoppm -r 100 -gray " + test::quoted(file) + " " + test::quoted(folder.path() / stem));
    expectSamePageImages(folder.path(), "whole", stem, pages);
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
