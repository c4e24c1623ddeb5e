// Reports printed on a real IPP printer (ippeveprinter): what arrives is read back with
// poppler's tools and the job's attributes.
#include "print/ReportPrinter.h"

#include "support/Process.h"
#include "support/RequireTool.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>

namespace ostrel::print {
namespace {

using namespace std::chrono_literals;

#define REQUIRE_PRINTER_TOOLS()                                     \
  for (const char* tool : test::TestPrinter::kTools) OSTREL_REQUIRE_TOOL(tool); \
  OSTREL_REQUIRE_TOOL("pdfinfo");                                   \
  OSTREL_REQUIRE_TOOL("pdftotext")

// Pages that say "Page 1", "Page 2" ...
engine::PreparedReport numberedPages(int count) {
  engine::PreparedReport report;
  report.title = "Waybill";
  for (int p = 1; p <= count; ++p) {
    engine::PreparedPage page;
    page.width = 793.7;
    page.height = 1122.5;
    engine::PreparedText text;
    text.rect = {40, 40, 300, 20};
    text.lines.push_back(engine::TextLine{"Page " + std::to_string(p), 2, 1, 14, 17, 100});
    page.items.push_back(std::move(text));
    report.pages.push_back(std::move(page));
  }
  return report;
}

int pdfPages(const std::filesystem::path& pdf) {
  const std::string info = test::runCommand("pdfinfo '" + pdf.string() + "' 2>&1");
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) return -1;
  return std::stoi(m[1]);
}

// The page numbers the document shows, in its order.
std::vector<int> pageNumbers(const std::filesystem::path& pdf) {
  const std::string text = test::runCommand("pdftotext '" + pdf.string() + "' - 2>&1");
  std::vector<int> numbers;
  const std::regex page(R"(Page (\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), page); it != std::sregex_iterator(); ++it)
    numbers.push_back(std::stoi((*it)[1]));
  return numbers;
}

PrintOrder orderFor(const test::TestPrinter& printer) {
  PrintOrder order;
  order.uri = printer.uri();
  order.jobName = "1001";
  order.userName = "clerk";
  order.timeout = 30s;
  return order;
}

TEST(Print, JobArrivesWithItsAttributes) {
  REQUIRE_PRINTER_TOOLS();
  test::TestPrinter printer;
  PrintOrder order = orderFor(printer);
  order.copies = 3;
  order.collate = true;

  const PrintReceipt receipt = printReport(numberedPages(2), order);
  EXPECT_GT(receipt.job, 0);
  EXPECT_EQ(receipt.pages, 2);
  EXPECT_EQ(receipt.copies, 3);

  const test::TestPrinter::Job job = printer.waitForJob(receipt.job);
  EXPECT_EQ(pdfPages(job.document), 2);
  EXPECT_EQ(pageNumbers(job.document), (std::vector<int>{1, 2}));
  EXPECT_EQ(job.attributes.at("copies"), "3");
  EXPECT_EQ(job.attributes.at("multiple-document-handling"), "separate-documents-collated-copies");
  EXPECT_EQ(job.attributes.at("job-name"), "1001");
  EXPECT_EQ(job.attributes.at("job-originating-user-name"), "clerk");
  EXPECT_EQ(job.attributes.at("document-format-supplied"), "application/pdf");
}

TEST(Print, PageListAndReverseShapeTheDocument) {
  REQUIRE_PRINTER_TOOLS();
  struct Case {
    const char* pages;
    bool reverse;
    std::vector<int> printed;
  };
  const std::vector<Case> cases = {
      {"", true, {5, 4, 3, 2, 1}},
      {"2-3", false, {2, 3}},
      {"1-2,4", true, {4, 2, 1}},
      {"4-", false, {4, 5}},
  };
  test::TestPrinter printer;  // cannot deliver pages in reverse itself: the document is reordered
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pages) + (c.reverse ? " reversed" : ""));
    PrintOrder order = orderFor(printer);
    order.pages = *PageList::parse(c.pages);
    order.reverse = c.reverse;
    const PrintReceipt receipt = printReport(numberedPages(5), order);
    EXPECT_EQ(receipt.pages, static_cast<int>(c.printed.size()));
    const test::TestPrinter::Job job = printer.waitForJob(receipt.job);
    EXPECT_EQ(pdfPages(job.document), static_cast<int>(c.printed.size()));
    EXPECT_EQ(pageNumbers(job.document), c.printed);
    EXPECT_EQ(job.attributes.count("page-ranges"), 0u);  // the document holds just these pages
  }
}

// What the caller is told when the printer cannot take the job; every case ends in time.
TEST(Print, FailuresAreReadableAndNeverHang) {
  REQUIRE_PRINTER_TOOLS();
  struct Case {
    const char* name;
    std::function<std::string(std::unique_ptr<test::TestPrinter>&)> setUp;  // returns the URI
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no PDF", [](auto& p) { p = std::make_unique<test::TestPrinter>("image/pwg-raster"); return p->uri(); },
       "refused the job: client-error-attributes-or-values-not-supported"},
      {"down",
       [](auto& p) {
         p = std::make_unique<test::TestPrinter>();
         p->shutDown();
         return p->uri();
       },
       "cannot be reached"},
      {"silent",
       [](auto& p) {
         p = std::make_unique<test::TestPrinter>();
         p->freeze();
         return p->uri();
       },
       "did not answer in time"},
      {"not IPP", [](auto&) { return std::string("http://user:secret@localhost:1/printers/x"); },
       "not an ipp:// or ipps:// URI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<test::TestPrinter> printer;
    PrintOrder order;
    order.uri = c.setUp(printer);
    order.timeout = 500ms;  // the silent printer's wait; the others fail before it
    auto printing = std::async(std::launch::async, [&] {
      try {
        printReport(numberedPages(1), order);
        return std::string("printed");
      } catch (const PrintError& e) {
        return std::string(e.what());
      }
    });
    ASSERT_EQ(printing.wait_for(30s), std::future_status::ready) << "the print call hangs";
    const std::string reason = printing.get();
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace ostrel::print
