// Bytes from the network through the project's listener, in-process on loopback: each input is
// one connection's whole stream, written and then half-closed, and every answer is read to the
// end. The listener must answer or close; it must never crash or keep the connection.
#include "http/Listener.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

namespace asio = boost::asio;

class LoopbackServer {
 public:
  LoopbackServer() {
    ostrel::http::ListenerSettings settings;
    settings.limits.socketTimeout = std::chrono::seconds(2);
    listener_ = std::make_unique<ostrel::http::Listener>(
        io_, settings, ostrel::http::RequestHandler([](ostrel::http::Request request, ostrel::http::Responder responder) {
          ostrel::http::Response answer{boost::beast::http::status::ok, request.version()};
          answer.body() = std::string(request.target()) + "\n" + request.body();
          responder.send(std::move(answer));
        }));
    if (listener_->listen({asio::ip::make_address_v4("127.0.0.1"), 0})) std::abort();
    thread_ = std::thread([this] { io_.run(); });
  }
  unsigned short port() const { return listener_->port(); }

 private:
  asio::io_context io_;
  std::unique_ptr<ostrel::http::Listener> listener_;
  std::thread thread_;  // runs for the whole process, as a fuzzer's does
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* server = new LoopbackServer();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // libFuzzer's timer signal can interrupt a blocking connect; that says nothing of the input,
  // so the connection is made again on a new socket.
  for (int attempt = 1;; ++attempt) {
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), server->port()}, ec);
    if (!ec) break;
    if (ec != asio::error::interrupted || attempt == 10) std::abort();
    socket.close(ec);
  }
  // A listener that neither answers nor closes would stall the read below: fail loudly instead.
  timeval limit{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  asio::write(socket, asio::buffer(data, size), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::timed_out) std::abort();
  return 0;
}
