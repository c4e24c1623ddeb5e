#include "log/SecretMask.h"
#include "platform/Codec.h"
#include "server/Authentication.h"
#include "server/ServerFixture.h"
#include "server/StatusBoard.h"
#include "server/StatusPage.h"
#include "support/HeadlessBrowser.h"
#include "support/RequireTool.h"

#include <gtest/gtest.h>

#include <future>

namespace ostrel::server::test {
namespace {

using std::chrono::minutes;
using std::chrono::system_clock;

RequestRecord request(system_clock::time_point at, int status, std::string format, std::string target) {
  RequestRecord r;
  r.answered = at;
  r.method = "GET";
  r.status = status;
  r.format = std::move(format);
  r.target = std::move(target);
  return r;
}

TEST(StatusBoard, KeepsTheLastRequestsAndCountsThemPerMinuteByStatusAndFormat) {
  StatusBoard board;
  const system_clock::time_point now = system_clock::time_point(minutes(29'000'000)) + std::chrono::seconds(30);
  board.record(request(now - minutes(StatusBoard::kMinutes), 200, "pdf", "/too-old"));
  board.record(request(now - minutes(1), 500, "pdf", "/a-minute-ago"));
  for (int i = 0; i < 55; ++i)
    board.record(request(now, i % 5 == 0 ? 503 : 200, i % 2 ? "pdf" : "html", "/r" + std::to_string(i)));

  const std::vector<RequestRecord> kept = board.requests();
  ASSERT_EQ(kept.size(), StatusBoard::kRequests);
  EXPECT_EQ(kept.front().target, "/r54");  // newest first
  EXPECT_EQ(kept.back().target, "/r5");

  struct Row {
    std::int64_t minute;
    int status;
    std::string format;
    unsigned long long count;
  };
  const std::int64_t m = 29'000'000;
  const std::vector<Row> expected = {
      {m, 200, "html", 22}, {m, 200, "pdf", 22}, {m, 503, "html", 6}, {m, 503, "pdf", 5}, {m - 1, 500, "pdf", 1}};
  const std::vector<MinuteCount> counts = board.perMinute(now);
  ASSERT_EQ(counts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(counts[i].minute, expected[i].minute);
    EXPECT_EQ(counts[i].status, expected[i].status);
    EXPECT_EQ(counts[i].format, expected[i].format);
    EXPECT_EQ(counts[i].count, expected[i].count);
  }
  // Later, the older minutes fall out of the window.
  EXPECT_TRUE(board.perMinute(now + minutes(StatusBoard::kMinutes)).empty());
}

TEST(StatusBoard, HandsEachViewerTheLinesAfterItsLastOnceAndMasksSecrets) {
  StatusBoard board;
  registerSecret("board-secret-42");
  board.logLine("first");
  board.logLine("run board-secret-42 started");
  ASSERT_EQ(board.lastLineId(), 2u);
  const std::vector<LogLine> kept = board.linesAfter(0);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].text, "run *** started");

  std::vector<std::vector<LogLine>> got;
  board.waitForLines(1, [&](std::vector<LogLine> lines) { got.push_back(std::move(lines)); }, {});
  ASSERT_EQ(got.size(), 1u) << "lines after 1 are there: handed over at once";
  EXPECT_EQ(got[0].size(), 1u);
  EXPECT_EQ(got[0][0].id, 2u);

  got.clear();
  bool staleCalled = false, stale = false;
  board.waitForLines(2, [&](std::vector<LogLine> lines) { got.push_back(std::move(lines)); }, {});
  board.waitForLines(2, [&](std::vector<LogLine>) { staleCalled = true; }, [&] { return stale; });
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(board.waiters(), 2u);
  stale = true;  // its answer went out another way
  board.logLine("third");
  board.logLine("fourth");
  ASSERT_EQ(got.size(), 1u) << "a waiter is called once";
  ASSERT_EQ(got[0].size(), 1u);
  EXPECT_EQ(got[0][0].text, "third");
  EXPECT_FALSE(staleCalled);
  EXPECT_EQ(board.waiters(), 0u);

