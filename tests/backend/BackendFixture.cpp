#include "BackendFixture.h"

#include <boost/asio/ip/tcp.hpp>

namespace ostrel::testing {

unsigned short closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

}  // namespace ostrel::testing
