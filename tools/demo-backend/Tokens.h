// The service's tokens, kept in memory: guest tokens from registration, user tokens (a guest
// token bound to a user by authentication) and report-run tokens, each bound to one report,
// its parameter values and the user token it was made for. A token unused for its lifetime
// expires; a run token dies with its user token.
#pragma once

#include "ResultSets.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::demo {

struct TokenInfo {
  enum class Kind { Guest, User, Run };
  Kind kind = Kind::Guest;
  std::string login;    // user and run tokens
  std::string project;  // as the guest registered
  std::int64_t reportId = 0;   // run tokens
  ParamValues params;          // run tokens: every parameter of the report, defaults applied
  std::int64_t delayedRun = 0;  // run tokens of a delayed run; 0 otherwise
  std::string parent;           // run tokens: the user token they were made for
};

enum class TokenState { Valid, Unknown, Expired };

class TokenStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TokenStore(std::chrono::seconds lifetime, Clock clock = std::chrono::steady_clock::now)
      : lifetime_(lifetime), clock_(std::move(clock)) {}

  std::string issueGuest(std::string project);
  // Binds a guest token to a user; false when it is not a live guest token.
  bool bindUser(const std::string& token, const std::string& login);
  std::string issueRun(const std::string& userToken, std::int64_t reportId, ParamValues params,
                       std::int64_t delayedRun = 0);

  // Looks a token up and extends its life. Quotes around a token (as report requests carry
  // it) are ignored.
  TokenState find(const std::string& token, TokenInfo& info);
  // Forgets a token; false when it was not valid.
  bool drop(const std::string& token);

  static std::string normalise(const std::string& token);

 private:
  struct Entry {
    TokenInfo info;
    std::chrono::steady_clock::time_point expires;
  };
  std::string issue(TokenInfo info);
  TokenState state(const std::string& token, std::chrono::steady_clock::time_point now);
  void purge(std::chrono::steady_clock::time_point now);

  std::chrono::seconds lifetime_;
  Clock clock_;
  std::mutex mutex_;  // guards entries_
  std::map<std::string, Entry> entries_;
};

// 32 random bytes from the system's secure source, as 64 hex digits.
std::string randomToken();

}  // namespace ostrel::demo
