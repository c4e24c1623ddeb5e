// The push-event service: a websocket listener whose clients authenticate with their first
// frame, {"type":"auth","token":TOKEN}, and then receive the events of their user as text
// frames {"type": ..., "data": ...}. The answer to the authentication is such an event too:
// {"type":"auth","data":{"status":"OK"}}, or a status naming the refusal before the service
// closes the connection.
#pragma once

#include "HttpServer.h"
#include "Tokens.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace ostrel::demo {

class PushServer {
 public:
  // Listening when constructed; port 0 lets the system choose.
  PushServer(boost::asio::io_context& ioc, const std::string& address, unsigned short port, TokenStore& tokens,
             LogSink log);
  ~PushServer();
  PushServer(const PushServer&) = delete;
  PushServer& operator=(const PushServer&) = delete;

  unsigned short port() const { return port_; }
  // Sends `text` to every authenticated connection of `login`; safe from any thread.
  void send(const std::string& login, const std::string& text);
  void stop();

  struct Shared;

 private:
  void accept();

  boost::asio::io_context& ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
  unsigned short port_ = 0;
};

}  // namespace ostrel::demo
