// The wiring both hosts share, against a fake backend: start-up from the settings folder,
// Start and Stop, the request hook, and report requests reaching a slot's own maker.
#include "host/ReportHost.h"
#include "log/SecretMask.h"
#include "platform/MainThread.h"

#include "HostFixture.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::test {
namespace {

class ReportHostTest : public ::testing::Test, protected HostFiles {
 protected:
  void SetUp() override {
    clearSecrets();
    loop.install();
  }
  void TearDown() override {
    host.reset();
    MainThread::uninstall();
    setDefaultMaxBodyBytes(savedMaxBodyBytes);  // a server's setting is process-wide
  }

  // Makes the host and runs the start-up; `goOn` answers a missing INI file.
  bool startUp(bool goOn = true) {
    host = std::make_unique<ReportHost>(dir(), [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    ReportHost::StartUp hooks;
    hooks.updateStatus = [this] { ++statusUpdates; };
    hooks.configurationMissing = [this, goOn](const std::string& message) {
      messages.push_back(message);
      return goOn;
    };
    return host->startUp(hooks);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }

  const std::uint64_t savedMaxBodyBytes = defaultMaxBodyBytes();
  EventLoop loop;
  std::unique_ptr<ReportHost> host;
  std::mutex mutex;  // guards lines
  std::vector<std::string> lines;
  std::vector<std::string> messages;
  int statusUpdates = 0;
};

TEST_F(ReportHostTest, ReportRequestsReachTheSlotMakerWithTheReportNameAndQuotedVariables) {
  ASSERT_TRUE(startUp());
  ASSERT_TRUE(host->active());
  EXPECT_EQ(log(), std::vector<std::string>{kServerStarted});
  EXPECT_EQ(statusUpdates, 2);

  struct Case {
    const char* what;
    bool post;
    std::string query;
  };
  const Case cases[] = {
      {"GET", false, reportQuery()},
      {"GET, parameter name in capitals", false, reportQuery("REPORT")},
      {"POST", true, reportQuery()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    backend.clearRequests();
    const HttpResult answer = c.post ? post(host->port(), c.query) : get(host->port(), "/report?" + c.query);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("Альфа"), std::string::npos);
    EXPECT_NE(answer.body.find("Заказы за март"), std::string::npos);

    const std::vector<std::string> got = log();
    EXPECT_EQ(countPrefixed(got, "HttpRequest: "), 1u);
    EXPECT_EQ(countPrefixed(got, "=== START GetVariables 15 (user: "), 1u);
    // Exactly the two variables, values in quotes; the token itself never reaches the log.
    EXPECT_EQ(countPrefixed(got, "Variable  "), 2u);
    EXPECT_TRUE(contains(got, "Variable  reportrun = ***"));
    EXPECT_TRUE(contains(got, "Variable  Period = 'март'"));
    for (const std::string& line : got) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    // The slot's session copy carries the host's backend address and this request's token.
    EXPECT_EQ(backend.requests().at(0).target, std::string("/in-params/") + kToken);
  }
}

TEST_F(ReportHostTest, ConcurrentRequestsKeepTheirOwnTokenAndData) {
  // Both requests wait for their parameters until both have asked, so they are in flight
  // together: a token or registry shared between them would give one the other user's data.
  serveReport("tok-late", "Поздний", "Медленный");
  serveReport("tok-soon", "Ранний", "Быстрый");
  backend.holdUntil("GET", "/in-params/*", 2);
  ASSERT_TRUE(startUp());
  HttpResult late;
  std::thread first([&] { late = get(host->port(), "/report?" + reportQuery("report", "tok-late")); });
  const HttpResult soon = get(host->port(), "/report?" + reportQuery("report", "tok-soon"));
  first.join();
  ASSERT_EQ(late.status, 200);
  ASSERT_EQ(soon.status, 200);
  EXPECT_NE(late.body.find("Поздний"), std::string::npos);
  EXPECT_EQ(late.body.find("Ранний"), std::string::npos);
  EXPECT_NE(soon.body.find("Ранний"), std::string::npos);
  EXPECT_EQ(soon.body.find("Поздний"), std::string::npos);
}

TEST_F(ReportHostTest, EveryRequestAddsOneHookLineAndMakerErrorsReachTheAnswer) {
  ASSERT_TRUE(startUp());
  lines.clear();
  EXPECT_EQ(get(host->port(), "/no-such-file.html").status, 404);
  EXPECT_EQ(get(host->port(), "/?getvariable=x").status / 100, 4);
  // Report 16 has no template on the backend: the maker's user-facing text is the answer.
  const HttpResult missing = get(host->port(), std::string("/?report=16&reportrun=") + kToken);
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("У данного отчета (id: 16) отсутсвует или неверный шаблон!"), std::string::npos)
      << missing.body;
  EXPECT_EQ(post(host->port(), "report=abc").status, 400);

  const std::vector<std::string> got = log();
  EXPECT_EQ(countPrefixed(got, "HttpRequest: "), 4u);
  EXPECT_TRUE(contains(got, "HttpRequest: no-such-file.html"));
}

// What only the client can mend answers a client error with a text that says what is wrong;
// the slot is free afterwards and the next request is served.
TEST_F(ReportHostTest, ABadReportIdOrARefusedTokenAnswersAClientError) {
  ASSERT_TRUE(startUp());
  backend.on("GET", "/in-params/tok-gone", Reply::json(R"({"SymbCode":"INVALID_TOKEN","Message":"Сессия не найдена"})", 403));
  backend.on("GET", "/in-params/tok-old", Reply::json(R"({"SymbCode":"TOKEN_EXPIRED","Message":"Срок истёк"})"));
  const std::string refused = "The access token (reportrun) was not accepted: it is unknown or has expired. Sign in again.";
  const struct {
    const char* what;
    std::string query;
    bool post;
    int status;
    std::string text;
  } cases[] = {
      {"report id not a number", std::string("report=abc&reportrun=") + kToken, false, 400, "Неверный номер отчета: abc"},
      {"report id with a tail, by POST", "report=15x", true, 400, "Неверный номер отчета: 15x"},
      {"report id empty", "report=&reportrun=tok-gone", false, 400, "Неверный номер отчета: "},
      {"unknown token", "report=15&reportrun=tok-gone", false, 403, refused},
      {"expired token, answered with 200", "report=15&reportrun=tok-old", true, 403, refused},
      {"no token at all", "report=15", false, 502, "The data service could not be reached or gave no usable answer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResult answer = c.post ? post(host->port(), c.query) : get(host->port(), "/?" + c.query);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_NE(answer.body.find(c.text), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("tok-"), std::string::npos) << answer.body;
    EXPECT_NE(get(host->port(), "/metrics").body.find("ostrel_slots_busy 0\n"), std::string::npos);
  }
  const HttpResult served = get(host->port(), "/report?" + reportQuery());
  EXPECT_EQ(served.status, 200) << served.body;
}

TEST_F(ReportHostTest, HostileBackendAnswersAreRefusedWithTheirReasonAndServingGoesOn) {
  writeServerConfig(0, "", "", "<backend><maxbytes>4096</maxbytes></backend>");
  const std::string good = readWhole(std::filesystem::path(OSTREL_FIXTURES) / "templates" / "list-with-totals.fr3");
  const std::string hugePage = "<?xml version=\"1.0\"?><TfrxReport><TfrxReportPage Name=\"Page1\" "
                               "PaperWidth=\"1000000000\"/></TfrxReport>";
  const std::string bigData = R"({"result":[{"value":{"columns":[["NAME","VARCHAR2"]],"list":[[")" +
                              std::string(5000, 'x') + R"("]]}}]})";
  const struct {
    std::string what;
    Reply templateReply, dataReply;
    int status;
    std::string logged;  // in the server's error log
  } cases[] = {
      {"HTML for a template", Reply::bytes("<html><body>Sign in</body></html>"), Reply::json(""), 500,
       "no template after get-report: Not a report template: the root element is <html>"},
      {"a page a kilometre wide", Reply::bytes(hugePage), Reply::json(""), 500,
       "PaperWidth=\"1000000000\" of Page1 is beyond 5080 mm"},
      // An answer past the budget is the backend's failure: 502, as for any answer that cannot be used.
      {"data past server.backend.maxbytes", Reply::bytes(good), Reply::json(bigData), 502,
       "failed: The answer is larger than 4096 bytes"},
  };
  ASSERT_TRUE(startUp());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serveReport();
    backend.on("GET", "/template/15", c.templateReply);
    if (!c.dataReply.body.empty()) backend.on("GET", std::string("/data/") + kToken + "/MAIN", c.dataReply);
    const HttpResult answer = get(host->port(), "/report?" + reportQuery());
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const auto logged = host->server().logLines();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(c.logged) != std::string::npos; }))
        << (logged.empty() ? std::string("nothing logged") : logged.back());
  }
  serveReport();
  const HttpResult served = get(host->port(), "/report?" + reportQuery());
  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_NE(served.body.find("Альфа"), std::string::npos);
}

