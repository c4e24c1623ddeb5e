#include "server/InFlight.h"

namespace ostrel::server {

void InFlightRequests::begin() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void InFlightRequests::end() {
  std::lock_guard lock(mutex_);
  if (count_ > 0 && --count_ == 0) idle_.notify_all();
}

void InFlightRequests::attach(CallContext* context) {
  std::lock_guard lock(mutex_);
  contexts_.insert(context);
}

void InFlightRequests::detach(CallContext* context) {
  std::lock_guard lock(mutex_);
  contexts_.erase(context);
}

bool InFlightRequests::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
}

void InFlightRequests::cancelAll() {
  std::lock_guard lock(mutex_);
  for (CallContext* context : contexts_) context->cancel();
}

std::size_t InFlightRequests::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace ostrel::server
