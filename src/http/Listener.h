// One HTTP/1.1 listener (Boost.Beast) for every server of the project: it accepts connections,
// reads requests one after another (keep-alive), enforces the limits and the socket timeout,
// answers "Expect: 100-continue", drops the body of answers to HEAD and refuses what it cannot
// read. What a request means is its user's business: a handler per connection.
//
// Rules of the wire, the same for every user:
// - A request line and header fields over Limits::headerBytes are refused with 431, a body over
//   Limits::bodyBytes (declared or sent chunked) with 413, anything else unparsable with 400.
//   A refusal is HTTP/1.1, "text/plain; charset=utf-8", carries "Connection: close", and the
//   connection closes after it.
// - A client that stops sending or reading for Limits::socketTimeout loses the connection without
//   an answer; so does one that closes or resets it.
// - "Expect: 100-continue" is answered with "100 Continue" before the body is read, once the
//   handler has seen the header fields and not answered at once.
// - An answer to a read request goes out in the request's HTTP version. It is framed for the handler when it has
//   neither Content-Length nor Transfer-Encoding (Content-Length = body size; none for 1xx, 204
//   and 304). For HEAD its body is dropped after framing, so Content-Length tells what a GET
//   would have got.
// - The connection stays open after an answer when the request allows it (HTTP/1.1 unless
//   "Connection: close", HTTP/1.0 with "Connection: keep-alive") and the answer does not say
//   "Connection: close". Requests on one connection are read one at a time: the next is read
//   only after the answer to the last has been written.
// - While a request waits for its answer, a client that closes (or resets) the connection is
//   reported to the handler (onClientGone), so that work done only for it can stop. A client
//   that half-closes counts as gone; one that sends more (pipelining) is no longer watched.
// - A streamed answer (Responder::stream) goes out chunked while its body is made. Once its
//   header has gone, an answer can only end whole (the last chunk)
//   or be cut (the connection closes without it), so a client never takes a cut body for a
//   whole one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using RequestHeader = boost::beast::http::request_header<>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct Limits {
  // The request line, and the header fields, in bytes: Beast's parser holds each of the two to it.
  std::size_t headerBytes = 16 * 1024;
  std::uint64_t bodyBytes = 1024 * 1024;  // request body after chunked decoding, in bytes
  // For reading one request (including the wait for it on a kept-alive connection) and for
  // writing one answer. Time a handler takes to answer does not count.
  std::chrono::milliseconds socketTimeout{std::chrono::seconds(120)};
};

struct ListenerSettings {
  Limits limits;
  std::string serverName;  // "Server" field of the listener's own refusals; none when empty
  // Told of each failed accept (out of file descriptors, for one) and how long the listener
  // waits before it tries again: the wait doubles from 10 ms to 1 s while accepts keep failing.
  std::function<void(const boost::system::error_code& ec, std::chrono::milliseconds retry)> acceptFailed;
};

namespace detail {
class Session;

// What a streamed answer's producer and its connection share.
struct BodyQueue {
  std::mutex mutex;
  std::condition_variable drained;
  std::deque<std::string> pieces;
  std::size_t queued = 0;  // bytes in pieces and on the wire
  bool failed = false;     // the connection can take no more
  bool closed = false;     // end() or cut() was called
  bool whole = false;      // by end()
};
}  // namespace detail

// The body of a streamed answer, handed to the connection piece by piece from one thread (the
// producer). Writing waits while too much waits for the socket, so a slow client slows the
// producer instead of filling memory. Destroying the stream without end() cuts the answer.
class BodyStream {
 public:
  using Clock = std::chrono::steady_clock;
  // Bytes waiting for the socket beyond which write() waits.
  static constexpr std::size_t kQueued = 512 * 1024;

  ~BodyStream();
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // Queues `piece`; waits (until `until` at the latest) while kQueued bytes wait. False, and
  // nothing queued, when the answer cannot go on: the connection failed or closed, the answer was
  // cut, or the wait ran out.
  bool write(std::string piece, Clock::time_point until = Clock::time_point::max());
  // The body is whole: the last chunk follows what was written.
  void end();
  // The body cannot be finished: the connection closes without the last chunk.
  void cut();