TEST_F(ReportHostTest, BackendFaultsAnswer502Or504AndTheLogViewSaysWhy) {
  writeServerConfig(0, "<timeout>10</timeout>");
  ASSERT_TRUE(startUp());
  Reply cut = Reply::bytes("{\"result\":[");
  cut.headers = {{"Content-Length", "100000"}, {"Connection", "close"}};
  struct Case {
    const char* what;
    std::function<void()> fault;
    int status;
    std::string text, logged;
  };
  const std::string unusable = "The data service could not be reached or gave no usable answer.";
  const Case cases[] = {
      {"parameters fail", [&] { backend.on("GET", "/in-params/" + std::string(kToken), Reply::bytes("oops", 500)); },
       502, unusable, "Backend call to " + backend.url("/in-params") + " failed: 500 Internal Server Error"},
      {"parameters are an error page",
       [&] { backend.on("GET", "/in-params/" + std::string(kToken), Reply::bytes("<html>Proxy error</html>", 200, "text/html")); },
       502, unusable, "Backend call to " + backend.url("/in-params") + " failed: the answer is not JSON"},
      {"data cut off", [&] { backend.on("GET", "/data/" + std::string(kToken) + "/MAIN", cut); }, 502, unusable,
       "Backend call to " + backend.url("/data") + " failed: "},
      // Last: the hold stays.
      {"template never comes",
       [&] {
         std::filesystem::remove(dir() / "Tavrin7" / "reports" / "15.fr3");  // kept from the requests before
         backend.holdUntil("GET", "/template/15", 1000, std::chrono::minutes(2));
       },
       504,
       "The report was not ready within its time limit.",
       "Backend call to " + backend.url("/template") + " failed: Request aborted on timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    lines.clear();
    const HttpResult answer = get(host->port(), "/report?" + reportQuery());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_NE(answer.body.find(c.text), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("127.0.0.1"), std::string::npos) << answer.body;
    bool logged = false;
    for (const std::string& line : log()) logged = logged || line.rfind(c.logged, 0) == 0;
    EXPECT_TRUE(logged) << c.logged;
    EXPECT_NE(get(host->port(), "/metrics").body.find("ostrel_slots_busy 0\n"), std::string::npos);
    if (c.status == 502) {
      serveReport();
      EXPECT_EQ(get(host->port(), "/report?" + reportQuery()).status, 200);
    }
  }
}

TEST_F(ReportHostTest, AnUnreachableBackendAnswers502) {
  boost::asio::io_context io;
  std::string address;
  {
    boost::asio::ip::tcp::acceptor released(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    address = "127.0.0.1:" + std::to_string(released.local_endpoint().port());
  }
  writeIni("[Tavrin]\nServAddr=" + address + "\n");
  ASSERT_TRUE(startUp());
  const HttpResult answer = get(host->port(), "/report?" + reportQuery());
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body.find(address), std::string::npos) << answer.body;
  bool logged = false;
  for (const std::string& line : log()) logged = logged || line.rfind("Backend call to http://" + address + "/in-params failed: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(ReportHostTest, MissingOrBadServerSettingsLeaveTheServerInactiveAndSayWhy) {
  const std::string config = (dir() / "config.xml").string();
  struct Case {
    const char* what;
    std::function<void()> write;
    std::string reason;
    bool inErrorLog;  // beside config.xml, where the logs go by default
  };
  const Case cases[] = {
      {"missing", [&] { removeServerConfig(); }, "Settings file " + config + " cannot be read", false},
      {"malformed",
       [&] { std::ofstream(config) << "<config><server><http><port>80</port></http>\n<reports></config>"; },
       "Settings file " + config + ": Start-end tags mismatch at line 2, column 12", true},
      {"users file malformed",
       [&] {
         std::ofstream(dir() / "users.txt") << "# users\nivan\n";
         std::ofstream(config) << "<config><server><auth><users>users.txt</users></auth></server></config>";
       },
       "Users file " + (dir() / "users.txt").string() + ", line 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir() / "logs");
    lines.clear();
    c.write();
    EXPECT_TRUE(startUp());
    EXPECT_FALSE(host->active());
    const std::vector<std::string> got = log();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kServerOpenError);
    EXPECT_EQ(got[1].rfind(c.reason, 0), 0u) << got[1];
    EXPECT_EQ(readWhole(dir() / "logs" / "error.log").find(c.reason) != std::string::npos, c.inErrorLog);
    EXPECT_FALSE(host->start());
    EXPECT_EQ(log().back(), got[1]);
    host.reset();
  }
}

TEST_F(ReportHostTest, StartOnATakenPortFailsAndStopThenStartWorks) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  writeServerConfig(taken.local_endpoint().port());
  EXPECT_TRUE(startUp());
  EXPECT_FALSE(host->active());
  EXPECT_EQ(log(), std::vector<std::string>{kServerOpenError});

  taken.close();
  ASSERT_TRUE(host->start());
  EXPECT_EQ(log().back(), kServerStarted);
  host->stop();
  EXPECT_FALSE(host->active());
  EXPECT_EQ(log().size(), 2u);  // Stop writes nothing
  ASSERT_TRUE(host->start());
  EXPECT_EQ(get(host->port(), "/report?" + reportQuery()).status, 200);
}

// The window's Stop must not freeze it for the drain: the stop returns while a request is still
// in flight, refuses Start until the drain ends, lets that request finish, and then tells the
// main thread.
TEST_F(ReportHostTest, StopInBackgroundDrainsOffTheCallingThread) {
  backend.holdUntil("GET", "/in-params/*", 2, std::chrono::seconds(60));
  ASSERT_TRUE(startUp());
  backend.clearRequests();
  HttpResult inFlight;
  std::thread client([&] { inFlight = get(host->port(), "/report?" + reportQuery()); });
  ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(30)));  // held on the backend

  bool done = false;
  host->stopInBackground([&done] {
    EXPECT_TRUE(MainThread::isMainThread());
    done = true;
  });
  // Here while the request is still held: the drain did not run on this thread.
  EXPECT_TRUE(host->stopping());
  EXPECT_FALSE(host->start());
  HttpClient release;
  HttpRequest second;
  second.url = backend.url("/in-params/release");
  (void)release.send(second);

  client.join();
  EXPECT_EQ(inFlight.status, 200) << inFlight.body;
  ASSERT_TRUE(loop.runUntil([&done] { return done; }, std::chrono::seconds(60)));
  EXPECT_FALSE(host->stopping());
  EXPECT_FALSE(host->active());
  ASSERT_TRUE(host->start());
  EXPECT_EQ(get(host->port(), "/report?" + reportQuery()).status, 200);
}

