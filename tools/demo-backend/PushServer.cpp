/*
 * Runs the push-event websocket server. The acceptor gives each TCP connection its own strand and
 * its own PushSession. The session's first frame must carry a valid, non-guest token. Once
 * accepted, the session registers a weak_ptr to itself under the user's login in Shared, and it
 * reads and ignores any later frames, so closure is still noticed. PushServer::send looks up a
 * login's live sessions and queues the text on each one. Each session writes one frame at a time
 * from an outbox on its strand. A refused session gets a single answer and is then closed with
 * policy_error.
 */
#include "PushServer.h"

#include "platform/Json.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace ostrel::demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {
class PushSession;
}

// State shared by the server and its sessions, held by shared_ptr so that sessions still running
// after the PushServer is destroyed can use it.
struct PushServer::Shared {
  TokenStore& tokens;
  LogSink log;
  std::mutex mutex;  // guards byUser
  std::multimap<std::string, std::weak_ptr<PushSession>> byUser;
};

namespace {

std::string authAnswer(std::string_view status) {
  return writeJson(json::object{{"type", "auth"}, {"data", json::object{{"status", status}}}});
}

// One client. Its handlers run on its strand; send() posts there, so one write is in flight.
class PushSession : public std::enable_shared_from_this<PushSession> {
 public:
  PushSession(tcp::socket socket, std::shared_ptr<PushServer::Shared> shared)
      : ws_(std::move(socket)), shared_(std::move(shared)) {}

  // By now this session's own weak_ptr has expired, so the sweep removes it from byUser, together
  // with any other dead entries under the same login.
  ~PushSession() {
    if (login_.empty()) return;
    std::lock_guard lock(shared_->mutex);
    auto [first, last] = shared_->byUser.equal_range(login_);
    for (auto it = first; it != last;) {
      if (it->second.expired()) it = shared_->byUser.erase(it);
      else ++it;
    }
  }

  void run() {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(beast::bind_front_handler(&PushSession::onAccept, shared_from_this()));
  }

  void send(std::string text) {
    // Callers may be on any thread. Dispatching to the session's strand keeps outbox_ from being
    // touched concurrently, and `self` keeps the session alive until the task runs.
    asio::dispatch(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->queue(std::move(text));
    });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) return;
    doRead();
  }

  void doRead() { ws_.async_read(buffer_, beast::bind_front_handler(&PushSession::onRead, shared_from_this())); }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec) return;
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // A refusal returns without reading again. The session then lives only as long as its pending
    // write and close handlers hold it.
    if (login_.empty() && !authenticate(text)) return;
    doRead();
  }

  // The first frame must sign the connection in; a refusal is answered and the connection closed.
  bool authenticate(const std::string& text) {
    boost::system::error_code ec;
    const json::value frame = json::parse(text, ec);
    const json::object* o = !ec ? frame.if_object() : nullptr;
    const json::value* type = o ? o->if_contains("type") : nullptr;
    const json::value* token = o ? o->if_contains("token") : nullptr;
    std::string status = "INVALID_TOKEN";
    TokenInfo info;
    // A missing or non-string token, bad JSON, or a guest token all leave INVALID_TOKEN. Only an
    // expired token gives TOKEN_EXPIRED.
    if (type && *type == "auth" && token && token->is_string()) {
      const TokenState state = shared_->tokens.find(std::string(token->as_string()), info);
      if (state == TokenState::Expired) status = "TOKEN_EXPIRED";
      else if (state == TokenState::Valid && info.kind != TokenInfo::Kind::Guest) status = "OK";
    }
    if (status != "OK") {
      closing_ = true;
      queue(authAnswer(status));
      if (shared_->log) shared_->log("push: refused a connection (" + status + ")");
      return false;
    }
    login_ = info.login;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->byUser.emplace(login_, weak_from_this());
    }
    queue(authAnswer("OK"));
    return true;
  }

  void queue(std::string text) {
    outbox_.push_back(std::move(text));
    // A write is started only when the outbox was empty. Otherwise onWrite picks up the new text
    // after the write in progress.
    if (outbox_.size() == 1) doWrite();
  }

  void doWrite() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()), beast::bind_front_handler(&PushSession::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, std::size_t) {
    if (ec) return;
    outbox_.pop_front();
    if (!outbox_.empty()) return doWrite();
    // closing_ is checked only after the outbox is drained, so the refusal answer is sent before
    // the close.
    if (closing_) ws_.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<PushServer::Shared> shared_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;  // front is being written
  std::string login_;               // empty until signed in
  bool closing_ = false;
};

}  // namespace

PushServer::PushServer(asio::io_context& ioc, const std::string& address, unsigned short port, TokenStore& tokens,
                       LogSink log)
    : ioc_(ioc), acceptor_(asio::make_strand(ioc)), shared_(std::make_shared<Shared>(tokens, std::move(log))) {
  const tcp::endpoint endpoint{asio::ip::make_address(address), port};
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // This reads back the real port, which matters when port 0 let the system choose one.
  port_ = acceptor_.local_endpoint().port();
  accept();
}

PushServer::~PushServer() = default;

void PushServer::accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
    // Once the acceptor is closed, the handler stops re-arming, and the accept loop ends.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) std::make_shared<PushSession>(std::move(socket), shared_)->run();
    accept();
  });
}

void PushServer::send(const std::string& login, const std::string& text) {
  // Sessions are locked into shared_ptrs while the mutex is held, and sent to after it is
  // released. A session dropped while the mutex was still held would run its destructor, which
  // locks the same mutex.
  std::vector<std::shared_ptr<PushSession>> receivers;
  {
    std::lock_guard lock(shared_->mutex);
    auto [first, last] = shared_->byUser.equal_range(login);
    for (auto it = first; it != last; ++it)
      if (auto session = it->second.lock()) receivers.push_back(std::move(session));
  }
  for (const auto& session : receivers) session->send(text);
}

void PushServer::stop() {
  // The close is posted to the acceptor's strand, the same place where async_accept and its
  // handler run, so the close never runs at the same time as them.
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
  });
}

}  // namespace ostrel::demo
