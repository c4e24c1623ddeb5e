// Faults of the backend, the disk and the network, against ostrel-server as a process: after
// every one the client gets a clear answer, the next request is served and no report slot stays
// taken.
#include "host/HostFixture.h"
#include "support/ChildProcess.h"
#include "support/RawConnection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FaultTest : public ::testing::Test, protected HostFiles {
 protected:
  // Ten seconds: generous for a report of two rows, and the longest a hanging backend holds one.
  void SetUp() override { writeServerConfig(0, "<timeout>10</timeout>"); }

  unsigned short startServer() {
    server = std::make_unique<ChildProcess>(std::vector<std::string>{OSTREL_SERVER_EXE, "--config-dir", dir().string()});
    const std::string listening = server->waitForLine("Listening on port ");
    port = static_cast<unsigned short>(std::stoi(listening.substr(listening.rfind(' ') + 1)));
    return port;
  }

  HttpResult report() { return get(port, "/report?" + reportQuery()); }

  // The backend behaves again: the next report is served and no slot is left taken.
  void expectServesNext() {
    serveReport();
    const HttpResult next = report();
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_TRUE(contains(next.body, "Заказы за март"));
    EXPECT_TRUE(contains(get(port, "/metrics").body, "ostrel_slots_busy 0\n"));
  }

  // Where the server keeps report 15's template.
  fs::path cachedTemplate() const { return dir() / "Tavrin7" / "reports" / "15.fr3"; }

  // Waits until the backend has been asked for `path`; false when it is not asked in time.
  bool waitForCall(const std::string& path) {
    for (std::size_t seen = 1; seen < 100; ++seen) {
      if (!backend.waitForRequests(seen, 30s)) return false;
      const auto requests = backend.requests();
      if (requests.size() >= seen && requests[seen - 1].target.rfind(path, 0) == 0) return true;
    }
    return false;
  }

  std::unique_ptr<ChildProcess> server;
  unsigned short port = 0;
};

TEST_F(FaultTest, BackendFaultsGetClearAnswersAndTheServerGoesOn) {
  startServer();
  const std::string token = kToken;
  Reply cut = Reply::bytes(R"({"result":[{"value":)");
  cut.headers = {{"Content-Type", "application/json"}, {"Content-Length", "100000"}, {"Connection", "close"}};
  struct Case {
    const char* what;
    std::function<void()> fault;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"closes in the middle of the data", [&] { backend.on("GET", "/data/" + token + "/MAIN", cut); }, 502,
       "The data service could not be reached or gave no usable answer."},
      {"fails on the parameters", [&] { backend.on("GET", "/in-params/" + token, Reply::bytes("<h1>Bad gateway</h1>", 503)); },
       502, "The data service could not be reached or gave no usable answer."},
      {"garbage for the parameters", [&] { backend.on("GET", "/in-params/" + token, Reply::json("{\"result\": [1, 2")); },
       502, "The data service could not be reached or gave no usable answer."},
      {"HTML instead of a template",
       [&] { backend.on("GET", "/template/15", Reply::bytes("<html><body>Maintenance</body></html>", 200, "text/html")); },
       500, "could not be prepared"},
      // Last: a hold stays for the rest of the test.
      {"the template never comes", [&] { backend.holdUntil("GET", "/template/15", 1000, 2min); }, 504,
       "The report was not ready within its time limit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(cachedTemplate(), ec);
    c.fault();
    const HttpResult answer = report();
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_TRUE(contains(answer.body, c.text)) << answer.body;
    EXPECT_FALSE(contains(answer.body, "127.0.0.1")) << answer.body;
    EXPECT_FALSE(fs::exists(cachedTemplate()));  // nothing half-written or wrong is kept
    if (c.status != 504) expectServesNext();
  }
  EXPECT_TRUE(contains(get(port, "/metrics").body, "ostrel_slots_busy 0\n"));
}

TEST_F(FaultTest, ACorruptCachedTemplateIsDroppedAndFetchedAgain) {
  startServer();
  expectServesNext();  // the template is in the cache now
  ASSERT_TRUE(fs::exists(cachedTemplate()));
  std::ofstream(cachedTemplate(), std::ios::binary | std::ios::trunc) << "<TfrxReport><TfrxReportPage Name=";
  const HttpResult corrupt = report();
  EXPECT_EQ(corrupt.status, 500);
  EXPECT_TRUE(contains(corrupt.body, "could not be prepared")) << corrupt.body;
  expectServesNext();
  EXPECT_EQ(readWhole(cachedTemplate()),
            readWhole(fs::path(OSTREL_FIXTURES) / "templates" / "list-with-totals.fr3"));
}

TEST_F(FaultTest, ATemplateCacheThatCannotBeWrittenFailsTheReportOnly) {
  // A file where the folder should be: unwritable even for root.
  fs::create_directories(cachedTemplate().parent_path().parent_path());
  std::ofstream(cachedTemplate().parent_path()) << "not a folder";
  startServer();
  const HttpResult answer = report();
  EXPECT_EQ(answer.status, 500);
  EXPECT_TRUE(contains(answer.body, "could not be prepared")) << answer.body;
  EXPECT_TRUE(contains(get(port, "/metrics").body, "ostrel_slots_busy 0\n"));
  fs::remove(cachedTemplate().parent_path());
  expectServesNext();
}

TEST_F(FaultTest, AKillDuringATemplateDownloadLeavesNoHalfWrittenTemplate) {
  // The first download waits for the second, which only the next run asks for.
  backend.holdUntil("GET", "/template/15", 2, 2min);
  startServer();
  std::thread client([this] { report(); });  // ends with the server
  ASSERT_TRUE(waitForCall("/template/15"));
  server->signal(SIGKILL);
  server->wait();
  client.join();
  EXPECT_FALSE(fs::exists(cachedTemplate()));

  startServer();
  expectServesNext();
  EXPECT_EQ(readWhole(cachedTemplate()),
            readWhole(fs::path(OSTREL_FIXTURES) / "templates" / "list-with-totals.fr3"));
}

TEST_F(FaultTest, SigtermDuringAHangingBackendCallDrainsThenStops) {
  writeServerConfig(0, "<timeout>600</timeout>", "<draintimeout>1</draintimeout>");
  backend.holdUntil("GET", "/template/15", 1000, 2min);
  startServer();
  HttpResult answer;
  std::thread client([&] { answer = report(); });
  ASSERT_TRUE(waitForCall("/template/15"));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(), 0) << server->output();  // the wait fails the test after 30 s
  client.join();
  EXPECT_NE(answer.status, 200);
  EXPECT_TRUE(contains(server->output(), "Server Stopped"));
}

TEST_F(FaultTest, IdleAndSlowConnectionsDoNotKeepReportsFromBeingServed) {
  startServer();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    if (i % 2) idle.back()->send("GET /report?report=15 HTTP/1.1\r\nHost: x\r\n");  // never finished
  }
  expectServesNext();
}

}  // namespace
}  // namespace ostrel::test
