#include "http/Listener.h"
#include "support/RawConnection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ostrel::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using test::RawConnection;
using namespace std::chrono_literals;

// A listener on loopback with handlers that tests script: every connection records what it
// heard, "/early" is answered from the header, "/hold" is parked until the test answers it,
// "/close" is answered with "Connection: close", "/text" with an unframed "hello world", and
// everything else echoes its method, target and body.
class ListenerTest : public ::testing::Test {
 protected:
  ~ListenerTest() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    held_.clear();
    listener_.reset();
  }

  void start(Limits limits) {
    ListenerSettings settings;
    settings.limits = limits;
    settings.serverName = "test-server";
    listener_ = std::make_unique<Listener>(io_, settings,
                                           [this](const ConnectionInfo& info) -> std::shared_ptr<ConnectionHandler> {
                                             if (refuseConnections_) return nullptr;
                                             record("connect " + info.clientAddress);
                                             return std::make_shared<Recorder>(*this);
                                           });
    ASSERT_FALSE(listener_->listen({asio::ip::make_address_v4("127.0.0.1"), 0}));
    thread_ = std::thread([this] { io_.run(); });
  }

  static Limits small() { return Limits{.headerBytes = 1024, .bodyBytes = 64, .socketTimeout = 20s}; }

  RawConnection connect() { return RawConnection(listener_->port()); }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The responder of the next "/hold" request, once it has arrived.
  Responder nextHeld() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 20s, [this] { return !held_.empty(); })) throw std::runtime_error("nothing held");
    Responder responder = held_.front();
    held_.pop_front();
    return responder;
  }

  static Response text(std::string body) {
    Response response;
    response.result(bhttp::status::ok);
    response.body() = std::move(body);
    return response;
  }

  bool refuseConnections_ = false;

 private:
  class Recorder final : public ConnectionHandler {
   public:
    explicit Recorder(ListenerTest& test) : test_(test) {}
    std::optional<Response> onHeader(const RequestHeader& header) override {
      test_.record("header " + std::string(header.target()));
      if (header.target() != "/early") return std::nullopt;
      Response early = text("early");
      early.prepare_payload();
      return early;
    }
    void onRequest(Request request, Responder responder) override {
      test_.record("request " + std::string(request.target()));
      if (request.target() == "/hold") return test_.park(responder);
      if (request.target() == "/text") return responder.send(text("hello world"));
      if (request.target() == "/close") {
        Response response = text("bye");
        response.keep_alive(false);
        return responder.send(std::move(response));
      }
      if (request.target() == "/empty") {
        Response response;
        response.result(bhttp::status::no_content);
        return responder.send(std::move(response));
      }
      responder.send(
          text(std::string(request.method_string()) + " " + std::string(request.target()) + " " + request.body()));
    }
    void onRefusal(Response& response) override {
      test_.record("refusal " + std::to_string(response.result_int()));
      response.set("X-Refused", "yes");
    }
    void onWritten(boost::system::error_code ec) override { test_.record(ec ? "write failed" : "written"); }

   private:
    ListenerTest& test_;
  };

  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  void park(Responder responder) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(responder));
    changed_.notify_all();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  std::mutex mutex_;  // guards events_ and held_
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::deque<Responder> held_;
};

