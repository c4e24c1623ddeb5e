#include "HttpServer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>

namespace ostrel::demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(60);

}  // namespace

struct HttpServer::Shared {
  Service& service;
  LogSink log;
  std::size_t bodyLimit;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}

  void run() { doRead(); }

 private:
  void doRead() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(shared_->bodyLimit);
    stream_.expires_after(kReadTimeout);
    http::async_read_header(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onHeader, shared_from_this()));
  }

  void onHeader(beast::error_code ec, std::size_t) {
    if (ec) return close();
    const auto& header = parser_->get();
    // libcurl waits for this before it sends a large body.
    if (header.version() == 11 && beast::iequals(header[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->doReadBody();
                        });
      return;
    }
    doReadBody();
  }

  void doReadBody() {
    stream_.expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return answerTooLarge();
    if (ec) return close();
    const http::request<http::string_body> request = parser_->release();
    HttpCall call{std::string(request.method_string()), std::string(request.target()),
                  std::string(request[http::field::content_type]), request.body()};
    const HttpReply reply = shared_->service.handle(call);
    if (shared_->log)
      shared_->log(call.method + " " + Service::loggable(call.target) + " " + std::to_string(reply.status));
    write(reply, request.version(), request.keep_alive() && call.method != "HEAD");
  }

  void answerTooLarge() {
    HttpReply reply{413, "text/plain", "request body too large", {}};
    write(reply, 11, false);
  }

  void write(const HttpReply& reply, unsigned version, bool keepAlive) {
    response_ = {};
    response_.version(version);
    response_.result(static_cast<unsigned>(reply.status));
    response_.set(http::field::server, "ostrel-demo-backend");
    if (!reply.contentType.empty()) response_.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) response_.set(name, value);
    response_.body() = reply.body;
    response_.keep_alive(keepAlive);
    response_.prepare_payload();
    keepAlive_ = keepAlive;
    http::async_write(stream_, response_, beast::bind_front_handler(&Session::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, std::size_t) {
    if (ec || !keepAlive_) return close();
    doRead();
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<HttpServer::Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool keepAlive_ = false;
};

}  // namespace

HttpServer::HttpServer(asio::io_context& ioc, const std::string& address, unsigned short port, Service& service,
                       LogSink log, std::size_t bodyLimit)
    : ioc_(ioc),
      acceptor_(asio::make_strand(ioc)), shared_(std::make_shared<Shared>(Shared{service, std::move(log), bodyLimit})) {
  const tcp::endpoint endpoint{asio::ip::make_address(address), port};
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  accept();
}

HttpServer::~HttpServer() = default;

void HttpServer::accept() {
  acceptor_.async_accept(asio::make_strand(ioc_),
                         [this](beast::error_code ec, tcp::socket socket) {
                           if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
                           if (!ec) std::make_shared<Session>(std::move(socket), shared_)->run();
                           accept();
                         });
}

void HttpServer::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
  });
}

}  // namespace ostrel::demo
