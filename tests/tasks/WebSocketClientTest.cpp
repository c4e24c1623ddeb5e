/*
 * Tests TWebSocketClient against a FakePushService on a local port. SetUp installs a main thread
 * whose poster queues tasks into an EventLoop and counts them, so a test can either pump that loop
 * until a condition holds or wait until work has been queued without running it. Recorder
 * subscribes one listener and keeps the order of its callbacks, checking that each arrives on the
 * main thread. The tests cover the auth frame sent on each connection, the origin, dispatch by
 * event type, logging of bad messages, retries after failures, destruction with events still
 * queued, and adding and removing listeners.
 */
#include "tasks/UWebSocketClient.h"

#include "backend/USession.h"
#include "log/LogTestSupport.h"
#include "platform/MainThread.h"
#include "support/FakePushService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;
using test::FakePushService;
using Strings = std::vector<std::string>;

constexpr auto kWait = 10s;  // generous: only a failing test waits this long
// A quote makes pasted-together JSON show.
const std::string kToken = "tok\"5e1d";
// The exact first frame expected on each connection: the quote inside the token arrives escaped,
// so the token went through a JSON writer and was not pasted in.
const std::string kAuth = R"({"type":"auth","token":"tok\"5e1d"})";

// What one listener hears, in order. Every callback must arrive on the main thread.
struct Recorder {
  // Each callback appends one entry to `calls`; an error also keeps its text in `errors`, so a
  // test can check both the order of events and what was reported.
  Recorder() {
    listener.OnConnected = [this] { note("connected"); };
    listener.OnDisconnected = [this] { note("disconnected"); };
    listener.OnMessage = [this](const std::string& type, const std::string& msg) { note(type + " " + msg); };
    listener.OnError = [this](const std::string& text) {
      note("error");
      errors.push_back(text);
    };
  }
  // The callbacks capture `this`, so a copy would still record into the original; copying is
  // forbidden for that reason.
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void note(std::string what) {
    EXPECT_TRUE(MainThread::isMainThread()) << what;
    calls.push_back(std::move(what));
  }
  // Counts exact matches only, so "connected" does not match a message entry such as "report ...".
  long count(const std::string& what) const { return std::count(calls.begin(), calls.end(), what); }

  TEventListener listener;
  Strings calls;
  Strings errors;
};

class WebSocketClientTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // The loop's poster, counting: a test can wait for work to reach the main thread without
    // running it.
    MainThread::install(
        [this](MainThread::Task task) {
          // The task is queued before the counter moves, so once awaitPosted sees the count, the
          // task is already waiting in the loop.
          loop.post(std::move(task));
          std::lock_guard lock(postedMutex);
          ++posted;
          postedChanged.notify_all();
        },
        [this] { loop.runPending(); });
    // Host and port of the fake service; the port part is ignored by the client (see the address
    // test), which is given the service port directly in makeClient.
    session.address = "http://127.0.0.1:" + std::to_string(service.port());
    session.token = kToken;
  }

  void TearDown() override {
    // The client goes first, so its destruction happens while the counting poster is still
    // installed.
    client.reset();
    MainThread::uninstall();
    LogTest::TearDown();
  }

  // Port 0 means the service's own port. The short reconnect interval keeps the retry tests to a
  // fraction of a second per attempt.
  TWebSocketClient& makeClient(int port = 0) {
    client = std::make_unique<TWebSocketClient>(&session, port ? port : service.port());
    client->reconnectInterval = 100ms;
    return *client;
  }

  // Runs queued main-thread tasks until `done` holds; false once kWait passes.
  bool pumpUntil(const std::function<bool()>& done) { return loop.runUntil(done, kWait); }

  // Returns an empty list for a connection that does not exist yet, so predicates can poll a
  // connection before the client has opened it.
  Strings framesOf(std::size_t connection) const {
    const auto all = service.connections();
    return connection < all.size() ? all[connection].frames : Strings{};
  }

  // Starts the client and waits until connection `n` has authenticated and `r` heard of it.
  void startAndAwaitAuth(Recorder& r, std::size_t n = 0) {
    // Compared with the count taken before Start, so a second authentication (a later connection
    // index) is not satisfied by an earlier "connected".
    const auto connectedBefore = r.count("connected");
    client->Start();
    ASSERT_TRUE(pumpUntil([&] { return framesOf(n).size() == 1 && r.count("connected") > connectedBefore; }));
  }

  std::size_t postedCount() {
    std::lock_guard lock(postedMutex);
    return posted;
  }

  // Destroys the client on another thread; false when that does not end within kWait: a
  // destructor that waits for the peer or a time-out fails the test instead of hanging it.
  bool destroyClient() {
    // The promise is shared with the detached thread, so it stays alive even after this method has
    // returned on a time-out.
    auto destroyed = std::make_shared<std::promise<void>>();
    auto done = destroyed->get_future();
    // The client is moved out of the fixture, so TearDown finds `client` empty; if the destructor
    // hangs, the thread is simply abandoned.
    std::thread([destroyed, c = std::move(client)]() mutable {
      c.reset();
      destroyed->set_value();
    }).detach();
    return done.wait_for(kWait) == std::future_status::ready;
  }

  // Waits, without running them, until `n` tasks have been posted to the main thread in all.
  bool awaitPosted(std::size_t n) {
    std::unique_lock lock(postedMutex);
    // The predicate form re-checks after spurious wake-ups and returns false once kWait has
    // passed.
    return postedChanged.wait_for(lock, kWait, [&] { return posted >= n; });
  }

  // The raw texts of the "message received" log entries, each checked for its timestamp.
  Strings loggedMessages() {
    static const std::regex entry(R"(Pulsor message recieved at \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d: (.*))");
    Strings texts;
    for (const auto& line : splitLines(logBufferSnapshot())) {
      if (!line.starts_with("Pulsor message recieved")) continue;
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, entry)) << line;
      // A line that does not match keeps its whole text, so the comparison with the sent texts
      // fails visibly instead of losing the entry.
      texts.push_back(m.size() > 1 ? m[1].str() : line);
    }
    return texts;
  }

  Strings loggedExceptions() {
    Strings texts;
    for (const auto& line : splitLines(logBufferSnapshot()))
      if (line.starts_with("Pulsor message exception: ")) texts.push_back(line);
    return texts;
  }

  // The origin the client is expected to send: ws scheme, service host and port, a trailing slash.
  std::string origin() const { return "ws://127.0.0.1:" + std::to_string(service.port()) + "/"; }

  EventLoop loop;
  std::mutex postedMutex;
  std::condition_variable postedChanged;
  std::size_t posted = 0;
  FakePushService service;
  TSession session;
  std::unique_ptr<TWebSocketClient> client;  // last: goes first
};

// A throwing OnMessage is contained by MessageReceive, while exceptions from OnError and
// OnConnected reach the caller.
TEST(WebSocketEventListener, OnlyMessageErrorsStopAtTheListener) {
  TEventListener listener;
  EXPECT_NO_THROW(listener.Connected());  // no callbacks set: nothing happens
  EXPECT_NO_THROW(listener.ErrorReceive("e"));
  listener.OnMessage = [](const std::string&, const std::string&) { throw std::runtime_error("bad listener"); };
  EXPECT_NO_THROW(listener.MessageReceive("t", "{}"));
  listener.OnError = [](const std::string&) { throw std::runtime_error("bad listener"); };
  EXPECT_THROW(listener.ErrorReceive("e"), std::runtime_error);
  listener.OnConnected = [] { throw std::runtime_error("bad listener"); };
  EXPECT_THROW(listener.Connected(), std::runtime_error);
}

