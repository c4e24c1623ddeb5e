/*
 * Drives TSysHttpQueryMethod against the fixture's fake backend. QuerySync and Query send a JSON
 * POST, and QuerySync2 sends a GET. Each test registers routes with backend.on, makes the call,
 * then checks four things: the request the backend recorded, the object's httpcode, strResult and
 * canceled fields, how often onQueryDone ran and whether HttpQueryError was raised, and the log.
 * The asynchronous tests pump the fixture's loop so that completions sent to the main thread can
 * run.
 */
#include "backend/HttpQueryMethod.h"

#include "BackendFixture.h"
#include "log/Comments.h"

namespace ostrel::testing {
namespace {

using test::Reply;

class HttpQueryMethodTest : public BackendTest {
 protected:
  // The expected agent follows whatever version GetAppVersion reports, not a fixed literal.
  std::string agent() const {
    VersionInfo info;
    std::string version;
    GetAppVersion(info, version);
    return "test_backend/" + version;
  }
  int calls = 0;
};

TEST_F(HttpQueryMethodTest, PostSendsTheProgramsHeadersAndAnAsciiBody) {
  backend.on("POST", "/report/run", Reply::json(R"({"SymbCode":"OK"})"));
  TSysHttpQueryMethod http;
  http.onQueryDone = [&](TSysHttpQueryMethod&) { ++calls; };
  http.QuerySync({{"name", "Отчёт"}, {"n", 1}}, "http://" + backend.address() + "/report/run");

  ASSERT_EQ(backend.requestCount(), 1u);
  const auto r = backend.requests()[0];
  // The POST arrives with version 10, against 11 for the GET test below.
  EXPECT_EQ(r.version, 10);
  EXPECT_EQ(r.target, "/report/run");
  // Compared whole and in order: the POST prefixes the agent with Mozilla/4.0 and, unlike the GET,
  // sends no Accept-Encoding.
  EXPECT_EQ(r.headerLines(), (std::vector<std::string>{"Host: " + backend.address(), "User-Agent: Mozilla/4.0 " + agent(),
                                                       "Accept: */*", "Content-Type: application/json",
                                                       "Content-Length: " + std::to_string(r.body.size())}));
  EXPECT_EQ(r.body, R"({"name":"\u041e\u0442\u0447\u0451\u0442","n":1})");

  EXPECT_EQ(http.httpcode, 200);
  EXPECT_EQ(http.strResult, R"({"SymbCode":"OK"})");
  EXPECT_EQ(http.rawStrResult, http.strResult);
  EXPECT_FALSE(http.canceled);
  EXPECT_EQ(calls, 1);
  // A 200 logs neither request nor reply.
  EXPECT_EQ(log(), "HTTP QUERY DONE - BODY: \r\nQUERY RESULT TSysHttpQueryMethod (errcode 0) (httpcode = 200): \r\n"
                   "onQueryDone\r\nonQueryDone - assigned\r\n");
}

// Only 404, 500 and 502 raise; 401 and 407 return like 200, with no exception.
TEST_F(HttpQueryMethodTest, PostStatusesDecideWhetherItRaises) {
  struct Case {
    int status;
    bool raises;
  } cases[] = {{200, false}, {401, false}, {407, false}, {404, true}, {500, true}, {502, true}};
  for (const auto& c : cases) {
    resetLogBuffer();
    backend.on("POST", "/x", Reply::json(R"({"SymbCode":"QUERY_ERROR","Message":"нет"})", c.status));
    TSysHttpQueryMethod http;
    calls = 0;
    http.onQueryDone = [&](TSysHttpQueryMethod& h) {
      ++calls;
      EXPECT_EQ(h.httpcode, c.status);  // the callback sees the reply before any raise
    };
    bool raised = false;
    try {
      http.QuerySync({{"token", "tok-3f9a"}}, backend.address() + "/x");
    } catch (const HttpQueryError& e) {
      raised = true;
      EXPECT_EQ(e.status, c.status);
    }
    // Raised or not, onQueryDone ran once and strResult holds the reply body, so a caller catching
    // the error can still read it.
    EXPECT_EQ(raised, c.raises) << c.status;
    EXPECT_EQ(calls, 1) << c.status;
    EXPECT_EQ(http.strResult, R"({"SymbCode":"QUERY_ERROR","Message":"нет"})");
    if (c.status != 200) {
      // The failed reply is logged with its request, the token masked.
      EXPECT_TRUE(logHasInOrder({"HTTP QUERY DONE - BODY: ",
                                 "QUERY RESULT \r\n{\"token\":\"***\"}\r\n{\"SymbCode\":\"QUERY_ERROR\",\"Message\":\"нет\"}",
                                 "QUERY RESULT TSysHttpQueryMethod (errcode 0) (httpcode = " + std::to_string(c.status) + "): ",
                                 "onQueryDone"}))
          << c.status;
    }
    // Checked for every status, 200 included: the raw token may appear in no log entry.
    EXPECT_EQ(log().find("tok-3f9a"), std::string::npos);
  }
}

// With nothing listening, the object records httpcode 404 and the Connect error code, logs the
// request, calls onQueryDone once and only then raises.
TEST_F(HttpQueryMethodTest, UnreachableServerReads404AndRaises) {
  TSysHttpQueryMethod http;
  http.onQueryDone = [&](TSysHttpQueryMethod&) { ++calls; };
  EXPECT_THROW(http.QuerySync({{"a", "b"}}, "127.0.0.1:" + std::to_string(closedPort()) + "/x"), HttpQueryError);
  EXPECT_EQ(http.httpcode, 404);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logHasInOrder({"HTTP QUERY DONE - BODY: ", "QUERY RESULT \r\n{\"a\":\"b\"}\r\n",
                             "QUERY RESULT TSysHttpQueryMethod (errcode " + std::to_string(int(HttpError::Connect)) +
                                 ") (httpcode = 404): ",
                             "onQueryDone", "onQueryDone - assigned"}));
}

// A 404 on a GET does not raise: QuerySync2 keeps the status, sets canceled and logs the status as
// the error code.
TEST_F(HttpQueryMethodTest, GetSendsNoBodyAndKeepsEveryStatus) {
  backend.on("GET", "/in-params/*", Reply::bytes("\xCE\xF2\xF7\xE5\xF2", 404, "text/plain; charset=windows-1251"));
  TSysHttpQueryMethod http;
  http.QuerySync2({{"ignored", 1}}, backend.address() + "/in-params/tok");
  const auto r = backend.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.version, 11);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.header("User-Agent"), agent());
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Accept-Encoding"), HttpClient::supportedContentCodings());
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_TRUE(http.canceled);
  EXPECT_EQ(http.httpcode, 404);
  EXPECT_EQ(http.strResult, "Отчет");  // decoded from the charset the reply names
  EXPECT_TRUE(logHasInOrder({"HTTP QUERY DONE - BODY: ", "QUERY RESULT \r\n\r\nОтчет",
                             "QUERY RESULT TSysHttpQueryMethod (errcode 404) (httpcode = 404): ", "onQueryDone"}));
}