  // Only the newest lines are kept.
  for (std::size_t i = 0; i < StatusBoard::kLines + 5; ++i) board.logLine("l" + std::to_string(i));
  EXPECT_EQ(board.linesAfter(0).size(), StatusBoard::kLines);
  EXPECT_EQ(board.linesAfter(0).back().text, "l" + std::to_string(StatusBoard::kLines + 4));
}

TEST(StatusPage, EventStreamGivesEachLineItsIdAndNoLineBreaksInsideAField) {
  EXPECT_EQ(eventStream({}), "retry: 250\n\n");
  EXPECT_EQ(eventStream({{7, "a\r\nb"}, {8, "c\rd"}, {9, ""}}),
            "retry: 250\n\nid: 7\ndata: a\ndata: b\n\nid: 8\ndata: c d\n\nid: 9\ndata: \n\n");
}

TEST(StatusPage, TablesEscapeWhatRequestsBring) {
  StatusView view;
  view.slotLimit = 8;
  view.busySlots = 3;
  view.requests.push_back(request(system_clock::now(), 200, "pdf", "/?report=1&x=<script>"));
  view.errors.push_back("Report <b> failed");
  const std::string html = statusTablesHtml(view);
  EXPECT_NE(html.find("3 busy of 8"), std::string::npos) << html;
  EXPECT_NE(html.find("GET /?report=1&amp;x=&lt;script&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("Report &lt;b&gt; failed"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
}

class StatusServerTest : public ::testing::Test, public ServerFixture {
 protected:
  const Settings enabled{.extraServer = "<status><enabled>1</enabled></status>"};

  // The host's part: request-hook lines go to the live log, as ReportHost sends them.
  void forwardHookLines() {
    setHeaderMessageHook([this](const void*, const std::string& text) { server->logViewLine(maskSecrets(text)); });
  }
  HttpResult getWith(const std::string& target, std::vector<std::string> headers) {
    HttpClient client;
    client.limits.inactivity = kWait;
    HttpRequest r;
    r.url = url(target);
    r.headers = std::move(headers);
    return client.send(r);
  }
};

TEST_F(StatusServerTest, IsOffUnlessEnabled) {
  start();
  ASSERT_TRUE(server->Active());
  for (const char* path : {"/status", "/status/tables", "/status/events"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get(path).status, 404);
  }
}

TEST_F(StatusServerTest, PageShowsRequestsWithTheirPhasesCountsAndErrorsButNotItsOwnRequests) {
  start(enabled);
  ASSERT_TRUE(server->Active());
  ASSERT_EQ(get("/?report=15&who=Ann&format=pdf&reportrun=status-token-77").status, 200);
  ASSERT_EQ(get("/?report=fail").status, 500);
  ASSERT_EQ(get("/status").status, 200);

  const HttpResult page = get("/status");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = page.body;
  EXPECT_NE(html.find("GET /?report=15&amp;who=Ann&amp;format=pdf&amp;reportrun=***"), std::string::npos) << html;
  EXPECT_EQ(html.find("status-token-77"), std::string::npos);
  EXPECT_NE(html.find("GET /?report=fail"), std::string::npos);
  EXPECT_EQ(html.find("GET /status"), std::string::npos) << "the page's own requests are left out";
  EXPECT_NE(html.find("new EventSource('status/events')"), std::string::npos);
  // The PDF's row: status, format, source and a size in bytes or KB.
  EXPECT_NE(html.find("<td class=n>200</td><td>pdf</td><td>live</td>"), std::string::npos) << html;
  // Per minute: one PDF answered with 200, one HTML answer with 500.
  EXPECT_NE(html.find("<td class=n>200</td><td>pdf</td><td class=n>1</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td class=n>500</td><td>html</td><td class=n>1</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<ul id=errors><li class=bad>"), std::string::npos) << html;

  const HttpResult tables = get("/status/tables");
  ASSERT_EQ(tables.status, 200);
  EXPECT_NE(tables.body.find("<table id=requests>"), std::string::npos);
  EXPECT_EQ(tables.body.find("<html"), std::string::npos);
}

TEST_F(StatusServerTest, LiveLogAnswersANewViewerAtOnceAndAResumedOneWithTheNextLine) {
  start(enabled);
  ASSERT_TRUE(server->Active());
  forwardHookLines();
  // Before any line, a new viewer learns to wait for the first (its own request is no line).
  EXPECT_EQ(get("/status/events").body, "retry: 250\n\nid: 0\n\n");
  registerSecret("live-token-5");
  server->logViewLine("before live-token-5");

  const HttpResult first = get("/status/events");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_NE(first.body.find("data: before ***\n"), std::string::npos) << first.body;
  const std::size_t idAt = first.body.rfind("id: ");
  ASSERT_NE(idAt, std::string::npos);
  const std::string lastId = first.body.substr(idAt + 4, first.body.find('\n', idAt) - idAt - 4);

  // Resumed: held until a line comes. Its own request line must not be what wakes it.
  auto resumed = std::async(std::launch::async, [&] { return getWith("/status/events", {"Last-Event-ID: " + lastId}); });
  ASSERT_EQ(resumed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  server->logViewLine("after");
  ASSERT_EQ(resumed.wait_for(kWait), std::future_status::ready);
  const HttpResult next = resumed.get();
  ASSERT_EQ(next.status, 200);
  EXPECT_NE(next.body.find("data: after\n"), std::string::npos) << next.body;
  EXPECT_EQ(next.body.find("before"), std::string::npos) << next.body;
  EXPECT_EQ(next.body.find("status/events"), std::string::npos) << next.body;
}

TEST_F(StatusServerTest, IsBehindTheUsersAuthenticationWhenThatIsOn) {
  std::ofstream(dir.path() / "users.txt") << "ivan::s1:" << passwordDigest("s1", "pw") << "\n";
  start({.extraServer = "<status><enabled>1</enabled></status><auth><users>users.txt</users></auth>"});
  ASSERT_TRUE(server->Active());
  for (const char* path : {"/status", "/status/tables", "/status/events"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(getWith(path, {}).status, 401);
    EXPECT_EQ(getWith(path, {"Authorization: Basic " + base64Encode("ivan:wrong")}).status, 401);
    EXPECT_EQ(getWith(path, {"Authorization: Basic " + base64Encode("ivan:pw")}).status, 200);
  }
}

TEST_F(StatusServerTest, PageInABrowserShowsARecentRequestAndReceivesLiveLines) {
  OSTREL_REQUIRE_TOOL("chromium");
  start(enabled);
  ASSERT_TRUE(server->Active());
  forwardHookLines();
  ASSERT_EQ(get("/?report=15&who=Browser&reportrun=browser-token-9").status, 200);

  ostrel::test::HeadlessBrowser browser(dir.path() / "profile", std::chrono::seconds(60));
  browser.open(url("/status"), kWait);
  ASSERT_TRUE(browser.waitFor("document.getElementById('live-state').textContent == 'live'", std::chrono::seconds(60)));
  const std::string requests = browser.evaluate("document.getElementById('requests').textContent", kWait);
  EXPECT_NE(requests.find("GET /?report=15&who=Browser&reportrun=***"), std::string::npos) << requests;

  // A line logged after the page opened reaches it, masked.
  server->logViewLine("a line from the test with browser-token-9");
  EXPECT_TRUE(browser.waitFor(
      "document.getElementById('log').textContent.indexOf('a line from the test with ***') >= 0", kWait));
  const std::string log = browser.evaluate("document.getElementById('log').textContent", kWait);
  EXPECT_EQ(log.find("browser-token-9"), std::string::npos) << log;
  EXPECT_EQ(log.find("HttpRequest: status"), std::string::npos) << log;
}

}  // namespace
}  // namespace ostrel::server::test
