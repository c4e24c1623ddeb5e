/*
 * Checks the fake backend through a client on a plain socket, so each test writes exact request
 * bytes and sees exact reply bytes. The tests cover what is recorded of a request, how scripted
 * and handler replies are framed, route matching, delayed and hang-up replies, keep-alive,
 * 100-continue, a destructor that returns at once, and holds that release requests together or
 * answer 504. Clients that must block run on std::async threads while the test thread goes on, and
 * a promise set inside a handler tells the test that a request has reached the server.
 */
#include "support/FakeBackend.h"
#include "support/RawConnection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>

namespace ostrel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Response = http::response<http::string_body>;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr auto kWait = 20s;  // only a failing test waits this long

// A client on a plain socket, so that tests control and see the bytes on the wire; its reads
// fail the test after a while instead of hanging it.
class Connection : public RawConnection {
 public:
  explicit Connection(unsigned short port) : RawConnection(port) {}
  // Connects to the port the backend listens on.
  explicit Connection(const FakeBackend& backend) : RawConnection(backend.port()) {}
  Response receive() { return read(); }
};

// One request per new connection, HTTP/1.1 with the Host header it requires; only the first
// response is read, and the connection goes when the function returns.
Response get(unsigned short port, std::string_view target) {
  Connection connection(port);
  connection.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n\r\n");
  return connection.receive();
}

Response get(const FakeBackend& backend, std::string_view target) { return get(backend.port(), target); }

// Names in the order and case they were sent, the automatic Content-Length included, so tests can
// check both.
std::vector<std::string> headerNames(const Response& response) {
  std::vector<std::string> names;
  for (const auto& field : response) names.emplace_back(field.name_string());
  return names;
}

// A JSON reply that the backend sends only after `delay`, on a timer.
Reply delayed(std::chrono::milliseconds delay) {
  Reply reply = Reply::json("{}");
  reply.delay = delay;
  return reply;
}

TEST(FakeBackend, RecordsAnHttp10RequestExactlyAsItArrived) {
  FakeBackend backend;
  backend.on("POST", "/v1/report", Reply::json(R"({"ok":true})"));
  // The length 10 is given so the string keeps its NUL byte; the CRLF and NUL check that the body
  // is recorded byte for byte.
  const std::string body("{\"a\":1}\0\r\n", 10);

  Connection connection(backend);
  // A lower-case host, headers out of order and a repeated X-First check that names keep their
  // case, order and duplicates.
  connection.send(
      "POST /v1/report?id=7&name=a%20b HTTP/1.0\r\n"
      "host: 127.0.0.1\r\n"
      "X-Second: b\r\n"
      "X-First: a\r\n"
      "X-First: again\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: 10\r\n"
      "\r\n" +
      body);
  // HTTP/1.0 without keep-alive: the server answers in kind and closes.
  const std::string reply = connection.readToEnd();
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.0 200 OK\r\n"));
  EXPECT_THAT(reply, ::testing::HasSubstr("\r\nContent-Type: application/json; charset=utf-8\r\n"));
  // 11 is the length of {"ok":true}.
  EXPECT_THAT(reply, ::testing::EndsWith("\r\nContent-Length: 11\r\n\r\n{\"ok\":true}"));

  const std::vector<RecordedRequest> requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/report?id=7&name=a%20b");
  EXPECT_EQ(request.version, 10);
  EXPECT_THAT(request.headers, ElementsAre(Pair("host", "127.0.0.1"), Pair("X-Second", "b"), Pair("X-First", "a"),
                                           Pair("X-First", "again"), Pair("Content-Type", "application/json"),
                                           Pair("Content-Length", "10")));
  EXPECT_EQ(request.body, body);
  // The first of the two X-First headers wins: "a", not "again".
  EXPECT_EQ(request.header("x-first"), "a");
  EXPECT_TRUE(request.hasHeader("HOST"));
  EXPECT_FALSE(request.hasHeader("Accept"));
  EXPECT_EQ(request.header("Accept"), "");
  EXPECT_EQ(request.headerLines().at(1), "X-Second: b");
}

