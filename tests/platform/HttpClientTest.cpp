#include "platform/CallContext.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "support/FakeBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakeBackend;
using test::RecordedRequest;
using test::Reply;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// A port on 127.0.0.1 that nothing listens on: bound by us, then released.
unsigned short closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override { MainThread::uninstall(); }

  std::string host() const { return "Host: " + backend.address(); }
  RecordedRequest onlyRequest() const {
    const auto requests = backend.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  FakeBackend backend;
  HttpClient client;
};

TEST_F(HttpClientTest, WireCarriesExactlyTheGivenHeadersInOrder) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) backend.on(method, "/*", Reply::bytes("ok"));
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    bool http10;
    std::vector<std::string> headers;
    std::string body;
    std::vector<std::string> expected;  // after the request line; "HOST" stands for the default Host line
  } cases[] = {
      {"POST over HTTP/1.0", "POST", "/api/run?id=7", true, {"Content-Type: application/json", "X-Session: 42"}, "{}",
       {"HOST", "Content-Type: application/json", "X-Session: 42", "Content-Length: 2"}},
      {"GET over HTTP/1.1", "GET", "/api/list", false, {"Accept-Language: ru-RU", "Connection: keep-alive"}, "",
       {"HOST", "Accept-Language: ru-RU", "Connection: keep-alive"}},
      // libcurl would move a custom Host to the front; it must stay where it was put.
      {"Host set in the middle", "GET", "/", false, {"X-First: 1", "Host: reports.test", "X-Last: 2"}, "",
       {"X-First: 1", "Host: reports.test", "X-Last: 2"}},
      {"PUT without a body", "PUT", "/slot", false, {"X-Kind: empty"}, "",
       {"HOST", "X-Kind: empty", "Content-Length: 0"}},
      {"DELETE with its own length", "DELETE", "/slot/3", false, {"Content-Length: 4", "X-After: 1"}, "gone",
       {"HOST", "Content-Length: 4", "X-After: 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clearRequests();
    HttpRequest request;
    request.method = c.method;
    request.url = backend.url(c.path);
    request.http10 = c.http10;
    request.headers = c.headers;
    request.body = c.body;
    const HttpResult result = client.send(request);
    ASSERT_TRUE(result.completed()) << result.errorText;
    EXPECT_EQ(result.status, 200);

    std::vector<std::string> expected = c.expected;
    for (auto& line : expected)
      if (line == "HOST") line = host();
    const RecordedRequest seen = onlyRequest();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, c.path);
    EXPECT_EQ(seen.version, c.http10 ? 10 : 11);
    EXPECT_THAT(seen.headerLines(), ElementsAreArray(expected));
    EXPECT_EQ(seen.body, c.body);
  }
}

TEST_F(HttpClientTest, HookSeesTheLinesAndItsRewriteGoesOut) {
  backend.on("POST", "/upload", Reply::bytes("stored"));
  const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata\r\n--B--\r\n";
  const std::vector<std::string> upload = {
      "User-Agent: Mozilla/4.0",
      host(),
      "Accept: text/html",
      "Accept-Language: ru-RU",
      "Accept-Encoding: gzip, deflate",
      "X-Compress: 1",
      "Connection: keep-alive",
      "Content-Type: multipart/form-data; boundary=B",
      "Content-Length: " + std::to_string(body.size()),
  };
  std::vector<std::string> seenByHook;
  client.beforeHeaderSend = [&](std::vector<std::string>& lines) {
    seenByHook = lines;
    lines = {"POST /upload HTTP/1.1"};
    lines.insert(lines.end(), upload.begin(), upload.end());
  };

  HttpRequest request;
  request.method = "POST";
  request.url = backend.url("/upload");
  request.http10 = true;
  request.headers = {"X-Original: 1"};
  request.body = body;
  const HttpResult result = client.send(request);
  ASSERT_TRUE(result.completed()) << result.errorText;
  EXPECT_EQ(result.body, "stored");

  EXPECT_THAT(seenByHook, ElementsAreArray({std::string("POST /upload HTTP/1.0"), host(), std::string("X-Original: 1"),
                                            "Content-Length: " + std::to_string(body.size())}));
  const RecordedRequest seen = onlyRequest();
  EXPECT_EQ(seen.version, 11);
  EXPECT_THAT(seen.headerLines(), ElementsAreArray(upload));
  EXPECT_EQ(seen.body, body);
}

