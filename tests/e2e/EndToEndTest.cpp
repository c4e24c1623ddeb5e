// The product as its users meet it: the demo backend and ostrel-server as processes, sample
// reports asked for over HTTP in HTML and PDF, checked by independent readers (pdftotext,
// headless Chromium), a delayed report after its push event, a bad token, a cached template,
// the backend going away, and an invoice printed on a real IPP printer.
#include "EndToEndFixture.h"

#include "backend/USession.h"
#include "platform/MainThread.h"
#include "support/RequireTool.h"
#include "support/TestPrinter.h"
#include "tasks/UEventListener.h"
#include "tasks/ULoginTask.h"
#include "tasks/UWebSocketClient.h"

#include <csignal>

namespace ostrel::e2e {

std::string Deployment::signIn() const {
  const auto guest = post("/authorize/register", {{"project", "demo"}});
  const std::string token(guest.at("token").as_string());
  const auto auth = post("/authorize/auth", {{"token", token}, {"login", "demo"},
                                             {"passhash", passwordHash("demo", kPassword)}, {"authtoken", 1}});
  EXPECT_EQ(auth.at("SymbCode"), "OK");
  return token;
}

namespace {

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    deployment_ = std::make_unique<Deployment>();
    userToken_ = deployment_->signIn();
  }
  static void TearDownTestSuite() { deployment_.reset(); }
  static Deployment& d() { return *deployment_; }
  static const std::string& user() { return userToken_; }

  static std::unique_ptr<Deployment> deployment_;
  static std::string userToken_;
};
std::unique_ptr<Deployment> EndToEnd::deployment_;
std::string EndToEnd::userToken_;

TEST_F(EndToEnd, SampleReportsInPdfShowTheirTextsAndTotals) {
  const std::string ordersTotal = money(d().sql(
      "SELECT printf('%.2f', SUM(a)) FROM (SELECT ROUND(SUM(l.quantity*l.price*(1-l.discount)),2) a FROM orders o "
      "JOIN order_lines l ON l.order_id=o.id WHERE o.order_date BETWEEN '2025-01-01' AND '2025-03-31' GROUP BY o.id)"));
  const std::string invoiceTotal = money(d().sql(
      "SELECT printf('%.2f', SUM(ROUND(quantity*price*(1-discount),2))) FROM order_lines WHERE order_id=1"));
  const std::string firstCustomer = d().sql("SELECT name FROM customers ORDER BY city, name LIMIT 1");
  struct Case {
    int id;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {1, {"Список клиентов", firstCustomer}},
      {2, {"Заказы по клиентам", "Итого за период: " + ordersTotal + " руб.", "Страница 1 из "}},
      {3, {"Счёт на оплату № 1", "на сумму " + invoiceTotal + " руб."}},
      {5, {"Журнал заказов"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("report " + std::to_string(c.id));
    const HttpResult pdf = get(d().serverUrl("report=" + std::to_string(c.id) + "&format=PDF&reportrun=" +
                                             d().prepare(user(), c.id)));
    ASSERT_EQ(pdf.status, 200) << pdf.body.substr(0, 300);
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    EXPECT_NE(pdf.header("Content-Disposition").find(std::to_string(c.id) + ".pdf"), std::string::npos);
    const std::string text = pdfText(pdf.body, d().root(), "report" + std::to_string(c.id));
    for (const std::string& expected : c.texts) EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 2000);
  }
  // The journal is landscape.
  const std::string info = test::runCommand("pdfinfo '" + (d().root() / "report5.pdf").string() + "'");
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+))")));
  EXPECT_GT(std::stod(size[1]), std::stod(size[2]));
}

TEST_F(EndToEnd, HtmlReportRendersInABrowser) {
  OSTREL_REQUIRE_TOOL("chromium");
  const HttpResult html = get(d().serverUrl("report=2&reportrun=" + d().prepare(user(), 2)));
  ASSERT_EQ(html.status, 200) << html.body.substr(0, 300);
  EXPECT_EQ(html.header("Content-Type").rfind("text/html", 0), 0u);
  const fs::path file = d().root() / "report2.html";
  std::ofstream(file, std::ios::binary) << html.body;
  // "timeout": a browser that hangs fails the test instead of holding it up.
  const std::string chromium = "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                               "--disable-component-update --disable-sync --no-first-run --user-data-dir='" +
                               (d().root() / "profile").string() + "' --virtual-time-budget=2000 ";
  const std::string text = test::runCommand(chromium + "--dump-dom 'file://" + file.string() + "' 2>/dev/null");
  EXPECT_NE(text.find("Заказы по клиентам"), std::string::npos);
  EXPECT_NE(text.find("Итого за период"), std::string::npos);
  const fs::path shot = d().root() / "report2.png";
  test::runCommand(chromium + "--window-size=900,1200 --screenshot='" + shot.string() + "' 'file://" + file.string() +
                   "' 2>/dev/null");
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 10000u);  // a page with text and frames, not a blank one
}

