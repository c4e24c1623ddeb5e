#include "tasks/UWebSocketClient.h"

#include "backend/USession.h"
#include "log/SecretMask.h"
#include "log/syslog.h"
#include "platform/DateTime.h"
#include "platform/Json.h"
#include "platform/MainThread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// How long a closing handshake may take when the client is destroyed, before the socket is
// simply closed: destruction must not wait on a peer that does not answer.
constexpr auto kCloseGrace = std::chrono::seconds(1);
// Without traffic for this long a ping goes out, and the link counts as lost when nothing
// comes back either; otherwise a silently dead link would never be noticed and replaced.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

// The part of the session address after its first "//" (all of it when there is none), cut
// before the last ":" when that is not its first character: "http://host:8080" gives "host".
std::string hostOf(const std::string& address) {
  const auto slashes = address.find("//");
  std::string host = slashes == std::string::npos ? address : address.substr(slashes + 2);
  const auto colon = host.rfind(':');
  if (colon != std::string::npos && colon > 0) host.erase(colon);
  return host;
}

std::string localNowText() {
  return formatDateTime(localDateTime(std::chrono::system_clock::now()), userLocale());
}

}  // namespace

// Everything on the I/O thread: one connection at a time, and the retry timer. Its handlers run
// only on that thread, so none of this is locked.
struct TWebSocketClient::Io {
  struct Connection {
    Connection(asio::io_context& ioc, unsigned long long id) : ws(ioc), id(id) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;  // front is being written
    unsigned long long id;
    bool open = false;  // handshake done
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  Io(TWebSocketClient& owner, std::string host, int port)
      : owner(&owner),
        alive(owner.alive_),
        host(std::move(host)),
        port(std::to_string(port)),
        origin("ws://" + this->host + ":" + this->port + "/"),
        interval(owner.reconnectInterval),
        timeout(owner.connectTimeout) {
    asio::post(ioc, [this] { connect(); });
    thread = std::thread([this] { run(); });
  }

  ~Io() {
    asio::post(ioc, [this] { shutdown(); });
    thread.join();
  }