// Both listeners hear connected and disconnected, even though "other" is never sent; after dropAll
// the client reconnects on its own and authenticates again.
TEST_F(WebSocketClientTest, AuthenticatesOnEveryConnectionAndAnnouncesEachOne) {
  Recorder a, b;
  makeClient();
  client->AddListener("a", "report", &a.listener);
  client->AddListener("b", "other", &b.listener);
  startAndAwaitAuth(a);
  EXPECT_EQ(framesOf(0), Strings{kAuth});
  EXPECT_EQ(service.connections()[0].origin, origin());

  service.dropAll();
  ASSERT_TRUE(pumpUntil([&] { return framesOf(1).size() == 1 && a.count("connected") == 2 && b.count("connected") == 2; }));
  EXPECT_EQ(framesOf(1), Strings{kAuth});
  EXPECT_EQ(service.connections()[1].origin, origin());
  const Strings sequence{"connected", "disconnected", "connected"};
  EXPECT_EQ(a.calls, sequence);
  EXPECT_EQ(b.calls, sequence);
  EXPECT_EQ(service.connectionCount(), 2u);
}

// Each address here has a different scheme or port, yet the origin is built from the service's
// host and port every time. Each iteration opens one new connection, so connection `i` belongs to
// iteration `i`; the reset closes it before the next client starts.
TEST_F(WebSocketClientTest, TakesTheHostFromTheSessionAddressAndThePortFromTheClient) {
  // The address's own port and path never count; Port does.
  const Strings addresses{"https://127.0.0.1:1", "127.0.0.1:1", "ws://127.0.0.1"};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    SCOPED_TRACE(addresses[i]);
    Recorder r;
    session.address = addresses[i];
    makeClient();
    client->AddListener("r", "report", &r.listener);
    startAndAwaitAuth(r, i);
    EXPECT_EQ(service.connections()[i].origin, origin());
    client.reset();
  }
}

// Only the last text is a well-formed "report" event. Listeners receive it re-serialised without
// spaces but with the keys in their original order, and a listener's exception does not stop the
// ones after it. Every text, including those dispatched to nobody, is logged raw, and none of
// these counts as an exception.
TEST_F(WebSocketClientTest, DispatchesWellFormedEventsToEveryListenerOfTheirType) {
  Recorder thrower, a, b, other;
  thrower.listener.OnMessage = [&](const std::string&, const std::string&) {
    thrower.note("threw");
    throw std::runtime_error("listener failure");
  };
  makeClient();
  client->AddListener("0-thrower", "report", &thrower.listener);  // called first: names sort
  client->AddListener("a", "report", &a.listener);
  client->AddListener("b", "report", &b.listener);
  client->AddListener("o", "other", &other.listener);
  startAndAwaitAuth(a);

  const Strings sent{
      R"({"type":"Report","data":1})",     // the type's case counts
      R"({"type":"report"})",              // no data
      R"({"type":"report","data":null})",  // null data
      R"({"type":"unknown","data":1})",    // nobody registered
      R"({"type":"","data":1})",
      R"({"data":1})",
      R"({"type":"other","data":2})",
      R"( { "type" : "report", "data" : {"id" : 7, "name" : "Ünï"}, "extra" : [true, null] } )",
  };
  for (const auto& text : sent) service.sendToAll(text);
  // The other recorders are checked after a and b have both heard the event.
  ASSERT_TRUE(pumpUntil([&] { return a.calls.size() == 2 && b.calls.size() == 2; }));

  const std::string event = R"({"type":"report","data":{"id":7,"name":"Ünï"},"extra":[true,null]})";
  EXPECT_EQ(a.calls, (Strings{"connected", "report " + event}));
  EXPECT_EQ(b.calls, (Strings{"connected", "report " + event}));
  EXPECT_EQ(thrower.calls, (Strings{"connected", "threw"}));
  EXPECT_EQ(other.calls, (Strings{"connected", R"(other {"type":"other","data":2})"}));
  EXPECT_EQ(loggedMessages(), sent);
  EXPECT_EQ(loggedExceptions(), Strings{});
}