 private:
  friend class detail::Session;
  BodyStream(std::shared_ptr<detail::Session> session, std::shared_ptr<detail::BodyQueue> queue)
      : session_(std::move(session)), queue_(std::move(queue)) {}
  void close(bool whole);

  std::shared_ptr<detail::Session> session_;
  std::shared_ptr<detail::BodyQueue> queue_;
};

// The way back to the client for one request; cheap to copy, usable from any thread. The first
// send() or close() of any copy counts, later ones are ignored. While a copy lives, the
// connection does; when the last copy goes without either, the connection closes.
class Responder {
 public:
  void send(Response response) const;
  // Closes the connection without an answer (the request has been read whole).
  void close() const;
  // Starts an answer whose body follows through the returned stream: `header` (status, fields;
  // its body is ignored) goes out at once, chunked, framed by the listener. Counts
  // as the request's answer; once another answer came first, the stream takes nothing. Meant for
  // HTTP/1.1 requests other than HEAD; for those, the stream's pieces are dropped.
  std::shared_ptr<BodyStream> stream(Response header) const;
  // The connection's strand: work posted here runs one at a time with the connection's own.
  boost::asio::any_io_executor executor() const;

 private:
  friend class detail::Session;
  Responder(std::shared_ptr<detail::Session> session, std::uint64_t request);
  std::shared_ptr<detail::Session> session_;
  std::uint64_t request_ = 0;
};

// A user's side of one connection. Every call is made on the connection's strand, one at a time,
// and must not throw.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;

  // The request line and header fields are in, the body is not. An answer returned here goes
  // out at once as it is (version and framing included) with "Connection: close", without the
  // body being read, and the connection closes after it.
  virtual std::optional<Response> onHeader(const RequestHeader& header);
  // A whole request. Answer it through the responder, at once or later from any thread. Keep the
  // responder with the work, not in the handler: it keeps the connection, and so the handler,
  // alive.
  virtual void onRequest(Request request, Responder responder) = 0;
  // The listener is about to refuse a request it could not read (400, 413, 431) with this
  // answer; the handler may add to it. Any onHeader of the same request came before.
  virtual void onRefusal(Response& response);
  // The last answer (to a request, a refusal or an onHeader answer) has been written, or could
  // not be (ec set). For a streamed answer: once its stream was ended or cut and the connection
  // is done with it.
  virtual void onWritten(boost::system::error_code ec);
  // The client closed the connection while its request waited for an answer; an answer sent
  // later goes nowhere.
  virtual void onClientGone();
};

struct ConnectionInfo {
  std::string clientAddress;  // the peer's IP address; "-" when it cannot be told
};

// Makes the handler of a new connection; returning null closes the connection at once.
using ConnectionFactory = std::function<std::shared_ptr<ConnectionHandler>(const ConnectionInfo&)>;
// For users without per-connection state: one function for every request of every connection.
using RequestHandler = std::function<void(Request request, Responder responder)>;

// Lives on one io_context, whose threads run everything of it. Destroy it only when that
// io_context runs no more (stopped, or ran out of work after stop()); connections still open
// then end with the io_context.
class Listener {
 public:
  Listener(boost::asio::io_context& io, ListenerSettings settings, ConnectionFactory factory);
  Listener(boost::asio::io_context& io, ListenerSettings settings, RequestHandler handler);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds (address reuse on) and starts accepting. On failure nothing is accepted and the
  // error is returned.
  boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
  unsigned short port() const;  // the bound port; 0 before listen() succeeded
  // Accepts no more connections (from any thread); open ones are left to finish.
  void stop();

 private:
  void doAccept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void retryAccept(const boost::system::error_code& ec);

  boost::asio::io_context& io_;
  std::shared_ptr<const ListenerSettings> settings_;
  ConnectionFactory factory_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;      // on the acceptor's strand
  std::chrono::milliseconds backoff_{0};  // the wait after the last failed accept; 0 after a success
  unsigned short port_ = 0;
};

}  // namespace ostrel::http