  void run() {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        AddLogString(std::string("Pulsor connection exception: ") + e.what());
      }
    }
  }

  // Runs `call` on the owner on the main thread, unless the owner is gone by then.
  void toOwner(std::function<void(TWebSocketClient&)> call) {
    if (stopping) return;
    try {
      MainThread::post([alive = alive, owner = owner, call = std::move(call)] {
        if (!alive.expired()) call(*owner);
      });
    } catch (const std::exception&) {
      // No main loop installed: nobody to tell.
    }
  }

  void connect() {
    if (stopping) return;
    auto c = std::make_shared<Connection>(ioc, ++lastId);
    current = c;
    resolver.async_resolve(host, port, [this, c](beast::error_code ec, const tcp::resolver::results_type& results) {
      if (c != current) return;
      if (ec) return failed(c, ec);
      beast::get_lowest_layer(c->ws).expires_after(timeout);
      beast::get_lowest_layer(c->ws).async_connect(
          results, [this, c](beast::error_code ec, const tcp::endpoint&) { onConnect(c, ec); });
    });
  }

  void onConnect(const ConnectionPtr& c, beast::error_code ec) {
    if (c != current) return;
    if (ec) return failed(c, ec);
    // From here the websocket stream's own timers govern; the TCP one would cut idle links.
    beast::get_lowest_layer(c->ws).expires_never();
    c->ws.set_option(websocket::stream_base::timeout{timeout, kIdleTimeout, true});
    c->ws.set_option(websocket::stream_base::decorator(
        [origin = origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    c->ws.async_handshake(host + ":" + port, "/", [this, c](beast::error_code ec) { onHandshake(c, ec); });
  }

  void onHandshake(const ConnectionPtr& c, beast::error_code ec) {
    if (c != current) return;
    if (ec) return failed(c, ec);
    c->open = true;
    toOwner([id = c->id](TWebSocketClient& owner) { owner.onOpened(id); });
    read(c);
  }

  void read(const ConnectionPtr& c) {
    c->ws.async_read(c->buffer, [this, c](beast::error_code ec, std::size_t) {
      if (c != current) return;
      if (ec) return lost(c);
      if (c->ws.got_text()) {
        toOwner([text = beast::buffers_to_string(c->buffer.data()), at = localNowText()](TWebSocketClient& owner) {
          owner.onText(text, at);
        });
      }
      c->buffer.consume(c->buffer.size());
      read(c);
    });
  }

  // Queues a text frame for connection `id`; dropped when that connection is gone already.
  void send(unsigned long long id, std::string frame) {
    if (!current || current->id != id || !current->open) return;
    current->outbox.push_back(std::move(frame));
    if (current->outbox.size() == 1) write(current);
  }

  void write(const ConnectionPtr& c) {
    c->ws.text(true);
    c->ws.async_write(asio::buffer(c->outbox.front()), [this, c](beast::error_code ec, std::size_t) {
      if (c != current) return;
      if (ec) return lost(c);
      c->outbox.pop_front();
      if (!c->outbox.empty()) write(c);
    });
  }

  // An open connection ended.
  void lost(const ConnectionPtr& c) {
    drop(c);
    toOwner([](TWebSocketClient& owner) { owner.onClosed(); });
    retryLater();
  }

  // An attempt failed before the connection opened.
  void failed(const ConnectionPtr& c, beast::error_code ec) {
    drop(c);
    toOwner([text = ec.message()](TWebSocketClient& owner) { owner.onFailed(text); });
    retryLater();
  }

  // Handlers still pending on `c` see that it is no longer current and end quietly.
  void drop(const ConnectionPtr& c) {
    current.reset();
    beast::get_lowest_layer(c->ws).close();
  }

  void retryLater() {
    if (stopping) return;
    retryTimer.expires_after(interval);
    retryTimer.async_wait([this](beast::error_code ec) {
      if (!ec) connect();
    });
  }

  // Ends all work, so that run() returns once the last handler has run.
  void shutdown() {
    stopping = true;
    work.reset();
    resolver.cancel();
    retryTimer.cancel();
    const ConnectionPtr c = std::exchange(current, nullptr);
    if (!c) return;
    if (!c->open) return beast::get_lowest_layer(c->ws).close();
    closeTimer.expires_after(kCloseGrace);
    closeTimer.async_wait([c](beast::error_code ec) {
      if (!ec) beast::get_lowest_layer(c->ws).close();
    });
    c->ws.async_close(websocket::close_code::normal, [this, c](beast::error_code) {
      closeTimer.cancel();
      beast::get_lowest_layer(c->ws).close();
    });
  }

  TWebSocketClient* owner;
  std::weak_ptr<Alive> alive;
  const std::string host, port, origin;
  const std::chrono::milliseconds interval, timeout;

  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  tcp::resolver resolver{ioc};
  asio::steady_timer retryTimer{ioc};
  asio::steady_timer closeTimer{ioc};
  ConnectionPtr current;
  unsigned long long lastId = 0;
  bool stopping = false;
  std::thread thread;  // last: started once everything above exists
};

TWebSocketClient::TWebSocketClient(TSession* session, int port) : Port(port), session_(session) {}

TWebSocketClient::~TWebSocketClient() {
  destroying_ = true;
  events_.clear();
  alive_.reset();  // tasks already posted to the main thread now do nothing
  io_.reset();     // closes the connection and joins the I/O thread
}

void TWebSocketClient::Start() {
  if (io_) return;
  io_ = std::make_unique<Io>(*this, hostOf(session_ ? session_->address : std::string()), Port);
}

void TWebSocketClient::AddListener(const std::string& name, const std::string& eventName, TEventListener* listener) {
  events_[eventName].try_emplace(name, listener);
}

void TWebSocketClient::RemoveListener(const std::string& name, const std::string& eventName) {
  const auto event = events_.find(eventName);
  if (event != events_.end()) event->second.erase(name);
}

// Calls `call` on every listener (of `eventName` only, when given). A callback may add or
// remove listeners or destroy the client, so the set is taken first and each listener is
// looked up again right before its call.
template <class Call>
void TWebSocketClient::notifyListeners(const std::string* eventName, Call call) {
  struct Entry {
    std::string event, name;
    TEventListener* listener;
  };
  std::vector<Entry> entries;
  for (const auto& [event, listeners] : events_) {
    if (eventName && event != *eventName) continue;
    for (const auto& [name, listener] : listeners)
      if (listener) entries.push_back({event, name, listener});
  }
  const std::weak_ptr<Alive> alive = alive_;
  for (const auto& entry : entries) {
    if (alive.expired()) return;  // destroyed by an earlier callback: touch nothing of it
    const auto event = events_.find(entry.event);
    if (event == events_.end()) continue;
    const auto found = event->second.find(entry.name);
    if (found == event->second.end() || found->second != entry.listener) continue;
    call(*entry.listener);
  }
}

void TWebSocketClient::onOpened(unsigned long long connection) {
  if (destroying_) return;
  const std::string token = session_ ? session_->token : std::string();
  registerSecret(token);  // the login pinned it; this refreshes a token set some other way
  boost::json::object auth;
  auth["type"] = "auth";
  auth["token"] = token;
  asio::post(io_->ioc, [io = io_.get(), connection, frame = writeJson(auth)]() mutable {
    io->send(connection, std::move(frame));
  });
  notifyListeners(nullptr, [](TEventListener& listener) { listener.Connected(); });
}

void TWebSocketClient::onClosed() {
  if (destroying_) return;
  notifyListeners(nullptr, [](TEventListener& listener) { listener.Disconnected(); });
}

void TWebSocketClient::onFailed(const std::string& text) {
  if (destroying_) return;
  notifyListeners(nullptr, [&text](TEventListener& listener) { listener.ErrorReceive(text); });
}

void TWebSocketClient::onText(const std::string& text, const std::string& receivedAt) {
  AddLogString("Pulsor message recieved at " + receivedAt + ": " + text);
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(text, ec);
  if (ec) return AddLogString("Pulsor message exception: " + ec.message());
  if (!parsed.is_object()) return AddLogString("Pulsor message exception: not a JSON object");
  const auto& event = parsed.get_object();
  const auto* data = event.if_contains("data");
  const auto* type = event.if_contains("type");
  if (!data || data->is_null() || !type) return;
  const std::string eventName = jsonCellText(*type);
  if (eventName.empty() || !events_.contains(eventName)) return;
  std::string message;
  try {
    message = writeJson(parsed, {.asciiOnly = false});
  } catch (const std::exception& e) {
    return AddLogString(std::string("Pulsor message exception: ") + e.what());
  }
  notifyListeners(&eventName,
                  [&eventName, &message](TEventListener& listener) { listener.MessageReceive(eventName, message); });
}

}  // namespace ostrel