// Non-JSON, an array, a bare string and cut-off JSON each produce one exception log entry, and the
// connection stays open for the valid event sent after them.
TEST_F(WebSocketClientTest, LogsGarbageAndKeepsTheConnection) {
  Recorder a;
  makeClient();
  client->AddListener("a", "report", &a.listener);
  startAndAwaitAuth(a);

  const Strings garbage{"not json " + kToken, "[1,2]", R"("a string")", R"({"type":"report","data":)"};
  for (const auto& text : garbage) service.sendToAll(text);
  service.sendToAll(R"({"type":"report","data":1})");
  ASSERT_TRUE(pumpUntil([&] { return a.calls.size() == 2; }));

  EXPECT_EQ(a.calls[1], R"(report {"type":"report","data":1})");
  const Strings exceptions = loggedExceptions();
  ASSERT_EQ(exceptions.size(), garbage.size());
  // Each entry carries some reason after its prefix.
  for (const auto& e : exceptions) EXPECT_GT(e.size(), std::string("Pulsor message exception: ").size()) << e;
  // The token was registered as a secret before it went out, so the log masks it.
  const std::string log = logBufferSnapshot();
  EXPECT_EQ(log.find(kToken), std::string::npos);
  // The masked token appears in the logged text, ending with the log's CRLF line ending.
  EXPECT_NE(log.find(": not json ***\r\n"), std::string::npos) << log;
  EXPECT_EQ(service.connectionCount(), 1u);
  EXPECT_EQ(a.count("disconnected"), 0);
}

// The port of a service that has already been destroyed, so each attempt is refused; three or more
// errors show that the client keeps retrying.
TEST_F(WebSocketClientTest, EveryConnectionFailureIsReportedAndRetried) {
  int refusedPort;
  {
    FakePushService gone;
    refusedPort = gone.port();
  }
  Recorder a;
  makeClient(refusedPort);
  client->AddListener("a", "report", &a.listener);
  client->Start();
  ASSERT_TRUE(pumpUntil([&] { return a.errors.size() >= 3; }));
  for (const auto& e : a.errors) EXPECT_FALSE(e.empty());
  EXPECT_EQ(a.count("connected"), 0);
}

// SilentHandshake accepts but never answers, so every attempt ends by the 200 ms connect time-out;
// CloseAfterHandshake lets each attempt connect and then drops it; Normal finally lets one stay.
TEST_F(WebSocketClientTest, KeepsReconnectingThroughPeersThatHangOrHangUp) {
  Recorder a;
  makeClient();
  client->connectTimeout = 200ms;
  client->AddListener("a", "report", &a.listener);

  service.setMode(FakePushService::Mode::SilentHandshake);
  client->Start();
  ASSERT_TRUE(pumpUntil([&] { return a.errors.size() >= 2 && service.connectionCount() >= 2; }));
  EXPECT_EQ(a.count("connected"), 0);

  service.setMode(FakePushService::Mode::CloseAfterHandshake);
  ASSERT_TRUE(pumpUntil([&] { return a.count("disconnected") >= 2; }));

  service.setMode(FakePushService::Mode::Normal);
  const auto from = service.connectionCount();
  ASSERT_TRUE(pumpUntil([&] {
    const auto all = service.connections();
    // Only connections opened after switching to Normal count, and the last callback must be
    // "connected".
    return std::any_of(all.begin() + static_cast<long>(from), all.end(),
                       [](const auto& c) { return c.frames == Strings{kAuth}; }) &&
           a.calls.back() == "connected";
  }));
  // Connected and Disconnected alternate, whatever failed in between.
  Strings links;
  std::copy_if(a.calls.begin(), a.calls.end(), std::back_inserter(links), [](const auto& c) { return c != "error"; });
  // After removing errors, even positions must be "connected" and odd ones "disconnected":
  // links[0] connected, links[1] disconnected, and so on.
  for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(links[i], i % 2 ? "disconnected" : "connected") << i;
}

