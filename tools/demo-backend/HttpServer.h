// The HTTP listener of the demo backend (Boost.Beast): reads requests on the io_context's
// threads, hands each to the Service and writes its reply; keep-alive, "100-continue", a body
// limit and read time-outs included.
#pragma once

#include "Service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::demo {

using LogSink = std::function<void(const std::string& line)>;

class HttpServer {
 public:
  // Listening when constructed; port 0 lets the system choose. Throws when it cannot bind.
  HttpServer(boost::asio::io_context& ioc, const std::string& address, unsigned short port, Service& service,
             LogSink log, std::size_t bodyLimit = std::size_t{64} << 20);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short port() const { return port_; }
  void stop();  // no new connections; the io_context's end closes the rest

  struct Shared;

 private:
  void accept();

  boost::asio::io_context& ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
  unsigned short port_ = 0;
};

}  // namespace ostrel::demo