bool contains(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

TEST_F(ListenerTest, RefusesWhatItCannotReadAndCloses) {
  start(small());
  const struct {
    std::string name, bytes;
    int status;
    std::string text;
    bool headerHeard;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400, "Malformed request", false},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", 400, "Malformed request", false},
      {"header fields too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100, 'a') + "\r\n\r\n", 431,
       "Request header fields too large", false},
      {"declared body too large", "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n", 413,
       "Request body too large", false},
      {"chunked body too large",
       "POST /chunks HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'a') +
           "\r\n21\r\n" + std::string(33, 'b') + "\r\n0\r\n\r\n",
       413, "Request body too large", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client = connect();
    client.send(c.bytes);
    const auto r = client.read();
    EXPECT_EQ(r.result_int(), c.status);
    EXPECT_EQ(r.body(), c.text);
    EXPECT_EQ(r.version(), 11u);
    EXPECT_FALSE(r.keep_alive());
    EXPECT_EQ(r[bhttp::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(r[bhttp::field::server], "test-server");
    EXPECT_EQ(r["X-Refused"], "yes");  // the handler heard of it first
    EXPECT_TRUE(client.closedByServer());
  }
  const auto heard = events();
  EXPECT_TRUE(contains(heard, "header /chunks"));  // its header was fine; its body ran over
  EXPECT_FALSE(contains(heard, "header /big"));    // a declared length over the limit fails the header
  for (const auto& e : heard) EXPECT_FALSE(e.starts_with("request")) << e;
}

TEST_F(ListenerTest, BodiesUpToTheLimitAndLargeHeadersUnderItAreRead) {
  start(small());
  RawConnection client = connect();
  const std::string body(64, 'b');
  client.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 64\r\n\r\n" + body);
  EXPECT_EQ(client.read().body(), "POST /x " + body);
  client.send("POST /y HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(client.read().body(), "POST /y " + body);
  client.send("GET /z HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(900, 'p') + "\r\n\r\n");
  EXPECT_EQ(client.read().result_int(), 200);
}

TEST_F(ListenerTest, ExpectContinueIsAnsweredBeforeTheBodyUnlessTheHeaderIsAnswered) {
  start(small());
  {
    RawConnection client = connect();
    client.send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(client.read(true).result_int(), 100);  // asked to go on before the body is sent
    client.send("data");
    EXPECT_EQ(client.read().body(), "POST /up data");
  }
  {
    RawConnection client = connect();
    client.send("POST /early HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    const auto r = client.read();
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.body(), "early");
    EXPECT_FALSE(r.keep_alive());
    EXPECT_TRUE(client.closedByServer());
  }
  EXPECT_FALSE(contains(events(), "request /early"));
}

TEST_F(ListenerTest, HeadGetsTheLengthOfTheBodyButNoBody) {
  start(small());
  RawConnection client = connect();
  client.send("HEAD /text HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto head = client.read(true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[bhttp::field::content_length], "11");
  // The next answer on the connection starts right after the header: no body bytes came.
  client.send("GET /text HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read().body(), "hello world");
  client.send("GET /empty HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto empty = client.read();
  EXPECT_EQ(empty.result_int(), 204);
  EXPECT_EQ(empty.find(bhttp::field::content_length), empty.end());
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(ListenerTest, KeepAliveFollowsTheClientUnlessTheAnswerCloses) {
  start(small());
  const struct {
    std::string request;
    unsigned version;
    bool open;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 11, true},
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 11, false},
      {"GET /a HTTP/1.0\r\n\r\n", 10, false},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 10, true},
      {"GET /close HTTP/1.1\r\nHost: x\r\n\r\n", 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection client = connect();
    client.send(c.request);
    const auto r = client.read();
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.version(), c.version);
    EXPECT_EQ(r.keep_alive(), c.open);
    if (!c.open) {
      EXPECT_TRUE(client.closedByServer());
      continue;
    }
    client.send("GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.read().body(), "GET /again ");
  }
  // Requests sent together are answered one after another, in order.
  RawConnection client = connect();
  client.send(
      "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhiGET /3 "
      "HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read().body(), "GET /1 ");
  EXPECT_EQ(client.read().body(), "POST /2 hi");
  EXPECT_EQ(client.read().body(), "GET /3 ");
}

TEST_F(ListenerTest, SocketTimeoutClosesIdleAndStalledConnectionsButNotSlowHandlers) {
  start(Limits{.headerBytes = 1024, .bodyBytes = 64, .socketTimeout = 50ms});
  RawConnection slowHandler = connect();
  slowHandler.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  const Responder held = nextHeld();

  RawConnection idle = connect();
  EXPECT_TRUE(idle.closedByServer());
  RawConnection stalled = connect();
  stalled.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(stalled.readToEnd(), "");  // no answer, just the end
  RawConnection kept = connect();
  kept.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.read().result_int(), 200);
  EXPECT_TRUE(kept.closedByServer());  // idle after its answer

  // More than the timeout has passed since the held request came; its answer still goes out.
  held.send(text("late"));
  EXPECT_EQ(slowHandler.read().body(), "late");
}

TEST_F(ListenerTest, AHandlerAnswersLaterFromAnyThreadOnceOnly) {
  start(small());
  RawConnection client = connect();
  client.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  const Responder first = nextHeld();
  std::thread([first] {
    first.send(text("from another thread"));
    first.send(text("twice"));
  }).join();
  EXPECT_EQ(client.read().body(), "from another thread");

  client.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  const Responder second = nextHeld();
  first.send(text("stale"));  // a responder of an earlier request answers nothing
  second.send(text("second"));
  EXPECT_EQ(client.read().body(), "second");

  client.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  nextHeld().close();
  EXPECT_EQ(client.readToEnd(), "");

  RawConnection dropped = connect();
  dropped.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  { const Responder forgotten = nextHeld(); }  // the last copy goes unanswered
  EXPECT_EQ(dropped.readToEnd(), "");
}

TEST_F(ListenerTest, AStreamedAnswerGoesOutPieceByPieceAndTheConnectionGoesOn) {
  start(small());
  RawConnection client = connect();
  client.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  Response header;
  header.result(bhttp::status::ok);
  header.set(bhttp::field::content_type, "application/pdf");
  const std::shared_ptr<BodyStream> body = nextHeld().stream(std::move(header));
  ASSERT_TRUE(body->write("first piece|"));
  // The client has the header and the first piece while the rest is still being made.
  const std::string head = client.readUntil("first piece|");
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/pdf"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  ASSERT_TRUE(body->write("second"));
  body->end();
  EXPECT_FALSE(body->write("after the end"));
  EXPECT_EQ(client.readUntil("\r\n0\r\n\r\n"), "\r\n6\r\nsecond\r\n0\r\n\r\n");
  client.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read().body(), "GET /next ");
  EXPECT_TRUE(contains(events(), "written"));
}

TEST_F(ListenerTest, AStreamCutOrDroppedBeforeItsEndNeverEndsWhole) {
  start(small());
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "cut");
    RawConnection client = connect();
    client.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    {
      std::shared_ptr<BodyStream> body = nextHeld().stream(text(""));
      ASSERT_TRUE(body->write("part of a document"));
      client.readUntil("part of a document");
      if (!dropped) body->cut();
    }
    const std::string rest = client.readToEnd();
    EXPECT_EQ(rest.find("0\r\n\r\n"), std::string::npos) << "a last chunk after a cut: " << rest;
  }
  const std::vector<std::string> heard = events();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "write failed"), 2);
}

TEST_F(ListenerTest, AStreamWriterIsNotHeldByAClientThatStopsReading) {
  start(small());
  RawConnection client = connect();
  client.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::shared_ptr<BodyStream> body = nextHeld().stream(text(""));
  // The client reads nothing: the socket's buffers fill, then the queue, and a write with a
  // deadline gives up at it instead of waiting for the client.
  const std::string piece(64 * 1024, 'x');
  int written = 0;
  while (written < 4000 && body->write(piece, BodyStream::Clock::now())) ++written;
  ASSERT_LT(written, 4000) << "the queue took pieces without bound";
  // A writer that waits without a deadline is let go when the client leaves.
  std::promise<void> released;
  std::thread writer([&] {
    while (body->write(piece)) {
    }
    released.set_value();
  });
  client.close();
  const bool ended = released.get_future().wait_for(20s) == std::future_status::ready;
  if (!ended) body->cut();  // lets the writer go, so that the test fails instead of hanging
  writer.join();
  ASSERT_TRUE(ended) << "the writer still waits for a client that left";
  body->end();
  EXPECT_FALSE(body->write(piece));
}

TEST_F(ListenerTest, AFactoryWithoutAHandlerClosesTheConnection) {
  refuseConnections_ = true;
  start(small());
  RawConnection client = connect();
  EXPECT_TRUE(client.closedByServer());
}

// Out of file descriptors, accept fails at once every time: the listener waits longer after each
// failure, says so, and serves the waiting connection once descriptors are free again.
TEST(Listener, OutOfDescriptorsAcceptBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own (it probes memory through a pipe) and
  // reports false faults once none is left; the plain build runs this test.
  GTEST_SKIP() << "needs a process without sanitizers";
#endif
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, long long>> failures;  // guarded by mutex
  ListenerSettings settings;
  settings.acceptFailed = [&](const boost::system::error_code& ec, std::chrono::milliseconds retry) {
    std::lock_guard lock(mutex);
    failures.emplace_back(ec.message(), retry.count());
    changed.notify_all();
  };
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Listener listener(io, settings, RequestHandler([](Request request, Responder responder) {
                      Response response;
                      response.result(bhttp::status::ok);
                      response.body() = std::string(request.target());
                      responder.send(std::move(response));
                    }));
  ASSERT_FALSE(listener.listen({asio::ip::make_address_v4("127.0.0.1"), 0}));
  std::thread runner([&] { io.run(); });

  // The client's socket exists before descriptors run out; the lowest free number becomes the limit.
  asio::io_context clientIo;
  asio::ip::tcp::socket client(clientIo);
  client.open(asio::ip::tcp::v4());
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  client.connect({asio::ip::make_address_v4("127.0.0.1"), listener.port()});
  bool backedOff = false;
  {
    std::unique_lock lock(mutex);
    backedOff = changed.wait_for(lock, 20s, [&] { return failures.size() >= 3; });
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(backedOff) << "accept did not fail repeatedly";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(failures[0], std::make_pair(std::string("Too many open files"), 10LL));
    EXPECT_EQ(failures[1].second, 20);
    EXPECT_EQ(failures[2].second, 40);
  }

  const timeval wait{20, 0};  // a server that never answers fails the read, not the whole run
  ASSERT_EQ(::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  const std::string request = "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  asio::write(client, asio::buffer(request));
  std::string answer;
  char chunk[4096];
  // Plain recv, which honours the receive timeout, up to the server's close.
  for (ssize_t n; (n = ::recv(client.native_handle(), chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("/after"), std::string::npos) << answer;
  listener.stop();
  work.reset();
  runner.join();
}

TEST(Listener, ListenFailsOnAPortInUse) {
  asio::io_context io;
  Listener first(io, {}, RequestHandler([](Request, Responder) {}));
  ASSERT_FALSE(first.listen({asio::ip::make_address_v4("127.0.0.1"), 0}));
  Listener second(io, {}, RequestHandler([](Request, Responder) {}));
  EXPECT_EQ(second.listen({asio::ip::make_address_v4("127.0.0.1"), first.port()}), asio::error::address_in_use);
  EXPECT_EQ(second.port(), 0);
}

}  // namespace
}  // namespace ostrel::http
