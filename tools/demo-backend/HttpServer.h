// The demo backend's HTTP side: the shared listener (http/Listener.h) with a handler that hands
// each request to the Service on the listener's thread and logs one line per answer. Answers to
// "/data-list/" calls may be held back for a while on a timer, as a slow database would hold them.
#pragma once

#include "Service.h"
#include "http/Listener.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::demo {

using LogSink = std::function<void(const std::string& line)>;

// How late "/data-list/" calls are answered: all of them, or only those of one report's runs.
struct SlowData {
  std::chrono::milliseconds delay{0};
  std::int64_t onlyReport = 0;  // 0: every report
};

class HttpServer {
 public:
  // Listening when constructed; port 0 lets the system choose. Throws when it cannot bind.
  HttpServer(boost::asio::io_context& ioc, const std::string& address, unsigned short port, Service& service,
             LogSink log, SlowData slowData = {}, std::size_t bodyLimit = std::size_t{64} << 20);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short port() const { return listener_.port(); }
  void stop() { listener_.stop(); }  // no new connections; the io_context's end closes the rest

 private:
  http::Listener listener_;
};

}  // namespace ostrel::demo