TEST_F(ReportHostTest, BackendAddressComesFromTheIniFile) {
  struct Case {
    const char* what;
    std::string ini;
    std::string address;
  };
  const Case cases[] = {
      {"no key", "[Tavrin]\nOther=1\n", kDefaultServerAddress},
      {"no section", "[Other]\nServAddr=elsewhere:1\n", kDefaultServerAddress},
      {"names in other case, blanks, comments, BOM, CR LF",
       "\xEF\xBB\xBF; comment\r\n# other comment\r\n[ tavrin ]\r\n  SERVADDR =  backend.local:8443  \r\n", "backend.local:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeIni(c.ini);
    messages.clear();
    EXPECT_TRUE(startUp());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(host->session().address, c.address);
    host.reset();
  }
}

TEST_F(ReportHostTest, AnUnusableBackendAddressStopsTheStartInTheLogView) {
  writeIni("[Tavrin]\nServAddr = backend:8080 ; comment\n");
  EXPECT_FALSE(startUp());
  EXPECT_FALSE(host->active());
  const std::vector<std::string> got = log();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("ServAddr \"backend:8080 ; comment\" in report_server_conf.ini is not a backend address", 0), 0u)
      << got[0];
  EXPECT_FALSE(host->start());  // the window's Start
  EXPECT_FALSE(host->active());
  EXPECT_EQ(log().back(), got[0]);
}

TEST_F(ReportHostTest, MissingIniFileIsReportedAndTheHostDecidesWhetherToGoOn) {
  removeIni();
  EXPECT_FALSE(startUp(/*goOn=*/true));
  EXPECT_EQ(messages, std::vector<std::string>{kMissingConfigMessage});
  EXPECT_EQ(host->session().address, kDefaultServerAddress);
  EXPECT_TRUE(host->active());  // the rest of the start-up ran
  host.reset();

  lines.clear();
  EXPECT_FALSE(startUp(/*goOn=*/false));
  EXPECT_FALSE(host->active());
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace ostrel::test
