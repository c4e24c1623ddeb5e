// What the listener, the connections and the build threads of one server share.
#pragma once

#include "http/Listener.h"
#include "server/Authentication.h"
#include "server/BuildCache.h"
#include "server/InFlight.h"
#include "server/ReportJob.h"
#include "server/ServerConfig.h"
#include "server/ServerLog.h"
#include "server/ServerMetrics.h"
#include "server/SlotPool.h"
#include "server/StatusBoard.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::server {

struct ServerCore {
  ServerCore(std::size_t slotLimit, SlotHandlerFactory handlers) : slots(slotLimit, std::move(handlers)) {}

  std::optional<ServerConfig> config;  // none: unconfigured
  std::optional<Accounts> accounts;    // none: no authentication
  ServerLog log;
  ServerMetrics metrics;
  SlotPool slots;
  BuildCache cache;
  InFlightRequests inFlight;
  std::atomic<bool> draining{false};  // closing: /health answers 503, connections close after their answer
  StatusBoard status;  // for the status page, kept whether it is on or not

  // While open:
  std::unique_ptr<boost::asio::io_context> io;
  std::unique_ptr<http::Listener> listener;
  std::vector<std::thread> ioThreads;
  // Runs the builds (get-report, build, export). Only connection threads post here, and Close
  // joins them first: once Close joins this pool, nothing new is posted, and what was posted
  // before runs to its end.
  std::unique_ptr<boost::asio::thread_pool> builds;
  std::atomic<bool> active{false};
  std::atomic<unsigned short> port{0};
};

// Calls the process-wide request hook, when one is set.
void callHeaderMessageHook(const void* sender, const std::string& text);

}  // namespace ostrel::server