// awaitPosted makes sure the message and the loss of the link are both queued in the loop before
// the client goes; running the loop afterwards shows that neither reaches the listener.
TEST_F(WebSocketClientTest, DestroyingDropsPendingEventsAndClosesTheConnection) {
  Recorder a;
  makeClient();
  client->AddListener("a", "report", &a.listener);
  startAndAwaitAuth(a);

  // A message and the loss of the link wait for the main thread when the client goes.
  const auto before = postedCount();
  service.sendToAll(R"({"type":"report","data":1})");
  ASSERT_TRUE(awaitPosted(before + 1));
  service.dropAll();
  ASSERT_TRUE(awaitPosted(before + 2));
  client.reset();
  loop.runPending();
  EXPECT_EQ(a.calls, Strings{"connected"});

  // Destroyed while connected: the peer sees a close, and nobody hears of it.
  Recorder b;
  makeClient();
  client->AddListener("b", "report", &b.listener);
  startAndAwaitAuth(b, 1);
  // Destroyed off the test thread so a hanging destructor fails the test; the second connection
  // must then be seen as closed by the peer.
  ASSERT_TRUE(destroyClient());
  ASSERT_TRUE(pumpUntil([&] { return service.connections()[1].closed; }));
  EXPECT_EQ(b.calls, Strings{"connected"});
}

// The connect time-out is far longer than kWait, so destroyClient only succeeds if destruction
// does not wait for it.
TEST_F(WebSocketClientTest, DestroyingReturnsPromptlyWhileTheHandshakeHangs) {
  service.setMode(FakePushService::Mode::SilentHandshake);
  Recorder a;
  makeClient();
  client->connectTimeout = 10 * kWait;  // waiting for it would fail the test
  client->AddListener("a", "report", &a.listener);
  client->Start();
  ASSERT_TRUE(pumpUntil([&] { return service.connectionCount() == 1; }));

  ASSERT_TRUE(destroyClient());
  loop.runPending();
  EXPECT_EQ(a.calls, Strings{});
}

// "0" sorts first and removes "z" while the message is being dispatched, so "z" never hears it;
// the duplicate "x" for "report" never hears anything, not even "connected".
TEST_F(WebSocketClientTest, ListenerNamesAreUniquePerEventAndRemovalTakesEffect) {
  Recorder first, duplicate, elsewhere, removed, removedByPeer, remover;
  makeClient();
  client->AddListener("x", "report", &first.listener);
  client->AddListener("x", "report", &duplicate.listener);  // the name is taken: ignored
  client->AddListener("x", "other", &elsewhere.listener);   // another event: a name of its own
  client->AddListener("y", "report", &removed.listener);
  client->AddListener("0", "report", &remover.listener);
  client->AddListener("z", "report", &removedByPeer.listener);
  remover.listener.OnMessage = [&](const std::string&, const std::string&) {
    remover.note("message");
    client->RemoveListener("z", "report");  // before "z" is reached for this very message
  };
  client->RemoveListener("y", "absent");  // nothing to remove
  startAndAwaitAuth(first);

  client->RemoveListener("y", "report");
  service.sendToAll(R"({"type":"report","data":1})");
  ASSERT_TRUE(pumpUntil([&] { return first.calls.size() == 2; }));
  EXPECT_EQ(first.calls[1], R"(report {"type":"report","data":1})");
  EXPECT_EQ(duplicate.calls, Strings{});
  EXPECT_EQ(elsewhere.calls, Strings{"connected"});
  EXPECT_EQ(removed.calls, Strings{"connected"});
  EXPECT_EQ(remover.calls, (Strings{"connected", "message"}));
  EXPECT_EQ(removedByPeer.calls, Strings{"connected"});
}

}  // namespace
}  // namespace ostrel::testing