TEST_F(EndToEnd, DelayedReportIsServedAfterItsPushEvent) {
  EventLoop loop;
  loop.install();
  TSession session;
  session.address = d().backendAddress;
  session.token = user();
  bool ready = false;
  TEventListener listener;
  listener.OnMessage = [&](const std::string& type, const std::string&) { ready = ready || type == "REPORT_READY"; };
  {
    bool authorised = false;
    TEventListener auth;
    auth.OnMessage = [&](const std::string&, const std::string&) { authorised = true; };
    TWebSocketClient push(&session, d().pushPort);
    push.AddListener("e2e", "REPORT_READY", &listener);
    push.AddListener("e2e", "auth", &auth);
    push.Start();
    ASSERT_TRUE(loop.runUntil([&] { return authorised; }, std::chrono::seconds(20)));
    const auto started = d().post("/report/runDelayed", {{"token", user()}, {"report_id", 4}, {"YEAR", "2025"}});
    ASSERT_EQ(started.at("SymbCode"), "OK");
    ASSERT_TRUE(loop.runUntil([&] { return ready; }, std::chrono::seconds(30)));

    const std::string run(started.at("reportrun").as_string());
    const HttpResult pdf = get(d().serverUrl("report=4&format=pdf&delayed_rep=1&reportrun=" + run));
    ASSERT_EQ(pdf.status, 200) << pdf.body.substr(0, 300);
    const std::string text = pdfText(pdf.body, d().root(), "delayed");
    EXPECT_NE(text.find("Продажи по категориям"), std::string::npos) << text.substr(0, 1500);
  }
  MainThread::uninstall();
}

TEST_F(EndToEnd, BadTokenGetsAnErrorAnswerNotAnEmptyReport) {
  const HttpResult answer = get(d().serverUrl("report=2&reportrun=not-a-token"));
  EXPECT_GE(answer.status, 400);
  EXPECT_EQ(answer.body.find("Итого"), std::string::npos);
  EXPECT_NO_THROW(d().server->waitForLine("Error. Loading parameters"));
}

TEST_F(EndToEnd, SecondRequestUsesTheCachedTemplate) {
  const auto templateRequests = [] {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = d().backend->output().find("GET /template/5 ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_EQ(get(d().serverUrl("report=5&format=pdf&reportrun=" + d().prepare(user(), 5))).status, 200);
  // The backend's log line of the first download may still be on its way; the cache file is not.
  ASSERT_TRUE(fs::exists(d().root() / "data" / "Tavrin7" / "reports" / "5.fr3"));
  const auto before = fs::last_write_time(d().root() / "data" / "Tavrin7" / "reports" / "5.fr3");
  ASSERT_EQ(get(d().serverUrl("report=5&format=html&reportrun=" + d().prepare(user(), 5))).status, 200);
  EXPECT_EQ(fs::last_write_time(d().root() / "data" / "Tavrin7" / "reports" / "5.fr3"), before);
  d().backend->waitForLine("GET /template/5 ");
  EXPECT_LE(templateRequests(), 1u);
}

TEST(EndToEndFailures, BackendGoingAwayEndsRequestsWithAnErrorAndTheServerStaysUp) {
  Deployment d;
  const std::string token = d.signIn();
  const std::string run = d.prepare(token, 1);
  d.backend->signal(SIGKILL);
  d.backend->wait();
  const HttpResult answer = get(d.serverUrl("report=1&reportrun=" + run));
  EXPECT_GE(answer.status, 400);
  const HttpResult alive = get(d.serverUrl("getvariable=SERVER_NAME"));
  EXPECT_EQ(alive.status, 200);
}

TEST(EndToEndPrinting, InvoicePrintedThroughTheServer) {
  for (const char* tool : test::TestPrinter::kTools) OSTREL_REQUIRE_TOOL(tool);
  OSTREL_REQUIRE_TOOL("pdftotext");
  test::TestPrinter printer;
  Deployment d("<print><enabled>1</enabled><default>lab</default><printers><printer><name>lab</name><uri>" +
               printer.uri() + "</uri></printer></printers></print>");
  const std::string run = d.prepare(d.signIn(), 3);
  const HttpResult answer = get(d.serverUrl("report=3&print=1&copies=2&reportrun=" + run));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const boost::json::object facts = boost::json::parse(answer.body).as_object();
  EXPECT_EQ(facts.at("printed"), true);
  EXPECT_EQ(facts.at("copies"), 2);
  const int job = static_cast<int>(facts.at("job").as_int64());

  const test::TestPrinter::Job printed = printer.waitForJob(job);
  const std::string text = test::runCommand("pdftotext -layout '" + printed.document.string() + "' -");
  EXPECT_NE(text.find("Счёт на оплату № 1"), std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(printed.attributes.at("copies"), "2");
  EXPECT_EQ(printed.attributes.at("job-name"), "3");

  // The log view (the server's standard output) and the access log show the print, not the token.
  const std::string note = "printer=lab job=" + std::to_string(job) + " pages=";
  d.server->waitForLine("Report 3 printed: " + note);
  EXPECT_EQ(d.server->output().find(run), std::string::npos);
  const std::string access = slurp(d.root() / "config" / "logs" / "access.log");
  EXPECT_NE(access.find(note), std::string::npos) << access;
  EXPECT_EQ(access.find(run), std::string::npos) << access;
}

}  // namespace
}  // namespace ostrel::e2e
