// The requests a server is answering, so that closing it can let them finish (drain) and then
// stop what still runs.
#pragma once

#include "platform/CallContext.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

namespace ostrel::server {

class InFlightRequests {
 public:
  // A request has been read whole; end() follows once its answer is written or dropped.
  void begin();
  void end();
  // The backend calls and the build of a report request; cancelled by cancelAll until detached.
  void attach(CallContext* context);
  void detach(CallContext* context);

  // Until no request is in flight, or `limit` has passed; true when none is.
  bool waitIdle(std::chrono::milliseconds limit);
  // Every attached context stops: backend calls end, builds stop at their next band.
  void cancelAll();
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable idle_;
  std::size_t count_ = 0;
  std::set<CallContext*> contexts_;
};

}  // namespace ostrel::server