TEST_F(HttpClientTest, AnnouncedCodingsAreDecoded) {
  // "Hello, gzip! Hello, gzip!" compressed with gzip.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xf3\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x50\x54\xf0\x40\xe2\x00\x00"
      "\x7d\x55\x9f\x14\x19\x00\x00\x00",
      36);
  Reply reply = Reply::bytes(gzipped, 200, "text/plain");
  reply.headers.emplace_back("Content-Encoding", "gzip");
  backend.on("GET", "/packed", reply);

  const std::string codings = HttpClient::supportedContentCodings();
  EXPECT_THAT(codings, StartsWith("gzip, deflate"));
  HttpRequest request;
  request.url = backend.url("/packed");
  request.headers = {"Accept-Encoding: " + codings};
  HttpResult result = client.send(request);
  ASSERT_TRUE(result.completed()) << result.errorText;
  EXPECT_EQ(result.body, "Hello, gzip! Hello, gzip!");
  EXPECT_EQ(onlyRequest().header("Accept-Encoding"), codings);  // ours, not a list of libcurl's

  // Without the announcement the bytes arrive as they were sent.
  request.headers.clear();
  result = client.send(request);
  ASSERT_TRUE(result.completed()) << result.errorText;
  EXPECT_EQ(result.body, gzipped);
}

TEST_F(HttpClientTest, BodiesAreCountedAfterDecodingAgainstTheirBudget) {
  // 133 bytes of gzip that decode into 100000 spaces.
  const std::string gzipped = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0"
                                          "\x2a\xeb\x9f\xd2\x1a\x1e\x40\x01",
                                          27) +
                              std::string(96, '\0') + std::string("\xaf\x06\x2d\xf0\x79\xca\xa0\x86\x01\x00", 10);
  Reply reply = Reply::bytes(gzipped, 200, "text/plain");
  reply.headers.emplace_back("Content-Encoding", "gzip");
  backend.on("GET", "/packed", reply);
  backend.on("GET", "/plain", Reply::bytes(std::string(100000, ' ')));
  const struct {
    std::string path;
    std::uint64_t budget;
    bool sink;
    HttpError error;
  } cases[] = {
      {"/packed", 99999, false, HttpError::TooLarge},
      {"/packed", 99999, true, HttpError::TooLarge},
      {"/packed", 100000, false, HttpError::None},
      {"/plain", 99999, false, HttpError::TooLarge},  // refused from its announced length
      {"/plain", 100000, true, HttpError::None},
      {"/plain", 0, false, HttpError::None},  // no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.budget));
    client.limits.maxBodyBytes = c.budget;
    HttpRequest request;
    request.url = backend.url(c.path);
    request.headers = {"Accept-Encoding: " + HttpClient::supportedContentCodings()};
    std::ostringstream sink;
    const HttpResult result = client.send(request, c.sink ? &sink : nullptr);
    if (c.error == HttpError::None) EXPECT_TRUE(result.completed()) << result.errorText;
    else EXPECT_EQ(result.error, c.error) << result.errorText;
    if (c.error == HttpError::TooLarge) {
      EXPECT_EQ(result.errorText, "The answer is larger than 99999 bytes");
      EXPECT_TRUE(result.body.empty());
      EXPECT_LE(sink.str().size(), c.budget);
    } else {
      EXPECT_EQ((c.sink ? sink.str() : result.body), std::string(100000, ' '));
    }
  }
  EXPECT_EQ(HttpLimits{}.maxBodyBytes, std::uint64_t{256} << 20) << "the default before any host sets one";
}

