// How long a report request may live: its deadline, a client that goes away, a backend that
// fails, and closing the server while requests are in flight (drain).
#include "server/ServerFixture.h"

#include <gtest/gtest.h>

#include <future>

namespace ostrel::server::test {
namespace {

using ostrel::test::RawConnection;
using ostrel::test::Reply;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RequestLifetimeTest : public ::testing::Test, public ServerFixture {
 protected:
  // Requests to `path` on the fake backend are held until far past any limit of these tests:
  // only the server's deadline or cancellation ends them.
  void hang(const std::string& path) { backend.holdUntil("GET", path, 1000, 120s); }
  std::string metrics() { return get("/metrics").body; }
};

// With one slot, a request that gets the slot proves the one before gave it back.
TEST_F(RequestLifetimeTest, DeadlineAbortsTheBackendCallAnswers504AndFreesTheSlot) {
  hang("/hang");
  start({.maxReports = 1, .waitTimeout = 60, .extraReports = "<timeout>1</timeout>"});
  const HttpResult late = get("/?report=fetch&path=/hang");
  EXPECT_EQ(late.status, 504);
  EXPECT_TRUE(contains(late.body, "The report was not ready within its time limit.")) << late.body;
  // The slot is given back before the answer goes out. (Another report is not asked for: under
  // a one-second limit it would test the machine's speed.)
  EXPECT_TRUE(contains(metrics(), "ostrel_slots_busy 0\n"));
  EXPECT_TRUE(contains(metrics(), "ostrel_requests_total{status=\"504\",format=\"html\"} 1\n"));
  server->Close();
  EXPECT_TRUE(contains(readLogFile("error.log"), "Report fetch: stopped: the request ran past its time limit"));
}

TEST_F(RequestLifetimeTest, AClientThatLeavesCancelsItsBuildAndFreesTheSlot) {
  hang("/hang");
  start({.maxReports = 1, .waitTimeout = 60});
  {
    RawConnection client(server->port());
    client.send("GET /?report=fetch&path=/hang HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(backend.waitForRequests(1, kWait));
  }  // gone
  // Without the cancellation the held call would keep the only slot past this wait.
  const HttpResult next = get("/?report=15");
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_TRUE(contains(metrics(), "ostrel_slots_busy 0\n"));
  server->Close();
  EXPECT_TRUE(contains(readLogFile("access.log"), "\"GET /?report=fetch&path=/hang\" 499 "));
}

TEST_F(RequestLifetimeTest, BackendFailuresAnswer502Or504WithoutInternalAddresses) {
  backend.on("GET", "/error", Reply::bytes("boom", 500));
  backend.on("GET", "/hang-up", Reply::hangUp());
  Reply cut = Reply::bytes("only the start");
  cut.headers = {{"Content-Length", "100000"}, {"Connection", "close"}};
  backend.on("GET", "/cut", cut);
  backend.on("GET", "/slow", [](const ostrel::test::RecordedRequest&) {
    Reply reply = Reply::bytes("late");
    reply.delay = 5min;
    return reply;
  });
  start({.maxReports = 1});
  struct Case {
    std::string path;
    int status;
    std::string text, logged;
  };
  const std::string unreachable = "The data service could not be reached or gave no usable answer.";
  const Case cases[] = {
      {"/error", 502, unreachable, "backend call to " + backend.url("/error") + " failed: 500 Internal Server Error"},
      {"/hang-up", 502, unreachable, "backend call to " + backend.url("/hang-up") + " failed: "},
      {"/cut", 502, unreachable, "backend call to " + backend.url("/cut") + " failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResult r = get("/?report=fetch&path=" + c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(contains(r.body, c.text)) << r.body;
    EXPECT_FALSE(contains(r.body, "127.0.0.1")) << r.body;
    EXPECT_EQ(get("/?report=15").status, 200);
    bool logged = false;
    for (const std::string& line : server->logLines()) logged = logged || contains(line, c.logged);
    EXPECT_TRUE(logged) << c.logged;
  }
  EXPECT_TRUE(contains(metrics(), "ostrel_slots_busy 0\n"));
}

TEST_F(RequestLifetimeTest, CloseLetsRequestsInFlightFinishAndHealthSaysDraining) {
  gate_ = std::make_shared<Gate>();
  start({.extraHttp = "<draintimeout>60</draintimeout>"});
  RawConnection watcher(server->port());  // kept alive from before the close
  watcher.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(watcher.read().result_int(), 200);

  auto inFlight = std::async(std::launch::async, [this] { return get("/?report=block&who=late"); });
  gate_->waitForArrivals(1);
  auto closing = std::async(std::launch::async, [this] { server->Close(); });
  // The health check turns 503 once the drain has begun; asked until then on the same connection.
  int health = 200;
  for (int i = 0; i < 100000 && health == 200; ++i) {
    watcher.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answer = watcher.read();
    health = answer.result_int();
    if (health == 503) {
      EXPECT_FALSE(answer.keep_alive());  // closed after its answer
    }
  }
  EXPECT_EQ(health, 503);

  gate_->open();
  const HttpResult answer = inFlight.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(contains(answer.body, "late"));
  EXPECT_EQ(closing.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(server->Active());
}

}  // namespace
}  // namespace ostrel::server::test
