// A client that writes raw bytes to a server on loopback and reads what comes back, so that a
// test controls and sees the wire. Every read waits at most the connection's timeout and then
// throws, so that a server that never answers fails the test instead of hanging it.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::test {

class RawConnection {
 public:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  explicit RawConnection(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(20))
      : socket_(io_), timeout_(timeout) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size())); }

  // The next answer; `head` for one that has no body (an answer to HEAD, or "100 Continue").
  // Throws when the connection ends or breaks first.
  Response read(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    parser.skip(head);
    const auto ec = wait([&](auto done) { boost::beast::http::async_read(socket_, buffer_, parser, done); });
    if (ec) throw boost::system::system_error(ec, "reading an answer");
    return parser.release();
  }

  // The bytes read up to and including the first `marker` (the rest stays for the next read);
  // throws when the connection ends first.
  std::string readUntil(std::string_view marker) {
    std::string text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.clear();
    const auto ec = wait([&](auto done) {
      boost::asio::async_read_until(socket_, boost::asio::dynamic_buffer(text), std::string(marker), done);
    });
    if (ec) throw boost::system::system_error(ec, "reading up to a marker");
    const std::size_t end = text.find(marker) + marker.size();
    const std::string rest = text.substr(end);
    buffer_.commit(boost::asio::buffer_copy(buffer_.prepare(rest.size()), boost::asio::buffer(rest)));
    text.resize(end);
    return text;
  }

  // Closes the connection from this side.
  void close() { socket_.close(); }

  // Everything the server writes until it closes. A reset instead of a clean close throws.
  std::string readToEnd() {
    std::string text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.clear();
    const auto ec = wait([&](auto done) { boost::asio::async_read(socket_, boost::asio::dynamic_buffer(text), done); });
    if (ec != boost::asio::error::eof) throw boost::system::system_error(ec, "reading to the end");
    return text;
  }

  // True when the server closed the connection and nothing more came.
  bool closedByServer() {
    if (buffer_.size() > 0) return false;
    char byte;
    std::size_t n = 0;
    const auto ec = wait([&](auto done) {
      socket_.async_read_some(boost::asio::buffer(&byte, 1), [&n, done](boost::system::error_code e, std::size_t got) {
        n = got;
        done(e, got);
      });
    });
    return n == 0 && ec == boost::asio::error::eof;
  }

 private:
  // Runs one read until it completes; throws when the timeout passes first.
  template <class Start>
  boost::system::error_code wait(Start start) {
    bool finished = false;
    boost::system::error_code result;
    io_.restart();
    start([&](boost::system::error_code ec, std::size_t) {
      finished = true;
      result = ec;
    });
    io_.run_for(timeout_);
    if (!finished) {
      socket_.cancel();
      io_.restart();
      io_.run();
      throw std::runtime_error("no answer from the server within " + std::to_string(timeout_.count()) + " ms");
    }
    return result;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::chrono::milliseconds timeout_;
};

}  // namespace ostrel::test