TEST_F(HttpClientTest, RepliesOfAnyStatusComeBackWhole) {
  struct Case {
    int status;
    std::string body;
    const char* reason;
  } cases[] = {{200, "{\"rows\":[]}", "OK"}, {401, "{\"error\":\"login\"}", "Unauthorized"},
               {500, "{\"error\":\"crash\"}", "Internal Server Error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Reply reply = Reply::json(c.body, c.status);
    reply.headers.emplace_back("X-Request-Id", "r" + std::to_string(c.status));
    backend.on("GET", "/status/" + std::to_string(c.status), reply);
    HttpRequest request;
    request.url = backend.url("/status/" + std::to_string(c.status));

    const HttpResult result = client.send(request);
    ASSERT_TRUE(result.completed()) << result.errorText;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
    ASSERT_FALSE(result.headerLines.empty());
    EXPECT_EQ(result.headerLines.front(), "HTTP/1.1 " + std::to_string(c.status) + " " + c.reason);
    EXPECT_EQ(result.header("x-request-id"), "r" + std::to_string(c.status));
    EXPECT_EQ(result.header("Content-Type"), "application/json; charset=utf-8");

    std::ostringstream sink;
    const HttpResult sunk = client.send(request, &sink);
    EXPECT_EQ(sunk.status, c.status);
    EXPECT_EQ(sink.str(), c.body);
    EXPECT_TRUE(sunk.body.empty());
  }
  EXPECT_EQ(backend.connectionCount(), 1u);  // one connection, kept between requests
}

TEST_F(HttpClientTest, FailedExchangesEndWith404AndAReason) {
  backend.on("GET", "/hang-up", Reply::hangUp());
  backend.on("GET", "/slow", [](const RecordedRequest&) {
    Reply reply = Reply::bytes("late");
    reply.delay = 5min;  // only the client's inactivity limit can end the request
    return reply;
  });
  backend.on("GET", "/big", Reply::bytes(std::string(4096, 'x')));
  // The client sizes its buffer from the announcement: one far beyond memory must not end the
  // process before the missing bytes fail the exchange.
  Reply overstated = Reply::bytes("abc");
  overstated.headers.emplace_back("Content-Length", "100000000000000");
  backend.on("GET", "/overstated", overstated);
  std::ostream refusingSink(nullptr);

  struct Case {
    const char* name;
    std::string url;
    std::ostream* sink;
    HttpError error;
    std::string text;  // empty: libcurl's own text, whatever it is
  } cases[] = {
      {"nobody listens", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", nullptr, HttpError::Connect, ""},
      {"closed without an answer", backend.url("/hang-up"), nullptr, HttpError::Transfer, ""},
      {"silence past the limit", backend.url("/slow"), nullptr, HttpError::Timeout, "Request aborted on timeout"},
      {"sink refuses the body", backend.url("/big"), &refusingSink, HttpError::LocalWrite, ""},
      {"announces more than it may send", backend.url("/overstated"), nullptr, HttpError::TooLarge,
       "The answer is larger than " + std::to_string(defaultMaxBodyBytes()) + " bytes"},
  };
  client.limits.inactivity = 200ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = c.url;
    const HttpResult result = client.send(request, c.sink);
    EXPECT_FALSE(result.completed());
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.error, c.error) << result.errorText;
    if (c.text.empty()) EXPECT_FALSE(result.errorText.empty());
    else EXPECT_EQ(result.errorText, c.text);
  }
}

TEST_F(HttpClientTest, AddressWithoutSchemeIsPlainHttp) {
  backend.on("GET", "/plain", Reply::bytes("plain"));
  HttpRequest request;
  request.url = backend.address() + "/plain";
  const HttpResult result = client.send(request);
  ASSERT_TRUE(result.completed()) << result.errorText;
  EXPECT_EQ(result.body, "plain");
}

// Answers late and tells the test when the request has arrived, so that an abort lands
// while the client waits for the reply.
class SlowRoute {
 public:
  explicit SlowRoute(FakeBackend& backend) {
    backend.on("GET", "/slow", [this](const RecordedRequest&) {
      arrived_.set_value();
      Reply reply = Reply::bytes("late");
      reply.delay = 5min;  // only the abort can end the request
      return reply;
    });
  }
  std::future<void> arrival() { return arrived_.get_future(); }

 private:
  std::promise<void> arrived_;
};

