// Print requests through the server to a real IPP printer (ippeveprinter).
#include "server/ServerFixture.h"
#include "support/Process.h"
#include "support/RequireTool.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace ostrel::server::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool anyLineContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (contains(l, part)) return true;
  return false;
}

class PrintRequestTest : public ::testing::Test, public ServerFixture {
 protected:
  void SetUp() override {
    for (const char* tool : ostrel::test::TestPrinter::kTools) OSTREL_REQUIRE_TOOL(tool);
    OSTREL_REQUIRE_TOOL("pdftotext");
  }

  // Printing on: "lab" is the test printer (default), "office" an address where nothing listens.
  void startPrinting(const std::string& labUri, int maxReports = 8, int timeout = 30) {
    Settings s;
    s.maxReports = maxReports;
    s.extraConfig = "<print><enabled>1</enabled><default>lab</default><maxcopies>5</maxcopies><timeout>" +
                    std::to_string(timeout) + "</timeout><printers>" +
                    "<printer><name>lab</name><uri>" + labUri + "</uri></printer>" +
                    "<printer><name>office</name><uri>ipp://localhost:1/ipp/print</uri></printer>" +
                    "</printers></print>";
    start(s);
    ASSERT_TRUE(server->Active());
  }

  HttpResult getHtml(const std::string& target) {
    HttpClient client;
    client.limits.inactivity = kWait;
    HttpRequest request;
    request.url = url(target);
    request.headers = {"Accept: text/html,application/xhtml+xml"};
    return client.send(request);
  }
};

TEST_F(PrintRequestTest, PrintsOnTheDefaultPrinterAndAnswersWhatWasPrinted) {
  ostrel::test::TestPrinter printer;
  startPrinting(printer.uri());
  const HttpResult r = get("/?report=15&print=1&copies=2&collate=0&reportrun=SECRET-TOKEN&who=Quill");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  const boost::json::object answer = boost::json::parse(r.body).as_object();
  EXPECT_EQ(answer.at("printed"), true);
  EXPECT_EQ(answer.at("printer"), "lab");
  EXPECT_EQ(answer.at("pages"), 1);
  EXPECT_EQ(answer.at("copies"), 2);
  const int job = static_cast<int>(answer.at("job").as_int64());

  const ostrel::test::TestPrinter::Job printed = printer.waitForJob(job);
  EXPECT_TRUE(contains(ostrel::test::runCommand("pdftotext '" + printed.document.string() + "' -"), "Quill"));
  EXPECT_EQ(printed.attributes.at("copies"), "2");
  EXPECT_EQ(printed.attributes.at("multiple-document-handling"), "separate-documents-uncollated-copies");
  EXPECT_EQ(printed.attributes.at("job-name"), "15");

  const std::string note = "printer=lab job=" + std::to_string(job) + " pages=1 copies=2";
  EXPECT_TRUE(contains(readLogFile("access.log"), note));
  EXPECT_TRUE(anyLineContains(server->logLines(), "info: Report 15 printed: " + note));
  bool shown = false;  // in the log view
  for (const Event& e : events()) shown = shown || (e.what == "hook" && contains(e.detail, "printed: " + note));
  EXPECT_TRUE(shown);
  for (const std::string& line : server->logLines()) EXPECT_FALSE(contains(line, "SECRET-TOKEN")) << line;
  EXPECT_FALSE(contains(readLogFile("access.log"), "SECRET-TOKEN"));

  // A browser gets the same facts as a page; "prn" and a named printer work alike.
  const HttpResult page = getHtml("/?report=15&prn=1&printer=lab");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(contains(page.body, "<th>printer</th><td>lab</td>")) << page.body;
  EXPECT_TRUE(contains(page.body, "<th>printed</th><td>true</td>")) << page.body;

  const HttpResult posted = post("/", "report=15&print=1&pages=1&reverse=1");
  ASSERT_EQ(posted.status, 200) << posted.body;
  const int postedJob = static_cast<int>(boost::json::parse(posted.body).at("job").as_int64());
  EXPECT_EQ(printer.waitForJob(postedJob).attributes.at("copies"), "1");
}

TEST_F(PrintRequestTest, RefusesRequestsItMustNotPrint) {
  ostrel::test::TestPrinter printer;
  startPrinting(printer.uri());
  const struct {
    std::string query;
    int status;
    std::string text;
  } cases[] = {
      {"printer=basement", 400, "Unknown printer \"basement\". Printers: lab, office"},
      {"copies=6", 400, "At most 5 copies may be printed"},
      {"copies=99999999999999", 400, "At most 5 copies may be printed"},
      {"copies=0", 400, "Invalid number of copies \"0\""},
      {"copies=two", 400, "Invalid number of copies \"two\""},
      {"pages=3-1", 400, "Invalid page list \"3-1\""},
      {"pages=2-4", 400, "The page list selects no page of the report (1 page)"},  // a one-page report
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpResult r = get("/?report=15&print=1&" + c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(contains(r.body, c.text)) << r.body;
  }
  HttpClient client;
  client.limits.inactivity = kWait;
  HttpRequest head;
  head.method = "HEAD";
  head.url = url("/?report=15&print=1");
  EXPECT_EQ(client.send(head).status, 400);
  EXPECT_FALSE(anyLineContains(server->logLines(), "printed:"));  // nothing reached a printer
}

TEST_F(PrintRequestTest, DisabledPrintingIsForbidden) {
  start();  // no <print> settings: printing is off
  const HttpResult r = get("/?report=15&print=1");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "Printing is disabled on this server");
  EXPECT_EQ(count("report"), 0);  // refused before any work
  EXPECT_EQ(get("/?report=15&print=0").status, 200);  // print=0 is an ordinary request
}

TEST_F(PrintRequestTest, PrinterThatIsDownOrSilentGives502AndFreesTheSlot) {
  ostrel::test::TestPrinter printer;
  startPrinting(printer.uri(), /*maxReports=*/1, /*timeout=*/1);

  const HttpResult down = get("/?report=15&print=1&printer=office");
  ASSERT_EQ(down.status, 502) << down.body;
  const boost::json::object answer = boost::json::parse(down.body).as_object();
  EXPECT_EQ(answer.at("printed"), false);
  EXPECT_TRUE(contains(std::string(answer.at("error").as_string()), "cannot be reached")) << down.body;
  EXPECT_TRUE(anyLineContains(server->logLines(), "error: Report 15 not printed on office: "));

  printer.freeze();  // takes connections, never answers
  const HttpResult silent = getHtml("/?report=15&print=1");
  ASSERT_EQ(silent.status, 502) << silent.body;
  EXPECT_TRUE(contains(silent.body, "did not answer in time")) << silent.body;
  bool shown = false;  // in the log view
  for (const Event& e : events()) shown = shown || (e.what == "hook" && contains(e.detail, "not printed on lab"));
  EXPECT_TRUE(shown);

  // The one slot is free again.
  EXPECT_EQ(get("/?report=15").status, 200);
}

}  // namespace
}  // namespace ostrel::server::test
