#include "support/FakePushService.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// What the test thread and the I/O thread share.
struct State {
  mutable std::mutex mutex;
  std::vector<PushConnection> connections;
  FakePushService::Mode mode = FakePushService::Mode::Normal;
};

class Session;
using Sessions = std::map<std::size_t, std::shared_ptr<Session>>;  // open ones, by index

// One accepted connection. Lives in `sessions` until it ends, so that a silent one stays open.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::size_t index, State& state, Sessions& sessions)
      : ws_(std::move(socket)), index_(index), state_(state), sessions_(sessions) {}

  void start(FakePushService::Mode mode) {
    sessions_[index_] = shared_from_this();
    if (mode == FakePushService::Mode::SilentHandshake) return;
    closeAfterHandshake_ = mode == FakePushService::Mode::CloseAfterHandshake;
    // The upgrade request is read by hand to see its headers before accepting it.
    http::async_read(ws_.next_layer(), buffer_, request_,
                     beast::bind_front_handler(&Session::onRequest, shared_from_this()));
  }

  void send(const std::string& text) {
    if (!open_) return;
    outbox_.push_back(text);
    if (outbox_.size() == 1) doWrite();
  }

  // Ends the connection. Pending operations complete with errors and find it finished.
  void finish() {
    beast::get_lowest_layer(ws_).close();
    if (std::exchange(finished_, true)) return;
    open_ = false;
    {
      std::lock_guard lock(state_.mutex);
      state_.connections[index_].closed = true;
    }
    sessions_.erase(index_);  // may release this object: nothing after it
  }

 private:
  void onRequest(beast::error_code ec, std::size_t) {
    if (ec) return finish();
    {
      std::lock_guard lock(state_.mutex);
      state_.connections[index_].origin = request_[http::field::origin];
    }
    ws_.async_accept(request_, beast::bind_front_handler(&Session::onAccept, shared_from_this()));
  }

  void onAccept(beast::error_code ec) {
    if (ec) return finish();
    if (closeAfterHandshake_) {
      ws_.async_close(websocket::close_code::going_away,
                      [self = shared_from_this()](beast::error_code) { self->finish(); });
      return;
    }
    open_ = true;
    doRead();
  }

  void doRead() { ws_.async_read(readBuffer_, beast::bind_front_handler(&Session::onRead, shared_from_this())); }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec) return finish();
    if (ws_.got_text()) {
      std::lock_guard lock(state_.mutex);
      state_.connections[index_].frames.push_back(beast::buffers_to_string(readBuffer_.data()));
    }
    readBuffer_.consume(readBuffer_.size());
    doRead();
  }

  void doWrite() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) self->doWrite();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::size_t index_;
  State& state_;
  Sessions& sessions_;
  beast::flat_buffer buffer_, readBuffer_;
  http::request<http::string_body> request_;
  std::deque<std::string> outbox_;
  bool closeAfterHandshake_ = false;
  bool open_ = false;
  bool finished_ = false;
};

}  // namespace

struct FakePushService::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  State state;
  Sessions sessions;  // I/O thread only
  std::thread thread;  // last: starts after everything else is ready

  Impl() {
    const tcp::endpoint endpoint{asio::ip::make_address_v4("127.0.0.1"), 0};
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    doAccept();
    thread = std::thread([this] { ioc.run(); });
  }

  ~Impl() {
    ioc.stop();
    thread.join();
  }

  void doAccept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::size_t index;
      Mode mode;
      {
        std::lock_guard lock(state.mutex);
        index = state.connections.size();
        state.connections.emplace_back();
        mode = state.mode;
      }
      std::make_shared<Session>(std::move(socket), index, state, sessions)->start(mode);
      doAccept();
    });
  }

  // Runs `f` on each open session; `f` may end it.
  template <class F>
  void forEachSession(F f) {
    asio::post(ioc, [this, f] {
      const Sessions open = sessions;  // a copy: finishing one erases it from `sessions`
      for (const auto& [index, session] : open) f(*session);
    });
  }
};

FakePushService::FakePushService() : impl_(std::make_unique<Impl>()) {}

FakePushService::~FakePushService() = default;

unsigned short FakePushService::port() const { return impl_->port; }

void FakePushService::setMode(Mode mode) {
  std::lock_guard lock(impl_->state.mutex);
  impl_->state.mode = mode;
}

std::vector<PushConnection> FakePushService::connections() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.connections;
}

std::size_t FakePushService::connectionCount() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.connections.size();
}

void FakePushService::sendToAll(std::string text) {
  impl_->forEachSession([text = std::move(text)](Session& session) { session.send(text); });
}

void FakePushService::dropAll() {
  impl_->forEachSession([](Session& session) { session.finish(); });
}

}  // namespace ostrel::test
