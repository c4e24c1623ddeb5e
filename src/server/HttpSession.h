// One client connection: reads requests one after another (keep-alive), answers report
// requests through a report slot and a build thread, and everything else from the root folder
// or the server's variables.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace ostrel::server {

struct ServerCore;

// Starts serving the connection; it lives as long as it has work in flight.
void startHttpSession(boost::asio::ip::tcp::socket socket, ServerCore& core);

}  // namespace ostrel::server
