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

// Secrets of kPrefix bytes or more are found through a table keyed by their first bytes, so
// masking costs one lookup per byte of text however many secrets there are.
class Registry {
 public:
  // A secret and its encoded form (empty when the same) count as one and leave together.
  void add(std::string secret, std::string encoded) {
    std::unique_lock lock(mutex_);
    const auto same = [&](const Entry& e) { return e.secret == secret; };
    if (auto it = std::find_if(order_.begin(), order_.end(), same); it != order_.end()) {
      Entry entry = std::move(*it);
      order_.erase(it);  // registered again: becomes the most recent
      order_.push_back(std::move(entry));
      return;
    }
    insert(secret);
    if (!encoded.empty()) insert(encoded);
    order_.push_back({std::move(secret), std::move(encoded)});
    while (order_.size() > kMaxSecrets) {
      erase(order_.front().secret);
      if (!order_.front().encoded.empty()) erase(order_.front().encoded);
      order_.pop_front();
    }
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
    shortOnes_.clear();
  }

 private:
  // Length of the longest secret that starts at `i`; 0 for none.
  std::size_t matchAt(std::string_view text, std::size_t i) const {
    std::size_t best = 0;
    if (i + kPrefix <= text.size()) {
      if (auto it = byPrefix_.find(prefixOf(text.data() + i)); it != byPrefix_.end())
        for (const auto& s : it->second)
          if (s.size() > best && text.compare(i, s.size(), s) == 0) best = s.size();
    }
    for (const auto& s : shortOnes_)
      if (s.size() > best && text.compare(i, s.size(), s) == 0) best = s.size();
    return best;
  }

  void insert(const std::string& s) {
    if (s.size() < kPrefix) shortOnes_.push_back(s);
    else byPrefix_[prefixOf(s.data())].push_back(s);
  }

  // Removes one copy: the same text may also be a form of another registered secret.
  static void eraseOne(std::vector<std::string>& list, const std::string& s) {
    if (auto it = std::find(list.begin(), list.end(), s); it != list.end()) list.erase(it);
  }

  void erase(const std::string& s) {
    if (s.size() < kPrefix) {
      eraseOne(shortOnes_, s);
      return;
    }
    auto it = byPrefix_.find(prefixOf(s.data()));
    if (it == byPrefix_.end()) return;
    eraseOne(it->second, s);
    if (it->second.empty()) byPrefix_.erase(it);
  }

  struct Entry {
    std::string secret, encoded;
  };

  mutable std::shared_mutex mutex_;  // guards everything below
  std::deque<Entry> order_;          // oldest first
  std::unordered_map<std::uint32_t, std::vector<std::string>> byPrefix_;
  std::vector<std::string> shortOnes_;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void registerSecret(std::string_view secret) {
  if (secret.empty()) return;
  std::string encoded = percentEncode(secret);
  if (encoded == secret) encoded.clear();
  registry().add(std::string(secret), std::move(encoded));
}

std::string maskSecrets(std::string_view text) { return registry().mask(text); }

void clearSecrets() { registry().clear(); }

namespace {

void hideSecretMembers(boost::json::value& v) {
  if (auto* o = v.if_object()) {
    for (auto& member : *o) {
      const std::string key = toUpper(member.key());
      if (key == "TOKEN" || key == "PASSWORD") member.value() = "***";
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
