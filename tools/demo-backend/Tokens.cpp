/*
 * Tokens live in one mutex-guarded map, each entry holding its TokenInfo and an expiry on the
 * injected clock. issue stores entries after purging old ones, bindUser turns a guest into a user
 * in place, and issueRun makes a token whose parent is the user token. state follows parent links,
 * so a run token is valid only while its user token is; find extends lives and drop erases.
 */
#include "Tokens.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>

namespace ostrel::demo {

namespace {

// Expired tokens are remembered this long, so that their holders hear "expired", not "unknown".
constexpr auto kRememberExpired = std::chrono::hours(24);
// Anyone may register, so an unbound guest token lives briefly and is forgotten when it ends.
constexpr auto kGuestLifetime = std::chrono::minutes(5);

}  // namespace

std::string randomToken() {
  // boost::uuids::random_generator draws from the operating system's CSPRNG.
  thread_local boost::uuids::random_generator generator;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two 16-byte UUIDs give 32 bytes, each written as two hex digits, high nibble first.
  for (int i = 0; i < 2; ++i) {
    const boost::uuids::uuid u = generator();
    for (const auto byte : u) {
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string TokenStore::normalise(const std::string& token) {
  std::string out;
  // Every single quote is removed wherever it stands: "'ab'c'" becomes "abc".
  for (char c : token)
    if (c != '\'') out.push_back(c);
  return out;
}

std::string TokenStore::issue(TokenInfo info) {
  const auto now = clock_();
  // Guests get the shorter of the two lives: with a lifetime_ of one hour a guest lasts five
  // minutes, with thirty seconds it lasts thirty seconds.
  const auto life = info.kind == TokenInfo::Kind::Guest ? std::min<std::chrono::seconds>(lifetime_, kGuestLifetime)
                                                        : lifetime_;
  std::lock_guard lock(mutex_);
  purge(now);
  std::string token = randomToken();
  entries_[token] = Entry{std::move(info), now + life};
  return token;
}

std::string TokenStore::issueGuest(std::string project) {
  TokenInfo info;
  info.kind = TokenInfo::Kind::Guest;
  info.project = std::move(project);
  return issue(std::move(info));
}

bool TokenStore::bindUser(const std::string& token, const std::string& login) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const std::string key = normalise(token);
  if (state(key, now) != TokenState::Valid) return false;
  Entry& entry = entries_[key];
  if (entry.info.kind != TokenInfo::Kind::Guest) return false;
  entry.info.kind = TokenInfo::Kind::User;
  entry.info.login = login;
  // The token string stays the same; only its kind, login and expiry change, the expiry to a full
  // lifetime.
  entry.expires = now + lifetime_;
  return true;
}

std::string TokenStore::issueRun(const std::string& userToken, std::int64_t reportId, ParamValues params,
                                 std::int64_t delayedRun) {
  TokenInfo info;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(normalise(userToken));
    if (it == entries_.end()) throw std::logic_error("no such user token");
    info.login = it->second.info.login;
    info.project = it->second.info.project;
  }
  info.kind = TokenInfo::Kind::Run;
  info.reportId = reportId;
  info.params = std::move(params);
  info.delayedRun = delayedRun;
  info.parent = normalise(userToken);
  return issue(std::move(info));
}

TokenState TokenStore::state(const std::string& key, std::chrono::steady_clock::time_point now) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return TokenState::Unknown;
  if (it->second.expires <= now) return TokenState::Expired;
  if (!it->second.info.parent.empty()) {
    // A run token whose user token has expired reports Expired, and one whose user token is gone
    // reports Unknown.
    const TokenState parent = state(it->second.info.parent, now);
    if (parent != TokenState::Valid) return parent;
  }
  return TokenState::Valid;
}

TokenState TokenStore::find(const std::string& token, TokenInfo& info) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const std::string key = normalise(token);
  const TokenState result = state(key, now);
  if (result != TokenState::Valid) return result;
  // operator[] finds the existing entry, since state returned Valid; guest tokens are returned
  // without their life being extended.
  Entry& entry = entries_[key];
  if (entry.info.kind == TokenInfo::Kind::Guest) {
    info = entry.info;
    return result;
  }
  entry.expires = now + lifetime_;
  // Using a run token also extends its user token, which state has just found valid.
  if (!entry.info.parent.empty()) entries_[entry.info.parent].expires = now + lifetime_;
  info = entry.info;
  return result;
}

bool TokenStore::drop(const std::string& token) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const std::string key = normalise(token);
  if (state(key, now) != TokenState::Valid) return false;
  // Only this entry is erased; run tokens made from it then report Unknown and are removed as
  // orphans by the next purge.
  entries_.erase(key);
  return true;
}

void TokenStore::purge(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool orphan = !it->second.info.parent.empty() && !entries_.contains(it->second.info.parent);
    const bool guest = it->second.info.kind == TokenInfo::Kind::Guest;
    // Guests vanish once expired, while other tokens stay kRememberExpired longer so that state
    // can still answer Expired.
    if (orphan || it->second.expires + (guest ? std::chrono::seconds(0) : kRememberExpired) <= now)
      it = entries_.erase(it);
    else ++it;
  }
}

}  // namespace ostrel::demo
