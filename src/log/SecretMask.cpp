#include "log/SecretMask.h"

#include "platform/Json.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace ostrel {

namespace {

constexpr std::size_t kPrefix = 4;

std::uint32_t prefixOf(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, kPrefix);
  return v;
}

// Secrets are found through a table keyed by their first kPrefix bytes (every secret is at least
// that long), so masking costs one lookup per byte of text however many secrets there are.
static_assert(kMinSecretLength >= kPrefix);

class Registry {
 public:
  // A secret and its encoded form (empty when the same) count as one and leave together.
  // `pin` is +1 to pin, -1 to unpin, 0 for neither.
  void add(std::string secret, std::string encoded, int pin) {
    std::unique_lock lock(mutex_);
    const auto same = [&](const Entry& e) { return e.secret == secret; };
    if (auto it = std::find_if(order_.begin(), order_.end(), same); it != order_.end()) {
      Entry entry = std::move(*it);
      order_.erase(it);  // used again: becomes the most recent
      if (entry.pins > 0) --pinned_;
      entry.pins = std::max(0, entry.pins + pin);
      if (entry.pins > 0) ++pinned_;
      order_.push_back(std::move(entry));
    } else {
      if (pin < 0) return;
      insert(secret);
      if (!encoded.empty()) insert(encoded);
      order_.push_back({std::move(secret), std::move(encoded), pin});
      if (pin > 0) ++pinned_;
    }
    evictOldest();
  }

  std::string mask(std::string_view text) const {
    std::shared_lock lock(mutex_);
    if (order_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t hit = matchAt(text, i);
      if (hit) {
        out += "***";
        i += hit;
      } else {
        out += text[i++];
      }
    }
    return out;
  }

  void clear() {
    std::unique_lock lock(mutex_);
    order_.clear();
    byPrefix_.clear();
    pinned_ = 0;
  }

 private:
  // Forgets the least recently used unpinned secrets beyond kMaxSecrets.
  void evictOldest() {
    auto it = order_.begin();
    while (order_.size() - pinned_ > kMaxSecrets && it != order_.end()) {
      if (it->pins > 0) {
        ++it;
        continue;
      }
      erase(it->secret);
      if (!it->encoded.empty()) erase(it->encoded);
      it = order_.erase(it);
    }
  }

  // Length of the longest secret that starts at `i`; 0 for none.
  std::size_t matchAt(std::string_view text, std::size_t i) const {
    std::size_t best = 0;
    if (i + kPrefix > text.size()) return 0;
    if (auto it = byPrefix_.find(prefixOf(text.data() + i)); it != byPrefix_.end())
      for (const auto& s : it->second)
        if (s.size() > best && text.compare(i, s.size(), s) == 0) best = s.size();
    return best;
  }

  void insert(const std::string& s) { byPrefix_[prefixOf(s.data())].push_back(s); }

  // Removes one copy: the same text may also be a form of another registered secret.
  void erase(const std::string& s) {
    auto it = byPrefix_.find(prefixOf(s.data()));
    if (it == byPrefix_.end()) return;
    auto& list = it->second;
    if (auto found = std::find(list.begin(), list.end(), s); found != list.end()) list.erase(found);
    if (list.empty()) byPrefix_.erase(it);
  }

  struct Entry {
    std::string secret, encoded;
    int pins = 0;
  };

  mutable std::shared_mutex mutex_;  // guards everything below
  std::deque<Entry> order_;          // least recently used first
  std::size_t pinned_ = 0;           // entries of order_ with pins
  std::unordered_map<std::uint32_t, std::vector<std::string>> byPrefix_;
};

Registry& registry() {
  static Registry r;
  return r;
}

void addSecret(std::string_view secret, int pin) {
  if (secret.size() < kMinSecretLength) return;
  std::string encoded = percentEncode(secret);
  if (encoded == secret) encoded.clear();
  registry().add(std::string(secret), std::move(encoded), pin);
}

}  // namespace

void registerSecret(std::string_view secret) { addSecret(secret, 0); }
void pinSecret(std::string_view secret) { addSecret(secret, 1); }
void unpinSecret(std::string_view secret) { addSecret(secret, -1); }

std::string maskSecrets(std::string_view text) { return registry().mask(text); }

void clearSecrets() { registry().clear(); }

bool isSecretName(std::string_view name) {
  return equalsIgnoreCase(name, "reportrun") || equalsIgnoreCase(name, "password") || equalsIgnoreCase(name, "token");
}

namespace {

void hideSecretMembers(boost::json::value& v) {
  if (auto* o = v.if_object()) {
    for (auto& member : *o) {
      if (isSecretName(member.key())) member.value() = "***";
      else hideSecretMembers(member.value());
    }
  } else if (auto* a = v.if_array()) {
    for (auto& item : *a) hideSecretMembers(item);
  }
}

}  // namespace

std::string maskJsonSecrets(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !(v.is_object() || v.is_array())) return maskSecrets(json);
  hideSecretMembers(v);
  return maskSecrets(writeJson(v, JsonStyle{.asciiOnly = false}));
}

}  // namespace ostrel
