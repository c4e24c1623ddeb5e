#include "support/FakeBackend.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct Route {
  std::string method;
  std::string path;  // without the trailing "*" when prefix is set
  bool prefix = false;
  FakeBackend::Handler handler;

  bool matches(std::string_view requestMethod, std::string_view requestPath) const {
    return requestMethod == method && (prefix ? requestPath.starts_with(path) : requestPath == path);
  }
};

bool containsHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return true;
  return false;
}

RecordedRequest record(const http::request<http::string_body>& request) {
  RecordedRequest recorded;
  recorded.method = request.method_string();
  recorded.target = request.target();
  recorded.version = static_cast<int>(request.version());
  for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
  recorded.body = request.body();
  return recorded;
}

// What the test thread and the I/O thread share.
struct State {
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;

  // Records the request, then picks its reply. Runs on the I/O thread.
  Reply answer(RecordedRequest recorded) {
    const std::string_view target = recorded.target;
    const std::string path{target.substr(0, target.find('?'))};
    FakeBackend::Handler handler;
    {
      std::lock_guard lock(mutex);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->matches(recorded.method, path)) {
          handler = it->handler;
          break;
        }
      }
      requests.push_back(recorded);
    }
    if (!handler) return Reply::bytes("no route", 404, "text/plain");
    // Called unlocked so that a handler may use the backend itself.
    try {
      return handler(recorded);
    } catch (const std::exception& e) {
      return Reply::bytes(std::string("handler threw: ") + e.what(), 500, "text/plain");
    }
  }
};

// One accepted connection; reads requests until the client or a reply closes it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, State& state)
      : stream_(std::move(socket)), timer_(stream_.get_executor()), state_(state) {}

  void run() { doRead(); }

 private:
  void doRead() {
    parser_.emplace();
    parser_->header_limit(1 << 20);
    parser_->body_limit(std::uint64_t{256} << 20);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::onReadHeader, shared_from_this()));
  }

  void onReadHeader(beast::error_code ec, std::size_t) {
    if (ec) return hangUp();
    // Clients such as libcurl wait for "100 Continue" before sending a large body.
    const auto& header = parser_->get();
    if (header.version() == 11 && beast::iequals(header[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        beast::bind_front_handler(&Session::onContinue, shared_from_this()));
      return;
    }
    doReadBody();
  }

  void onContinue(beast::error_code ec, std::size_t) {
    if (ec) return hangUp();
    doReadBody();
  }

  void doReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec) return hangUp();
    const http::request<http::string_body> request = parser_->release();
    reply_ = state_.answer(record(request));
    keepAlive_ = request.keep_alive();
    headOnly_ = request.method() == http::verb::head;
    version_ = request.version();
    if (reply_.delay.count() <= 0) return doReply();
    // A timer, not a sleep: other connections keep being served meanwhile.
    timer_.expires_after(reply_.delay);
    timer_.async_wait(beast::bind_front_handler(&Session::onDelay, shared_from_this()));
  }

  void onDelay(beast::error_code ec) {
    if (ec) return hangUp();
    doReply();
  }

  void doReply() {
    if (reply_.closeWithoutAnswer) return hangUp();
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<unsigned>(reply_.status));
    for (const auto& [name, value] : reply_.headers) response_.insert(name, value);
    const bool framed =
        containsHeader(reply_.headers, "Content-Length") || containsHeader(reply_.headers, "Transfer-Encoding");
    if (!framed && reply_.status != 204 && reply_.status != 304) response_.content_length(reply_.body.size());
    if (!headOnly_) response_.body() = std::move(reply_.body);
    // A scripted Connection header decides; otherwise follow the client.
    if (containsHeader(reply_.headers, "Connection"))
      keepAlive_ = keepAlive_ && response_.keep_alive();
    else
      response_.keep_alive(keepAlive_);
    http::async_write(stream_, response_, beast::bind_front_handler(&Session::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, std::size_t) {
    if (ec) return hangUp();
    if (!keepAlive_) return hangUp();
    doRead();
  }

  // The whole request has been read, so the client sees a clean EOF rather than a reset.
  void hangUp() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer timer_;
  State& state_;
  Reply reply_;
  http::response<http::string_body> response_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool headOnly_ = false;
};

}  // namespace

struct FakeBackend::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  State state;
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
    // Returns at once even with replies pending; their sessions die with the io_context.
    ioc.stop();
    thread.join();
  }

  void doAccept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;  // aborted on shutdown; any other failure ends accepting too
      {
        std::lock_guard lock(state.mutex);
        ++state.connections;
      }
      std::make_shared<Session>(std::move(socket), state)->run();
      doAccept();
    });
  }
};

// --- RecordedRequest, Reply ---

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return v;
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const { return containsHeader(headers, name); }

std::vector<std::string> RecordedRequest::headerLines() const {
  std::vector<std::string> lines;
  lines.reserve(headers.size());
  for (const auto& [n, v] : headers) lines.push_back(n + ": " + v);
  return lines;
}

Reply Reply::json(std::string body, int status) {
  return bytes(std::move(body), status, "application/json; charset=utf-8");
}

Reply Reply::bytes(std::string body, int status, std::string contentType) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::move(contentType));
  reply.body = std::move(body);
  return reply;
}

Reply Reply::hangUp() {
  Reply reply;
  reply.closeWithoutAnswer = true;
  return reply;
}

// --- FakeBackend ---

FakeBackend::FakeBackend() : impl_(std::make_unique<Impl>()) {}

FakeBackend::~FakeBackend() = default;

unsigned short FakeBackend::port() const { return impl_->port; }

std::string FakeBackend::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeBackend::url(std::string_view path) const { return "http://" + address() + std::string(path); }

void FakeBackend::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeBackend::on(std::string method, std::string path, Handler handler) {
  Route route{std::move(method), std::move(path), false, std::move(handler)};
  if (route.path.ends_with('*')) {
    route.path.pop_back();
    route.prefix = true;
  }
  std::lock_guard lock(impl_->state.mutex);
  impl_->state.routes.push_back(std::move(route));
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.requests;
}

std::size_t FakeBackend::requestCount() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.requests.size();
}

std::size_t FakeBackend::connectionCount() const {
  std::lock_guard lock(impl_->state.mutex);
  return impl_->state.connections;
}

void FakeBackend::clearRequests() {
  std::lock_guard lock(impl_->state.mutex);
  impl_->state.requests.clear();
}

}  // namespace ostrel::test
