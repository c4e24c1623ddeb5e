#include "engine/FontNames.h"
#include "log/Comments.h"
#include "log/SecretMask.h"
#include "server/ServerFixture.h"
#include "support/MadeFont.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <future>

namespace ostrel::server::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool anyLineContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (contains(l, part)) return true;
  return false;
}

class ReportServerTest : public ::testing::Test, public ServerFixture {};

TEST_F(ReportServerTest, ReportRequestRaisesHookAndEventsInOrderOnTheirThreads) {
  start();
  ASSERT_TRUE(server->Active());
  const HttpResult r = get("/any/path?Report=15&reportrun=SECRET-TOKEN&who=%25D0%2598%25D0%25B2%25D0%25B0%25D0%25BD");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Content-Disposition"), "");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_TRUE(contains(r.body, "Hello"));
  EXPECT_TRUE(contains(r.body, "Иван"));  // the request's value reached the host and its table

  const std::vector<Event> events = this->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].what, "hook");
  EXPECT_EQ(events[0].detail, "HttpRequest: any/path?Report=15&reportrun=***&who=%D0%98%D0%B2%D0%B0%D0%BD");
  EXPECT_EQ(events[1].what, "variables");
  EXPECT_EQ(events[1].detail, "15");
  EXPECT_EQ(events[2].what, "report");
  EXPECT_EQ(events[3].what, "after");
  EXPECT_EQ(events[0].thread, events[1].thread);  // hook and get-variables: the connection's thread
  EXPECT_NE(events[1].thread, events[2].thread);  // get-report: a build thread
  EXPECT_EQ(events[2].thread, events[3].thread);  // after-build: the same build thread
  EXPECT_NE(events[2].thread, std::this_thread::get_id());

  // The token is never written in the clear.
  EXPECT_FALSE(anyLineContains(server->logLines(), "SECRET-TOKEN"));
  EXPECT_TRUE(anyLineContains(server->logLines(), "reportrun=***"));
  server->Close();
  EXPECT_FALSE(contains(readLogFile("access.log"), "SECRET-TOKEN"));
  EXPECT_TRUE(contains(readLogFile("access.log"), " 200 "));
}

TEST_F(ReportServerTest, RequestVariablesReachTheReportQuotedWithAuthNames) {
  start();
  struct Case {
    bool post;
    std::string target, body;
  } cases[] = {{false, "/?report=vars&GREETING=%25D0%259F%25D1%2580%25D0%25B8%25D0%25B2%25D0%25B5%25D1%2582", ""},
               {true, "/", "REPORT=vars&Greeting=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82&format=html"}};
  for (const Case& c : cases) {
    clearEvents();
    const HttpResult r = c.post ? post(c.target, c.body) : get(c.target);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(contains(r.body, "Привет||")) << r.body;  // AUTHLOGIN and AUTHGROUP are empty
    EXPECT_TRUE(contains(r.body, "|end"));
    EXPECT_EQ(count("hook"), 1);
    EXPECT_EQ(count("variables"), 1);
  }
}

TEST_F(ReportServerTest, FormatsAndTheirHeaders) {
  start();
  const HttpResult pdf = get("/?report=15&FORMAT=PDF&who=x");
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.header("Content-Disposition"), "attachment; filename=\"15.pdf\"");
  EXPECT_EQ(pdf.header("Content-Length"), std::to_string(pdf.body.size()));
  EXPECT_EQ(pdf.body.substr(0, 5), "%PDF-");

  clearEvents();
  const HttpResult unknown = get("/?report=15&format=docx");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_TRUE(contains(unknown.body, "Unknown format \"docx\". Formats: html, pdf")) << unknown.body;
  EXPECT_EQ(count("variables"), 0);  // refused before the host does any work

  const HttpResult range = get("/?report=15&pagerange=3-1");
  EXPECT_EQ(range.status, 400);
  EXPECT_TRUE(contains(range.body, "Invalid page range"));
}

