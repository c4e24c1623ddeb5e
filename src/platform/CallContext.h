// What every backend call made for one client request shares: the request's deadline, its
// cancellation (the client went away, the server is closing) and the first call that failed.
// A CallScope binds a context to the calling thread, so that the HTTP clients made deep inside
// the report code honour it without each layer passing it on.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace ostrel {

class CallContext {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { Running, TimedOut, Cancelled };

  // A non-positive limit: no deadline, only cancellation.
  explicit CallContext(Clock::duration limit = Clock::duration::zero());

  // From any thread. Cancelled wins over TimedOut: it is what ended the request first or for good.
  void cancel();
  State state() const;
  bool stopped() const { return state() != State::Running; }
  // Time left before the deadline; none when there is no deadline.
  std::optional<std::chrono::milliseconds> remaining() const;

  // A backend call that did not give a usable answer.
  struct Failure {
    std::string address;  // scheme, host, port and the first path segment: never a token
    std::error_code error;  // an HttpError; empty when the call completed with a failing status
    int status = 0;
    std::string text;  // the client's reason or the status line
  };
  // The first failure is kept: later ones are mostly consequences of it.
  void noteFailure(Failure failure);
  // A URL as Failure::address has it: "http://host:port/first-segment".
  static std::string addressOf(const std::string& url);
  std::optional<Failure> failure() const;

 private:
  const Clock::time_point deadline_;
  const bool hasDeadline_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;  // guards failure_
  std::optional<Failure> failure_;
};

// Binds `context` to this thread until the scope ends (scopes nest; null unbinds).
class CallScope {
 public:
  explicit CallScope(CallContext* context);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The context bound to this thread; null when none is.
  static CallContext* current();

 private:
  CallContext* previous_;
};

}  // namespace ostrel
