#include "platform/CallContext.h"

#include <utility>

namespace ostrel {

namespace {
thread_local CallContext* boundContext = nullptr;
}  // namespace

CallContext::CallContext(Clock::duration limit)
    : deadline_(limit > Clock::duration::zero() ? Clock::now() + limit : Clock::time_point::max()),
      hasDeadline_(limit > Clock::duration::zero()) {}

void CallContext::cancel() { cancelled_.store(true); }

CallContext::State CallContext::state() const {
  if (cancelled_.load()) return State::Cancelled;
  return hasDeadline_ && Clock::now() >= deadline_ ? State::TimedOut : State::Running;
}

std::optional<std::chrono::milliseconds> CallContext::remaining() const {
  if (!hasDeadline_) return std::nullopt;
  // Rounded up: a call limited to this much ends at or after the deadline, never just before it,
  // so that its end reads as the request's deadline and not as a slow backend.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

void CallContext::noteFailure(Failure failure) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
}

std::string CallContext::addressOf(const std::string& url) {
  const std::string full = url.find("://") == std::string::npos ? "http://" + url : url;
  const auto pathStart = full.find('/', full.find("://") + 3);
  if (pathStart == std::string::npos) return full;
  return full.substr(0, full.find_first_of("/?#", pathStart + 1));
}

std::optional<CallContext::Failure> CallContext::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

CallScope::CallScope(CallContext* context) : previous_(boundContext) { boundContext = context; }
CallScope::~CallScope() { boundContext = previous_; }
CallContext* CallScope::current() { return boundContext; }

}  // namespace ostrel