TEST_F(ReportServerTest, FailedReportsAnswerErrorsNeverEmptyPages) {
  start();
  const struct {
    std::string report;
    int status;
    std::string text;
  } cases[] = {
      {"missing", 500, "У данного отчета (id: missing) отсутсвует или неверный шаблон! &lt;b&gt;"},
      {"silent", 500, "The report (id: silent) could not be prepared."},
      {"fail", 500, "The report has more than 0 pages"},
      {"throw", 500, "The report could not be prepared."},
      // The client's own fault, as get-variables found it: answered at once, never built.
      {"refused400", 400, "Mend the request &lt;b&gt;"},
      {"refused403", 403, "Mend the request &lt;b&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const HttpResult r = get("/?report=" + c.report);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(contains(r.body, c.text)) << r.body;
  }
  EXPECT_EQ(count("after"), 0);
  for (const Event& e : events()) EXPECT_FALSE(e.what == "report" && e.detail.starts_with("refused")) << e.detail;
  EXPECT_TRUE(anyLineContains(server->logLines(), "get-variables failed: backend exploded"));
  EXPECT_TRUE(anyLineContains(server->logLines(), "Report refused403 refused (403): Mend the request <b>"));
  EXPECT_EQ(get("/?report=15").status, 200);  // still serving, slots given back
}

TEST_F(ReportServerTest, ABuildPastItsMemoryBudgetStopsWithAClearErrorAndServingGoesOn) {
  start({.extraServer = "<reports><maxmemory>1048576</maxmemory></reports>"});
  const HttpResult big = get("/?report=rows");
  EXPECT_EQ(big.status, 500);
  EXPECT_TRUE(contains(big.body, "The report&#39;s pages need more than 1 MB of memory")) << big.body;
  EXPECT_TRUE(anyLineContains(server->logLines(), "build failed: The report's pages need more than 1 MB of memory"));
  EXPECT_EQ(get("/?report=15").status, 200);
}

TEST_F(ReportServerTest, AScriptThatRunsAwayAnswersItsErrorAndTheSlotServesOn) {
  start({.maxReports = 1});
  const HttpResult r = get("/?report=runaway");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(contains(r.body, "Script stopped after 100000 steps in TOnBeforePrint (line 4)")) << r.body;
  EXPECT_EQ(get("/?report=15").status, 200);  // the one slot, free again
  EXPECT_EQ(doneStates(), (std::vector<std::string>{"empty", "empty"}));
}

TEST_F(ReportServerTest, ASlotLetsGoOfItsReportOnceTheAnswerIsMade) {
  start({.maxReports = 1});
  EXPECT_EQ(get("/?report=15&format=pdf").status, 200);
  EXPECT_EQ(get("/?report=fail").status, 500);
  EXPECT_EQ(get("/?report=missing").status, 500);
  // Pages and template are gone when the host is told to let go of its data.
  EXPECT_EQ(doneStates(), (std::vector<std::string>{"empty", "empty", "empty"}));
}

TEST_F(ReportServerTest, CacheSkipsOnlyTheBuildAndCloseDropsIt) {
  start({.cache = true});
  const std::string target = "/?report=15&who=ann&reportrun=t1";
  const HttpResult first = get(target);
  ASSERT_EQ(first.status, 200);
  const HttpResult second = get(target);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(count("variables"), 2);  // both events run for every request
  EXPECT_EQ(count("report"), 2);
  EXPECT_EQ(count("after"), 1);  // one build
  EXPECT_TRUE(anyLineContains(server->logLines(), " cache "));

  const HttpResult pdf = get(target + "&format=pdf");  // the cached pages, exported again
  EXPECT_EQ(pdf.body.substr(0, 5), "%PDF-");
  EXPECT_EQ(count("after"), 1);
  EXPECT_EQ(get("/?report=15&who=ann&reportrun=t2").status, 200);  // another token: another build
  EXPECT_EQ(count("after"), 2);
  EXPECT_EQ(get("/?report=15&who=bob&reportrun=t1").status, 200);
  EXPECT_EQ(count("after"), 3);
  EXPECT_EQ(get("/?report=missing&who=ann&reportrun=t1").status, 500);  // no template: never from the cache

  const HttpResult metrics = get("/metrics");
  EXPECT_TRUE(contains(metrics.body, "ostrel_requests_total{status=\"200\",format=\"html\"} 4\n")) << metrics.body;
  EXPECT_TRUE(contains(metrics.body, "ostrel_requests_total{status=\"200\",format=\"pdf\"} 1\n"));
  EXPECT_TRUE(contains(metrics.body, "ostrel_requests_total{status=\"500\",format=\"html\"} 1\n"));
  EXPECT_TRUE(contains(metrics.body, "ostrel_cache_hits_total 2\n"));
  EXPECT_TRUE(contains(metrics.body, "ostrel_report_build_seconds_count 3\n"));
  EXPECT_TRUE(contains(metrics.body, "ostrel_slots_busy 0\n"));

  server->Close();
  server->Open();
  ASSERT_TRUE(server->Active());
  EXPECT_EQ(get(target).status, 200);
  EXPECT_EQ(count("after"), 4);
}

TEST_F(ReportServerTest, ASlotWithoutHandlerAnswersThatTheReportCouldNotBePrepared) {
  const struct {
    const char* name;
    SlotHandlerFactory factory;
  } cases[] = {
      {"no factory", {}},
      {"a factory that throws", []() -> std::unique_ptr<ReportSlotHandler> { throw std::runtime_error("no memory"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server = std::make_unique<ReportServer>(writeConfig({.maxReports = 1}), c.factory);
    server->SocketOpen = true;
    server->Open();
    ASSERT_TRUE(server->Active());
    for (int i = 0; i < 2; ++i) {  // the slot is given back
      const HttpResult r = get("/?report=15");
      EXPECT_EQ(r.status, 500);
      EXPECT_TRUE(contains(r.body, "The report (id: 15) could not be prepared.")) << r.body;
    }
    EXPECT_TRUE(anyLineContains(server->logLines(), "Report 15: no template after get-report"));
    server.reset();
  }
}

TEST_F(ReportServerTest, SlotLimitRefusesWhenNoSlotFreesInTime) {
  gate_ = std::make_shared<Gate>();
  start({.maxReports = 1, .waitTimeout = 0});
  auto blocked = std::async(std::launch::async, [this] { return get("/?report=block"); });
  gate_->waitForArrivals(1);

  const HttpResult refused = get("/?report=15");
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(contains(refused.body, "Maximum count of reports has been reached."));
  EXPECT_EQ(refused.header("Retry-After"), "1");
  EXPECT_EQ(get("/?getvariable=REPORTS_BUILDING").body, "1");
  EXPECT_EQ(get("/?getvariable=reports_max").body, "1");

  gate_->open();
  EXPECT_EQ(blocked.get().status, 200);
  EXPECT_EQ(get("/?report=15").status, 200);
  EXPECT_EQ(slotsMadeCount(), 1);  // the slot is reused
  EXPECT_EQ(count("variables"), 2);  // the refused request never reached the host
}

TEST_F(ReportServerTest, SlotWaitRunsOutIntoTheRefusal) {
  gate_ = std::make_shared<Gate>();
  start({.maxReports = 1, .waitTimeout = 1});
  auto blocked = std::async(std::launch::async, [this] { return get("/?report=block"); });
  gate_->waitForArrivals(1);
  const HttpResult refused = get("/?report=15");  // waits its second, then gives up
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(contains(refused.body, "Maximum count of reports has been reached."));
  EXPECT_EQ(get("/?getvariable=REPORTS_WAITING").body, "0");
  gate_->open();
  EXPECT_EQ(blocked.get().status, 200);
  EXPECT_EQ(get("/?report=15").status, 200);
}

TEST_F(ReportServerTest, WaitingRequestGetsTheSlotWhenItFrees) {
  gate_ = std::make_shared<Gate>();
  start({.maxReports = 1, .waitTimeout = 600});
  auto first = std::async(std::launch::async, [this] { return get("/?report=block"); });
  gate_->waitForArrivals(1);
  auto second = std::async(std::launch::async, [this] { return get("/?report=15&who=second"); });
  for (int i = 0; i < 100000 && get("/?getvariable=REPORTS_WAITING").body != "1"; ++i) std::this_thread::yield();
  ASSERT_EQ(get("/?getvariable=REPORTS_WAITING").body, "1");
  EXPECT_EQ(count("variables"), 1);  // the second has not started

  gate_->open();
  EXPECT_EQ(first.get().status, 200);
  const HttpResult r = second.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(contains(r.body, "second"));
  EXPECT_EQ(slotsMadeCount(), 1);
  EXPECT_EQ(get("/?getvariable=REPORTS_BUILDING").body, "0");  // the slot handed over once, given back once
}

TEST_F(ReportServerTest, UnlimitedSlotsBuildSideBySide) {
  gate_ = std::make_shared<Gate>();
  start({.maxReports = 0});
  auto a = std::async(std::launch::async, [this] { return get("/?report=block&n=1"); });
  auto b = std::async(std::launch::async, [this] { return get("/?report=block&n=2"); });
  gate_->waitForArrivals(2);  // both inside get-report at once
  EXPECT_EQ(get("/?getvariable=REPORTS_BUILDING").body, "2");
  gate_->open();
  EXPECT_EQ(a.get().status, 200);
  EXPECT_EQ(b.get().status, 200);
  EXPECT_EQ(slotsMadeCount(), 2);
}

TEST_F(ReportServerTest, ConcurrentRequestsEachGetTheirOwnReport) {
  start({.maxReports = 2, .cache = true});
  std::vector<std::future<std::vector<std::string>>> clients;
  for (int c = 0; c < 4; ++c) {
    clients.push_back(std::async(std::launch::async, [this, c] {
      std::vector<std::string> wrong;
      for (int i = 0; i < 12; ++i) {
        const std::string who = "client" + std::to_string(c) + "x" + std::to_string(i % 4);  // repeats hit the cache
        const HttpResult r = get("/?report=15&who=" + who + "&reportrun=token" + std::to_string(c));
        if (r.status != 200 || !contains(r.body, ">" + who + "<")) wrong.push_back(who);
      }
      return wrong;
    }));
  }
  for (auto& c : clients) EXPECT_EQ(c.get(), std::vector<std::string>{});
  EXPECT_EQ(count("after"), 16);  // four clients, four values each; the rest from the cache
  EXPECT_LE(slotsMadeCount(), 2);
}

TEST_F(ReportServerTest, StaticFilesStayInsideTheRootFolder) {
  const fs::path root = dir.path() / "htdocs";
  fs::create_directories(root / "css");
  std::ofstream(root / "index.html") << "<p>index</p>";
  std::ofstream(root / "css" / "site.css") << "p{}";
  std::ofstream(dir.path() / "secret.txt") << "secret";
  fs::create_symlink(dir.path() / "secret.txt", root / "link.txt");
  start();

  const struct {
    std::string target;
    int status;
    std::string type, body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<p>index</p>"},
      {"/css/site.css?v=2", 200, "text/css; charset=utf-8", "p{}"},
      {"/css/", 404, "", ""},
      {"/../secret.txt", 403, "", ""},
      {"/%2e%2e/secret.txt", 403, "", ""},
      {"/css/..%2f..%2fsecret.txt", 403, "", ""},
      {"/link.txt", 403, "", ""},
      {"/nothing.html", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RawClient client(server->port());
    client.send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto r = client.read();
    EXPECT_EQ(r.result_int(), c.status);
    if (c.status != 200) {
      EXPECT_FALSE(contains(r.body(), "secret"));
      continue;
    }
    EXPECT_EQ(r[boost::beast::http::field::content_type], c.type);
    EXPECT_EQ(r.body(), c.body);
  }
  EXPECT_EQ(count("variables"), 0);
  EXPECT_EQ(count("hook"), static_cast<int>(std::size(cases)));
}

TEST_F(ReportServerTest, ServerVariables) {
  start();
  VersionInfo info;
  std::string version;
  GetAppVersion(info, version);
  EXPECT_EQ(get("/?getvariable=SERVER_NAME").body, "Ostrel report server");
  EXPECT_EQ(get("/?GetVariable=server_version").body, version);
  EXPECT_EQ(get("/?getvariable=REPORTS_BUILDING").body, "0");
  EXPECT_EQ(get("/?getvariable=nonsense").status, 404);

  // A line end in the target cannot forge a log line.
  clearEvents();
  EXPECT_EQ(get("/x%0D%0Aaccess:%20forged").status, 404);
  EXPECT_EQ(events()[0].detail, "HttpRequest: x%0D%0Aaccess: forged");
  for (const std::string& line : server->logLines()) EXPECT_FALSE(line.starts_with("access: forged")) << line;
}

TEST_F(ReportServerTest, WireKeepAliveHeadHttp10AndBadRequests) {
  start();
  {
    RawClient client(server->port());
    client.send("GET /?report=15 HTTP/1.1\r\nHost: x\r\n\r\nGET /?report=15&format=pdf HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto html = client.read();
    EXPECT_EQ(html.result_int(), 200);
    EXPECT_TRUE(html.keep_alive());
    const auto pdf = client.read();  // the same connection
    EXPECT_EQ(pdf.result_int(), 200);
    client.send("HEAD /?report=15 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto head = client.read(true);
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[boost::beast::http::field::content_length], std::to_string(html.body().size()));
    EXPECT_TRUE(client.closedByServer());  // and no body bytes came
  }
  {
    RawClient client(server->port());
    client.send("GET /?report=15 HTTP/1.0\r\n\r\n");
    const auto r = client.read();
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.version(), 10);
    EXPECT_TRUE(client.closedByServer());
  }
  {
    RawClient client(server->port());
    const std::string body = "report=15&who=" + std::string(2000, 'w');
    client.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.read(true).result_int(), 100);  // asked to go on before the body is sent
    client.send(body);
    EXPECT_EQ(client.read().result_int(), 200);
  }
  const struct {
    std::string bytes;
    int status;
  } bad[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"PUT /?report=15 HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", 413},
      {"POST /?report=15 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1E8480\r\nabc", 413},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.status);
    RawClient client(server->port());
    client.send(b.bytes);
    EXPECT_EQ(client.read().result_int(), b.status);
  }
  // The hook heard of the chunked POST before its body ran over the limit, and of nothing
  // whose header could not be read.
  EXPECT_EQ(events().back().detail, "HttpRequest: ?report=15");
  EXPECT_EQ(count("hook"), 6);
  EXPECT_EQ(get("/?report=15").status, 200);  // still serving
}

TEST_F(ReportServerTest, TokensNeverShowWhateverTheAnswer) {
  // Each token is refused before it could be registered, or holds bytes that logs escape.
  start();
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {"GET /?v=%FF&reportrun=TOKEN-A-0001&report=15 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"POST /?report=15&reportrun=TOKEN-B-0002 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 400},
      {"DELETE /?report=101&reportrun=TOKEN-C-0003 HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"GET /?report=15&reportrun=TOKEN%0D%0AD-0004%1B HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"GET /?report=15&reportrun=e&who=every HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    RawClient client(server->port());
    client.send(c.bytes);
    EXPECT_EQ(client.read().result_int(), c.status);
  }
  server->Close();
  const std::string access = readLogFile("access.log");
  EXPECT_FALSE(contains(access, "TOKEN")) << access;
  std::size_t masked = 0;
  for (std::size_t at = access.find("reportrun=***"); at != std::string::npos; at = access.find("reportrun=***", at + 1))
    ++masked;
  EXPECT_EQ(masked, std::size(cases));
  for (const auto& line : server->logLines()) EXPECT_FALSE(contains(line, "TOKEN")) << line;
  for (const Event& e : events()) EXPECT_FALSE(contains(e.detail, "TOKEN")) << e.detail;
  // A one-letter token is no process-wide secret: other texts keep their letters.
  EXPECT_EQ(maskSecrets("every line"), "every line");
}

TEST_F(ReportServerTest, OpenFailsWithoutSettingsOrWithThePortTaken) {
  {
    ReportServer unconfigured(dir.path() / "absent.xml");
    unconfigured.SocketOpen = true;
    unconfigured.Open();
    EXPECT_FALSE(unconfigured.configured());
    EXPECT_FALSE(unconfigured.Active());
    EXPECT_TRUE(anyLineContains(unconfigured.logLines(), "absent.xml cannot be read"));
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short port = taken.local_endpoint().port();
  ReportServer busy(writeConfig({}, port));
  busy.SocketOpen = true;
  busy.Open();
  EXPECT_FALSE(busy.Active());
  EXPECT_TRUE(anyLineContains(busy.logLines(), "Cannot listen on 127.0.0.1:" + std::to_string(port)));
  taken.close();
  busy.Open();  // a retry once the port is free
  EXPECT_TRUE(busy.Active());
  busy.Close();
  EXPECT_FALSE(busy.Active());
}

TEST_F(ReportServerTest, CloseThenOpenServesAgainAndWarnsOfUnknownSettings) {
  start({.extraHttp = "<colour>red</colour>"});
  EXPECT_TRUE(anyLineContains(server->logLines(), "warning: Unknown setting \"server.http.colour\" ignored"));
  EXPECT_EQ(get("/?report=15").status, 200);
  server->Close();
  EXPECT_FALSE(server->Active());
  server->Open();
  ASSERT_TRUE(server->Active());
  EXPECT_EQ(get("/?report=15").status, 200);
}

TEST_F(ReportServerTest, EngineNotesReachTheLogViewAndErrorLogAFewARequest) {
  start();
  const HttpResult r = get("/?report=notes&reportrun=NOTE-TOKEN-1");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> notes;
  for (const Event& e : events())
    if (e.what == "hook" && e.detail.rfind("Report notes: ", 0) == 0) notes.push_back(e.detail);
  ASSERT_EQ(notes.size(), 21u);
  EXPECT_TRUE(contains(notes.front(), "Missing0")) << notes.front();
  EXPECT_EQ(notes.back(), "Report notes: 5 more notes");
  EXPECT_TRUE(contains(get("/metrics").body, "ostrel_report_notes_total 25\n"));
  server->Close();
  const std::string errors = readLogFile("error.log");
  EXPECT_TRUE(contains(errors, "Report notes: 5 more notes"));
  EXPECT_TRUE(contains(errors, "Missing19"));
  EXPECT_FALSE(contains(errors, "Missing20"));
}

// The settings' fonts folder is read at start and its families are listed in /metrics, beside
// the family each font of the tables is drawn with, the operator's substitutes first.
TEST_F(ReportServerTest, FontsFolderAndSubstitutesOfTheSettingsShowInMetrics) {
  OSTREL_REQUIRE_FONTTOOLS();
  ASSERT_EQ(ostrel::test::makeRenamedFont(dir.path() / "typefaces", "Bramblewood Sans"), "");
  start({.extraServer = "<fonts><path>typefaces</path><substitute><font><name>Tahoma</name><use>Liberation Serif</use>"
                        "</font><font><name>Verdana</name><use>Nowhere Sans</use></font></substitute></fonts>"});
  ASSERT_TRUE(server->Active());
  EXPECT_TRUE(anyLineContains(server->logLines(), "Fonts of " + (dir.path() / "typefaces").string() + " added"));
  const std::string verdana = engine::chooseFont("Verdana").drawnAs;
  EXPECT_TRUE(anyLineContains(server->logLines(), "warning: Font Nowhere Sans, set to stand in for Verdana, is not "
                                                  "installed; Verdana is drawn as " + verdana));
  const std::string metrics = get("/metrics").body;
  const std::vector<std::string> lines = {
           "ostrel_font_installed{family=\"Bramblewood Sans\"} 1\n",
           "ostrel_font_installed{family=\"Carlito\"} 1\n",
           "ostrel_font_drawn_as{name=\"Tahoma\",family=\"Liberation Serif\",route=\"substitute\"} 1\n",
           "ostrel_font_drawn_as{name=\"Calibri\",family=\"Carlito\",route=\"metric\"} 1\n",
           "ostrel_font_drawn_as{name=\"Verdana\",family=\"" + verdana + "\",route=\"fallback\"} 1\n",
       };
  for (const std::string& line : lines)
    EXPECT_TRUE(contains(metrics, line)) << line << metrics;
  EXPECT_TRUE(contains(metrics, "ostrel_requests_total")) << "the counters stay";

  // A server of other settings starts from the shipped table again.
  server.reset();
  start();
  const std::string shipped = get("/metrics").body;
  EXPECT_TRUE(contains(shipped, "ostrel_font_drawn_as{name=\"Tahoma\",family=\"DejaVu Sans Condensed\",route=\"substitute\"} 1\n"));
  EXPECT_TRUE(contains(shipped, "ostrel_font_drawn_as{name=\"Verdana\",family=\"DejaVu Sans\",route=\"substitute\"} 1\n"));
}

}  // namespace
}  // namespace ostrel::server::test