// With no reply at all the GET raises before completing, leaving no callback and no log entry,
// unlike the unreachable POST above.
TEST_F(HttpQueryMethodTest, GetWithoutAnExchangeRaisesBeforeCompletion) {
  TSysHttpQueryMethod http;
  http.onQueryDone = [&](TSysHttpQueryMethod&) { ++calls; };
  EXPECT_THROW(http.QuerySync2({}, "127.0.0.1:" + std::to_string(closedPort()) + "/data-list/t"), HttpQueryError);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(log(), "");
}

TEST_F(HttpQueryMethodTest, SlowBackendHitsTheInactivityLimit) {
  // The reply would come long after the limit: only the limit can end the request.
  backend.on("POST", "/slow", Reply{.status = 200, .headers = {}, .body = "{}", .delay = std::chrono::minutes(5)});
  TSysHttpQueryMethod http;
  // postLimits() is written through, so this limit applies to the QuerySync call that follows.
  http.postLimits().inactivity = std::chrono::milliseconds(200);
  try {
    http.QuerySync({}, backend.address() + "/slow");
    ADD_FAILURE() << "no raise";
  } catch (const HttpQueryError& e) {
    EXPECT_STREQ(e.what(), "Request aborted on timeout");
  }
  // After the timeout httpcode reads 404, as for an unreachable server.
  EXPECT_EQ(http.httpcode, 404);
}

TEST_F(HttpQueryMethodTest, AsynchronousPostCompletesOnTheMainThread) {
  backend.on("POST", "/a", Reply{.status = 200, .headers = {}, .body = "first", .delay = std::chrono::milliseconds(300)});
  TSysHttpQueryMethod http;
  std::vector<std::string> results;
  http.onQueryDone = [&](TSysHttpQueryMethod& h) {
    EXPECT_TRUE(MainThread::isMainThread());
    results.push_back(h.strResult);
  };
  http.Query({{"n", 1}}, backend.address() + "/a");
  http.Query({{"n", 2}}, backend.address() + "/a");  // waits for the first to finish
  // runUntil pumps the loop until both callbacks have run or ten seconds pass; the 300 ms delay
  // keeps the first POST pending when the second is queued.
  ASSERT_TRUE(loop.runUntil([&] { return results.size() == 2; }, std::chrono::seconds(10)));
  // Bodies in send order show the queued query did not overtake the first.
  EXPECT_EQ(backend.requests().at(0).body, R"({"n":1})");
  EXPECT_EQ(backend.requests().at(1).body, R"({"n":2})");
  EXPECT_TRUE(http.async);
  EXPECT_TRUE(logHasInOrder({"HTTP QUERY DONE - BODY: {\"n\":1}", "HTTP QUERY DONE - BODY: {\"n\":2}"}));
}

// The object is destroyed mid-request; its destructor cancels the POST and onQueryDone runs once
// from that cancel, with canceled set.
TEST_F(HttpQueryMethodTest, DestroyingWithAPostInFlightCallsBackFromTheCancel) {
  backend.on("POST", "/hang", Reply{.status = 200, .headers = {}, .body = "{}", .delay = std::chrono::seconds(30)});
  {
    TSysHttpQueryMethod http;
    http.onQueryDone = [&](TSysHttpQueryMethod& h) {
      ++calls;
      EXPECT_TRUE(h.canceled);
    };
    http.Query({}, backend.address() + "/hang");
    // Waiting until the backend holds the request makes the destruction hit a request in flight
    // rather than one not yet sent.
    ASSERT_TRUE(loop.runUntil([&] { return backend.requestCount() == 1; }, std::chrono::seconds(10)));
  }
  EXPECT_EQ(calls, 1);
  loop.runPending();  // a completion posted by the aborted worker must not reach the dead object
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ostrel::testing