TEST(FakeBackend, SendsScriptedAndHandlerReplies) {
  FakeBackend backend;
  // The scripted order must come back as it is, with the automatic Content-Length after it.
  backend.on("GET", "/fail", Reply{500, {{"X-B", "2"}, {"x-a", "1"}, {"Content-Type", "text/plain"}}, "it broke"});
  backend.on("GET", "/framed", Reply{200, {{"content-length", "5"}}, "hello"});
  backend.on("POST", "/echo", [](const RecordedRequest& request) {
    return Reply::bytes(request.body + "|" + request.header("X-Tag"), 201, "text/plain");
  });

  const Response failed = get(backend, "/fail");
  EXPECT_EQ(failed.result_int(), 500);
  EXPECT_THAT(headerNames(failed), ElementsAre("X-B", "x-a", "Content-Type", "Content-Length"));
  EXPECT_EQ(failed.body(), "it broke");

  // A scripted Content-Length replaces the automatic one rather than doubling it.
  Connection framed(backend);
  framed.send("GET /framed HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  std::string raw = framed.readToEnd();
  // Lower-cased so that the check does not rest on the case the server writes its own headers in.
  std::transform(raw.begin(), raw.end(), raw.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_THAT(raw, ::testing::EndsWith("\r\ncontent-length: 5\r\nconnection: close\r\n\r\nhello"));
  // One occurrence only: the first and the last match are the same position.
  EXPECT_EQ(raw.find("content-length"), raw.rfind("content-length"));

  Connection echo(backend);
  echo.send("POST /echo HTTP/1.1\r\nHost: test\r\nX-Tag: t1\r\nContent-Length: 4\r\n\r\nping");
  const Response echoed = echo.receive();
  EXPECT_EQ(echoed.result_int(), 201);
  EXPECT_EQ(echoed[http::field::content_type], "text/plain");
  EXPECT_EQ(echoed.body(), "ping|t1");
}

TEST(FakeBackend, RoutesByMethodAndPathWithLaterRoutesWinning) {
  FakeBackend backend;
  backend.on("GET", "/items/*", Reply::json("prefix"));
  backend.on("GET", "/items/7", Reply::json("seven"));

  // The query is dropped before matching, and the later exact route wins over the earlier prefix.
  EXPECT_EQ(get(backend, "/items/7?full=1").body(), "seven");
  EXPECT_EQ(get(backend, "/items/8/parts").body(), "prefix");
  // "/items" lacks the slash of the prefix "/items/", so no route matches.
  const Response outside = get(backend, "/items");
  EXPECT_EQ(outside.result_int(), 404);
  EXPECT_EQ(outside.body(), "no route");

  Connection post(backend);
  post.send("POST /items/7 HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n");
  // The method must match too: only GET routes exist for this path.
  EXPECT_EQ(post.receive().result_int(), 404);

  // A later prefix route wins even over an earlier exact one.
  backend.on("GET", "/items/*", Reply::json("override"));
  EXPECT_EQ(get(backend, "/items/7").body(), "override");

  // Unanswered requests are recorded too.
  EXPECT_EQ(backend.requestCount(), 5u);
  // Five came, the two 404s among them; clearing empties only the record and keeps the routes.
  backend.clearRequests();
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST(FakeBackend, DelayedReplyDoesNotHoldUpOtherConnections) {
  auto backend = std::make_unique<FakeBackend>();
  std::promise<void> slowArrived;
  backend->on("GET", "/slow", [&](const RecordedRequest&) {
    // Set on the I/O thread once the slow request is in, so /fast cannot arrive first.
    slowArrived.set_value();
    return delayed(30s);
  });
  backend->on("GET", "/fast", Reply::json("{}"));

  // On its own thread, since get blocks until a reply comes.
  auto slow = std::async(std::launch::async, [port = backend->port()] { return get(port, "/slow"); });
  ASSERT_EQ(slowArrived.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(get(*backend, "/fast").result_int(), 200);
  // A zero wait checks, without waiting, that the slow reply is still pending after /fast was
  // answered.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the delayed reply came early";

  backend.reset();  // drops the pending reply, which releases the waiting client
  // The server drops the connection, so the client's read throws instead of returning the reply.
  EXPECT_THROW(slow.get(), boost::system::system_error);
}

TEST(FakeBackend, HangUpClosesAfterReadingTheRequest) {
  FakeBackend backend;
  backend.on("POST", "/drop", Reply::hangUp());

  Connection connection(backend);
  connection.send("POST /drop HTTP/1.1\r\nHost: test\r\nContent-Length: 3\r\n\r\nabc");
  // The connection ends with no byte of answer.
  EXPECT_EQ(connection.readToEnd(), "");
  ASSERT_EQ(backend.requestCount(), 1u);
  // The whole body was read before the close.
  EXPECT_EQ(backend.requests()[0].body, "abc");
}

TEST(FakeBackend, KeepsConnectionsAliveOnlyWhenClientsAskForIt) {
  FakeBackend backend;
  backend.on("GET", "/ping", Reply::json("{}"));

  Connection http11(backend);
  for (int i = 0; i < 2; ++i) {
    http11.send("GET /ping HTTP/1.1\r\nHost: test\r\n\r\n");
    const Response response = http11.receive();
    EXPECT_EQ(response.result_int(), 200);
    // HTTP/1.1 keeps the connection by default, so both requests share one.
    EXPECT_TRUE(response.keep_alive());
  }

  Connection http10(backend);
  for (int i = 0; i < 2; ++i) {
    // HTTP/1.0 keeps the connection only when asked, and the answer says keep-alive back.
    http10.send("GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const Response response = http10.receive();
    EXPECT_EQ(response.version(), 10u);
    EXPECT_EQ(response[http::field::connection], "keep-alive");
  }

  Connection closing(backend);
  closing.send("GET /ping HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(closing.receive().keep_alive());
  // After Connection: close the server ends the connection, so nothing more arrives.
  EXPECT_EQ(closing.readToEnd(), "");

  // Five requests over three connections: two, two and one.
  EXPECT_EQ(backend.connectionCount(), 3u);
  EXPECT_EQ(backend.requestCount(), 5u);
}

TEST(FakeBackend, AnswersExpectContinueBeforeTheBody) {
  FakeBackend backend;
  backend.on("PUT", "/upload", Reply::json("{}"));

  Connection connection(backend);
  // The body is held back; the interim 100 must come before it is sent, then the final 200 after
  // it.
  connection.send("PUT /upload HTTP/1.1\r\nHost: test\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(connection.receive().result_int(), 100);
  connection.send("data");
  EXPECT_EQ(connection.receive().result_int(), 200);
  EXPECT_EQ(backend.requests().at(0).body, "data");
}

TEST(FakeBackend, DestructorReturnsPromptlyWithConnectionsOpen) {
  auto backend = std::make_unique<FakeBackend>();
  std::promise<void> slowArrived;
  backend->on("GET", "/slow", [&](const RecordedRequest&) {
    slowArrived.set_value();
    return delayed(30s);
  });
  backend->on("GET", "/ping", Reply::json("{}"));

  Connection idle(*backend);
  idle.send("GET /ping HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_EQ(idle.receive().result_int(), 200);
  Connection halfSent(*backend);
  // A request cut mid-header, so its connection is still being read when the backend goes.
  halfSent.send("POST /ping HTTP/1.1\r\nHost: te");
  auto slow = std::async(std::launch::async, [port = backend->port()] { return get(port, "/slow"); });
  ASSERT_EQ(slowArrived.get_future().wait_for(kWait), std::future_status::ready);

  // Had the destructor waited for the delayed reply, the client would have got it.
  backend.reset();
  EXPECT_THROW(slow.get(), boost::system::system_error);
  // The idle keep-alive connection is closed by the destructor with no bytes.
  EXPECT_EQ(idle.readToEnd(), "");
}

TEST(FakeBackend, HoldsARouteUntilItsCountHasArrived) {
  FakeBackend backend;
  backend.on("GET", "/race", Reply::json("{}"));
  backend.on("GET", "/other", Reply::json("{}"));
  // The route still gives the reply; the hold only delays it until three requests have arrived.
  backend.holdUntil("GET", "/race", 3);

  std::vector<std::future<Response>> racers;
  for (int i = 0; i < 2; ++i)
    racers.push_back(std::async(std::launch::async, [port = backend.port()] { return get(port, "/race"); }));
  // Requests are recorded before they are parked, so two recorded means both racers wait in the
  // hold.
  ASSERT_TRUE(backend.waitForRequests(2, kWait));
  EXPECT_EQ(get(backend, "/other").result_int(), 200);  // other routes go on
  for (auto& r : racers) EXPECT_EQ(r.wait_for(0s), std::future_status::timeout) << "answered before the third came";

  // The third arrival reaches the count and releases the two parked requests with it.
  EXPECT_EQ(get(backend, "/race").result_int(), 200);  // the third releases all
  for (auto& r : racers) EXPECT_EQ(r.get().result_int(), 200);
  // The count was reached, so this request is answered at once.
  EXPECT_EQ(get(backend, "/race").result_int(), 200);  // later ones go at once
}

TEST(FakeBackend, AHoldWhoseCountNeverComesAnswers504) {
  FakeBackend backend;
  backend.on("POST", "/race", Reply::json("{}"));
  // Two are awaited for 50 ms, but only one comes.
  backend.holdUntil("POST", "/race", 2, 50ms);
  Connection connection(backend);
  connection.send("POST /race HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n");
  const Response r = connection.receive();
  EXPECT_EQ(r.result_int(), 504);
  // The message names the count awaited and the arrivals.
  EXPECT_EQ(r.body(), "held for 2 requests, 1 came");
}

}  // namespace
}  // namespace ostrel::test
