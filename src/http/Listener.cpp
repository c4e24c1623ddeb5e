#include "http/Listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace ostrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::optional<Response> ConnectionHandler::onHeader(const RequestHeader&) { return std::nullopt; }
void ConnectionHandler::onRefusal(Response&) {}
void ConnectionHandler::onWritten(error_code) {}
void ConnectionHandler::onClientGone() {}

namespace detail {

// One accepted connection. It owns its socket and lives as long as an operation or a responder
// holds it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const ListenerSettings> settings,
          std::shared_ptr<ConnectionHandler> handler)
      : stream_(std::move(socket)), settings_(std::move(settings)), handler_(std::move(handler)) {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->doReadHeader(); });
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }

  // From a responder, on any thread.
  void answerFrom(std::uint64_t request, Response response) {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), request, r = std::move(response)]() mutable {
      self->onAnswer(request, std::move(r));
    });
  }
  std::shared_ptr<BodyStream> streamFrom(std::uint64_t request, Response header) {
    auto queue = std::make_shared<BodyQueue>();
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), request, queue, h = std::move(header)]() mutable {
      self->onStreamStart(request, std::move(h), queue);
    });
    return std::shared_ptr<BodyStream>(new BodyStream(shared_from_this(), std::move(queue)));
  }
  // From a stream, on any thread: pieces were queued, or it was ended or cut.
  void pumpFrom() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->pump(); });
  }

  void closeFrom(std::uint64_t request) {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), request] {
      if (!self->awaits(request)) return;
      self->awaiting_ = false;
      self->close();
    });
  }

 private:
  const Limits& limits() const { return settings_->limits; }

  void doReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().headerBytes));
    parser_->body_limit(limits().bodyBytes);
    stream_.expires_after(limits().socketTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    if (ec) return fail(ec);
    if (std::optional<Response> early = handler_->onHeader(parser_->get())) {
      if (early->keep_alive()) early->keep_alive(false);  // rewriting the field would move it
      return doWrite(std::move(*early), false);
    }
    if (parser_->is_done()) return deliver();
    // Clients that ask first (curl does for larger bodies) would otherwise wait before sending.
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](error_code ec, std::size_t) { self->onContinue(ec); });
    }
    doReadBody();
  }

  void onContinue(error_code ec) {
    if (ec) return close();
    doReadBody();
  }

  void doReadBody() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(error_code ec) {
    if (ec) return fail(ec);
    deliver();
  }

  void deliver() {
    Request request = parser_->release();
    parser_.reset();
    head_ = request.method() == bhttp::verb::head;
    version_ = request.version() == 10 ? 10 : 11;
    clientKeepsAlive_ = request.keep_alive();
    awaiting_ = true;
    const std::uint64_t number = ++request_;
    handler_->onRequest(std::move(request), Responder(shared_from_this(), number));
    if (awaits(number)) watchClient(number);
  }

  // Nothing is read while a request waits for its answer, so the socket turns readable only when
  // the client sends more or goes away; a peek tells which. The watch does not keep the session
  // alive: a request whose responders are all gone still closes its connection.
  void watchClient(std::uint64_t request) {
    stream_.socket().async_wait(tcp::socket::wait_read, [weak = weak_from_this(), request](error_code ec) {
      const std::shared_ptr<Session> self = weak.lock();
      if (!self || !self->awaits(request) || ec == asio::error::operation_aborted) return;
      if (!ec) {
        tcp::socket& socket = self->stream_.socket();
        char byte = 0;
        error_code peekError;
        socket.non_blocking(true, peekError);
        const std::size_t n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peekError);
        error_code ignored;
        socket.non_blocking(false, ignored);
        if (n > 0) return;  // a pipelined request: the client is still there
        if (peekError == asio::error::would_block || peekError == asio::error::try_again)
          return self->watchClient(request);
      }
      self->handler_->onClientGone();
    });
  }

  bool awaits(std::uint64_t request) const { return awaiting_ && request == request_; }

  void onAnswer(std::uint64_t request, Response response) {
    if (!awaits(request)) return;
    awaiting_ = false;
    response.version(version_);
    const auto status = response.result_int();
    const bool framed = response.find(bhttp::field::content_length) != response.end() ||
                        response.find(bhttp::field::transfer_encoding) != response.end();
    if (!framed && status >= 200 && status != 204 && status != 304) response.content_length(response.body().size());
    bool keepAlive = clientKeepsAlive_;
    // An answer that says how the connection goes on decides with the client; otherwise the client does.
    if (response.find(bhttp::field::connection) != response.end())
      keepAlive = keepAlive && response.keep_alive();
    else
      response.keep_alive(keepAlive);
    if (head_) response.body().clear();
    doWrite(std::move(response), keepAlive);
  }

  // A streamed answer: its header now, then its pieces as chunks one at a time (pump), then the
  // last chunk once the stream has ended, or a closed connection once it was cut or failed.
  void onStreamStart(std::uint64_t request, Response header, const std::shared_ptr<BodyQueue>& body) {
    if (!awaits(request)) {
      std::lock_guard lock(body->mutex);
      body->failed = true;
      body->drained.notify_all();
      return;
    }
    awaiting_ = false;
    streamed_ = body;
    header.version(version_);
    header.body().clear();
    header.chunked(true);
    if (header.find(bhttp::field::connection) != header.end())
      keepAlive_ = clientKeepsAlive_ && header.keep_alive();
    else
      header.keep_alive(keepAlive_ = clientKeepsAlive_);
    streamHeader_.emplace(std::move(header.base()));
    streamHeader_->chunked(true);
    streamSerializer_.emplace(*streamHeader_);
    streamWriting_ = true;
    stream_.expires_after(limits().socketTimeout);
    bhttp::async_write_header(stream_, *streamSerializer_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->streamWriting_ = false;
      if (ec) return self->streamFailed(ec);
      self->pump();
    });
  }

  void pump() {
    const std::shared_ptr<BodyQueue> body = streamed_;
    if (!body || streamWriting_) return;
    bool whole = false, closed = false;
    {
      std::lock_guard lock(body->mutex);
      if (body->failed && !body->closed) return;  // the connection is gone; waits for end() or cut()
      if (!body->pieces.empty() && !body->failed) {
        piece_ = std::move(body->pieces.front());
        body->pieces.pop_front();
      } else {
        closed = body->closed;
        whole = body->whole && !body->failed;
      }
    }
    if (!piece_.empty()) {
      streamWriting_ = true;
      if (head_) return onPieceWritten({});  // a HEAD answer has no body
      stream_.expires_after(limits().socketTimeout);
      return asio::async_write(stream_, bhttp::make_chunk(asio::buffer(piece_)),
                               [self = shared_from_this()](error_code ec, std::size_t) { self->onPieceWritten(ec); });
    }
    if (!closed) return;
    if (!whole) return streamDone(streamError_ ? streamError_ : asio::error::connection_aborted);
    streamWriting_ = true;
    stream_.expires_after(limits().socketTimeout);
    if (head_) return onLastChunk({});
    asio::async_write(stream_, bhttp::make_chunk_last(),
                      [self = shared_from_this()](error_code ec, std::size_t) { self->onLastChunk(ec); });
  }

  void onPieceWritten(error_code ec) {
    streamWriting_ = false;
    const std::size_t size = piece_.size();
    piece_.clear();
    if (ec) return streamFailed(ec);
    {
      std::lock_guard lock(streamed_->mutex);
      streamed_->queued -= size;
      streamed_->drained.notify_all();
    }
    pump();
  }

  void onLastChunk(error_code ec) {
    streamWriting_ = false;
    streamDone(ec);
  }

  // The connection takes no more of the stream: its writer hears so, and the handler once the
  // stream is ended or cut.
  void streamFailed(error_code ec) {
    streamError_ = ec;
    {
      std::lock_guard lock(streamed_->mutex);
      streamed_->failed = true;
      streamed_->pieces.clear();
      streamed_->drained.notify_all();
    }
    close();
    pump();
  }

  void streamDone(error_code ec) {
    streamed_.reset();
    streamSerializer_.reset();
    streamHeader_.reset();
    streamError_ = {};
    if (ec) {
      handler_->onWritten(ec);
      return close();
    }
    onWrite(ec);
  }

  // The read failed: a request the listener cannot read is refused, a lost client is let go.
  void fail(error_code ec) {
    if (ec == bhttp::error::header_limit)
      return refuse(bhttp::status::request_header_fields_too_large, "Request header fields too large");
    if (ec == bhttp::error::body_limit) return refuse(bhttp::status::payload_too_large, "Request body too large");
    if (ec != bhttp::error::end_of_stream &&
        ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category())
      return refuse(bhttp::status::bad_request, "Malformed request");
    close();  // end of stream, timeout, reset, abort
  }

  void refuse(bhttp::status status, std::string text) {
    Response response{status, 11};
    if (!settings_->serverName.empty()) response.set(bhttp::field::server, settings_->serverName);
    response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(false);
    response.body() = std::move(text);
    response.prepare_payload();
    handler_->onRefusal(response);
    doWrite(std::move(response), false);
  }

  void doWrite(Response response, bool keepAlive) {
    response_ = std::move(response);
    keepAlive_ = keepAlive;
    stream_.expires_after(limits().socketTimeout);
    bhttp::async_write(stream_, response_,
                       [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
  }

  void onWrite(error_code ec) {
    response_ = {};
    handler_->onWritten(ec);
    if (ec || !keepAlive_) return close();
    doReadHeader();
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const ListenerSettings> settings_;
  std::shared_ptr<ConnectionHandler> handler_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Response response_;  // being written
  // The streamed answer being written, its header, and the piece on the wire:
  std::shared_ptr<BodyQueue> streamed_;
  std::optional<bhttp::response<bhttp::empty_body>> streamHeader_;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> streamSerializer_;
  std::string piece_;
  bool streamWriting_ = false;
  error_code streamError_;  // why the connection failed under it
  // The request being answered:
  std::uint64_t request_ = 0;  // counts the connection's requests; a responder answers only its own
  bool awaiting_ = false;      // its answer has not come yet
  bool head_ = false;
  unsigned version_ = 11;
  bool clientKeepsAlive_ = false;
  bool keepAlive_ = false;  // after the answer being written
};

}  // namespace detail

// --- Responder ---

Responder::Responder(std::shared_ptr<detail::Session> session, std::uint64_t request)
    : session_(std::move(session)), request_(request) {}

void Responder::send(Response response) const { session_->answerFrom(request_, std::move(response)); }

void Responder::close() const { session_->closeFrom(request_); }

std::shared_ptr<BodyStream> Responder::stream(Response header) const {
  return session_->streamFrom(request_, std::move(header));
}

// --- BodyStream ---

BodyStream::~BodyStream() { close(false); }

bool BodyStream::write(std::string piece, Clock::time_point until) {
  if (piece.empty()) return true;
  {
    detail::BodyQueue& q = *queue_;
    std::unique_lock lock(q.mutex);
    const auto room = [&] { return q.failed || q.closed || q.queued < kQueued; };
    if (until == Clock::time_point::max())
      q.drained.wait(lock, room);
    else if (!q.drained.wait_until(lock, until, room))
      return false;
    if (q.failed || q.closed) return false;
    q.queued += piece.size();
    q.pieces.push_back(std::move(piece));
  }
  session_->pumpFrom();
  return true;
}

void BodyStream::end() { close(true); }

void BodyStream::cut() { close(false); }

void BodyStream::close(bool whole) {
  {
    detail::BodyQueue& q = *queue_;
    std::lock_guard lock(q.mutex);
    if (q.closed) return;
    q.closed = true;
    q.whole = whole;
    if (!whole) {
      q.failed = true;
      q.pieces.clear();
    }
    q.drained.notify_all();
  }
  session_->pumpFrom();
}

asio::any_io_executor Responder::executor() const { return session_->executor(); }

// --- Listener ---

namespace {

class FunctionHandler final : public ConnectionHandler {
 public:
  explicit FunctionHandler(std::shared_ptr<const RequestHandler> handler) : handler_(std::move(handler)) {}
  void onRequest(Request request, Responder responder) override {
    (*handler_)(std::move(request), std::move(responder));
  }

 private:
  std::shared_ptr<const RequestHandler> handler_;
};

}  // namespace

Listener::Listener(asio::io_context& io, ListenerSettings settings, ConnectionFactory factory)
    : io_(io),
      settings_(std::make_shared<const ListenerSettings>(std::move(settings))),
      factory_(std::move(factory)),
      acceptor_(asio::make_strand(io)),
      retry_(acceptor_.get_executor()) {}

Listener::Listener(asio::io_context& io, ListenerSettings settings, RequestHandler handler)
    : Listener(io, std::move(settings),
               [shared = std::make_shared<const RequestHandler>(std::move(handler))](const ConnectionInfo&) {
                 return std::make_shared<FunctionHandler>(shared);
               }) {}

Listener::~Listener() {
  error_code ignored;
  acceptor_.close(ignored);
}

error_code Listener::listen(const tcp::endpoint& endpoint) {
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (ec) {
    error_code ignored;
    acceptor_.close(ignored);
    port_ = 0;
    return ec;
  }
  doAccept();
  return {};
}

unsigned short Listener::port() const { return port_; }

void Listener::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  });
}

void Listener::doAccept() {
  acceptor_.async_accept(asio::make_strand(io_),
                         [this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Listener::onAccept(error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  // Out of descriptors (or memory) the same accept fails at once again: waiting keeps the
  // loop from spinning a core while connections close and free some.
  if (ec) return retryAccept(ec);
  backoff_ = std::chrono::milliseconds(0);
  error_code remoteError;
  const tcp::endpoint remote = socket.remote_endpoint(remoteError);
  ConnectionInfo info{remoteError ? std::string("-") : remote.address().to_string()};
  if (std::shared_ptr<ConnectionHandler> handler = factory_(info))
    std::make_shared<detail::Session>(std::move(socket), settings_, std::move(handler))->start();
  doAccept();
}

void Listener::retryAccept(const error_code& ec) {
  backoff_ = std::clamp(backoff_ * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  if (settings_->acceptFailed) settings_->acceptFailed(ec, backoff_);
  retry_.expires_after(backoff_);
  retry_.async_wait([this](error_code waited) {
    if (!waited && acceptor_.is_open()) doAccept();
  });
}

}  // namespace ostrel::http
