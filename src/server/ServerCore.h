// What the listener, the connections and the build threads of one server share.
#pragma once

#include "http/Listener.h"
#include "server/Authentication.h"
#include "server/BuildCache.h"
#include "server/ReportJob.h"
#include "server/ServerConfig.h"
#include "server/ServerLog.h"
#include "server/ServerMetrics.h"
#include "server/SlotPool.h"
#include "server/WorkerPool.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::server {

struct ServerCore {
  explicit ServerCore(std::size_t slotLimit) : slots(slotLimit) {}

  std::optional<ServerConfig> config;  // none: unconfigured
  std::optional<Accounts> accounts;    // none: no authentication
  ServerLog log;
  ServerMetrics metrics;
  SlotPool slots;
  BuildCache cache;

  // Copies of the host's events, taken at Open.
  std::function<void(ReportSlot&, const std::string&, RequestVariables&, const std::string&)> getVariables;
  ReportEvents events;

  // While open:
  std::unique_ptr<boost::asio::io_context> io;
  std::unique_ptr<http::Listener> listener;
  std::vector<std::thread> ioThreads;
  std::unique_ptr<WorkerPool> builds;
  std::atomic<bool> active{false};
  std::atomic<unsigned short> port{0};
};

// Calls the process-wide request hook, when one is set.
void callHeaderMessageHook(const void* sender, const std::string& text);

}  // namespace ostrel::server