TEST_F(HttpClientTest, AbortFromAnotherThreadEndsABlockingRequest) {
  SlowRoute slow(backend);
  auto arrived = slow.arrival();
  client.limits.inactivity = 30s;  // a lost abort fails the test instead of hanging it
  std::future_status arrival = std::future_status::timeout;
  std::thread aborter([&] {
    arrival = arrived.wait_for(10s);
    client.abort();  // also when the request never arrived: the test fails below instead of hanging
  });
  HttpRequest request;
  request.url = backend.url("/slow");
  const HttpResult result = client.send(request);
  aborter.join();
  ASSERT_EQ(arrival, std::future_status::ready) << "the request never reached the backend";
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(result.error, HttpError::Aborted);
  EXPECT_EQ(result.errorText, "Request aborted");
}

TEST_F(HttpClientTest, AsyncRequestsReportOnTheMainThread) {
  EventLoop loop;
  loop.install();
  backend.on("POST", "/async", Reply::json("{\"ok\":true}"));

  std::optional<HttpResult> finished;
  std::thread::id reportedOn;
  const auto collect = [&](HttpResult result) {
    finished = std::move(result);
    reportedOn = std::this_thread::get_id();
  };
  HttpRequest request;
  request.method = "POST";
  request.url = backend.url("/async");
  request.body = "{}";
  client.sendAsync(request, collect);
  ASSERT_TRUE(loop.runUntil([&] { return finished.has_value(); }, 10s));
  EXPECT_EQ(reportedOn, std::this_thread::get_id());
  EXPECT_EQ(finished->status, 200);
  EXPECT_EQ(finished->body, "{\"ok\":true}");
  EXPECT_FALSE(client.busy());

  // Aborting an async request.
  SlowRoute slow(backend);
  auto arrived = slow.arrival();
  finished.reset();
  request.method = "GET";
  request.url = backend.url("/slow");
  request.body.clear();
  client.sendAsync(request, collect);
  ASSERT_EQ(arrived.wait_for(10s), std::future_status::ready);
  client.abort();
  ASSERT_TRUE(loop.runUntil([&] { return finished.has_value(); }, 10s));
  EXPECT_EQ(finished->error, HttpError::Aborted);
  EXPECT_EQ(finished->errorText, "Request aborted");
  EXPECT_EQ(finished->status, 404);
}

TEST_F(HttpClientTest, UploadProgressAddsUpToTheBody) {
  backend.on("POST", "/upload", Reply::bytes("ok"));
  std::string body(300 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);

  std::uint64_t blocks = 0;
  std::uint64_t lastSent = 0;
  bool consistent = true;
  client.onDataSent = [&](std::uint64_t block, std::uint64_t sent, std::uint64_t total) {
    blocks += block;
    consistent = consistent && total == body.size() && sent == lastSent + block;
    lastSent = sent;
  };
  HttpRequest request;
  request.method = "POST";
  request.url = backend.url("/upload");
  request.body = body;
  const HttpResult result = client.send(request);
  ASSERT_TRUE(result.completed()) << result.errorText;
  EXPECT_TRUE(consistent);
  EXPECT_EQ(blocks, body.size());
  EXPECT_EQ(lastSent, body.size());
  EXPECT_EQ(onlyRequest().body, body);
}

// A server that sends the head of an answer, then one byte of its body every few milliseconds:
// never silent long enough for the silence limit. It gives up after `bytes` bytes or when the
// client goes.
class TrickleServer {
 public:
  explicit TrickleServer(int bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, bytes] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char request[4096];
      [[maybe_unused]] const auto got = ::recv(fd, request, sizeof request, 0);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
      bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      for (int i = 0; open && i < bytes; ++i) {
        std::this_thread::sleep_for(10ms);  // the pace of the fault, not a wait for the test
        open = ::send(fd, "x", 1, MSG_NOSIGNAL) > 0;
      }
      ::close(fd);
    });
  }
  ~TrickleServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/trickle"; }

 private:
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientTest, TheTotalLimitEndsABodyThatTricklesIn) {
  TrickleServer trickle(3000);  // 30 s of trickling: past it the test fails instead of hanging
  client.limits.inactivity = 10s;
  client.limits.total = 300ms;
  HttpRequest request;
  request.url = trickle.url();
  const HttpResult result = client.send(request);
  EXPECT_EQ(result.error, HttpError::Timeout) << result.errorText;
  EXPECT_EQ(result.errorText, "Request aborted on timeout");
}

