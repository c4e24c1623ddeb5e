// The report server's side of one client connection (the listener in http/ does the wire):
// answers report requests through a report slot and a build thread, and everything else from
// the root folder or the server's variables.
#pragma once

#include "http/Listener.h"

#include <memory>

namespace ostrel::server {

struct ServerCore;
struct ServerConfig;

// The listener's limits and timeouts, as the server's settings give them.
http::ListenerSettings listenerSettings(const ServerConfig& config);

// The handler of a new connection; it lives as long as the connection.
std::shared_ptr<http::ConnectionHandler> makeHttpSession(const http::ConnectionInfo& connection, ServerCore& core);

}  // namespace ostrel::server