TEST_F(HttpClientTest, ACallContextBoundsTheCallAndKeepsItsFirstFailure) {
  backend.on("GET", "/slow", [](const RecordedRequest&) {
    Reply reply = Reply::bytes("late");
    reply.delay = 5min;  // only the context can end the request
    return reply;
  });
  backend.on("GET", "/error/*", Reply::bytes("down", 503));
  backend.on("GET", "/missing", Reply::bytes("no such thing", 404));
  client.limits.inactivity = 30s;
  struct Case {
    const char* name;
    std::string path;
    bool cancelled;  // before the call
    std::error_code error;
    int status;
    std::optional<CallContext::Failure> noted;
  };
  const Case cases[] = {
      {"past the deadline", "/slow", false, HttpError::Timeout, 404,
       CallContext::Failure{backend.url("/slow"), HttpError::Timeout, 404, "Request aborted on timeout"}},
      {"cancelled: nothing is sent", "/slow", true, HttpError::Aborted, 404, std::nullopt},
      {"a server error, its token left out", "/error/secret-token", false, {}, 503,
       CallContext::Failure{backend.url("/error"), {}, 503, "503 Service Unavailable"}},
      {"a client error is the caller's business", "/missing", false, {}, 404, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clearRequests();
    CallContext context(200ms);
    if (c.cancelled) context.cancel();
    CallScope scope(&context);
    HttpRequest request;
    request.url = backend.url(c.path);
    const HttpResult result = client.send(request);
    EXPECT_EQ(result.error, c.error) << result.errorText;
    EXPECT_EQ(result.status, c.status);
    if (c.cancelled) {
      EXPECT_EQ(backend.requestCount(), 0u);
    }
    const auto noted = context.failure();
    ASSERT_EQ(noted.has_value(), c.noted.has_value());
    if (!noted) continue;
    EXPECT_EQ(noted->address, c.noted->address);
    EXPECT_EQ(noted->error, c.noted->error);
    EXPECT_EQ(noted->status, c.noted->status);
    EXPECT_EQ(noted->text, c.noted->text);
  }
}

TEST_F(HttpClientTest, CancellingTheContextFromAnotherThreadEndsTheCall) {
  SlowRoute slow(backend);
  auto arrived = slow.arrival();
  client.limits.inactivity = 30s;  // a lost cancellation fails the test instead of hanging it
  CallContext context;
  std::future_status arrival = std::future_status::timeout;
  std::thread canceller([&] {
    arrival = arrived.wait_for(10s);
    context.cancel();
  });
  CallScope scope(&context);
  HttpRequest request;
  request.url = backend.url("/slow");
  const HttpResult result = client.send(request);
  canceller.join();
  ASSERT_EQ(arrival, std::future_status::ready) << "the request never reached the backend";
  EXPECT_EQ(result.error, HttpError::Aborted);
  EXPECT_EQ(context.state(), CallContext::State::Cancelled);
}

TEST(DecodeBodyText, FollowsTheCharsetOfTheContentType) {
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет"
  const std::string utf8 = "Привет";
  struct Case {
    std::string body;
    std::string contentType;
    std::string expected;
  } cases[] = {
      {cp1251, "text/plain; charset=windows-1251", utf8},
      {cp1251, "text/html;CHARSET=\"Windows-1251\"", utf8},
      {cp1251, "text/plain; format=flowed; charset=cp1251", utf8},
      {utf8, "application/json", utf8},
      {utf8, "", utf8},
      {cp1251, "text/plain; charset=no-such-set", cp1251},  // unknown: bytes as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeBodyText(c.body, c.contentType), c.expected) << c.contentType;
    EXPECT_EQ(decodeBodyText(std::string(c.body), c.contentType), c.expected) << c.contentType << " (taken over)";
  }
}

}  // namespace
}  // namespace ostrel
