// A shaper's memory of the widths of short texts that recur in a font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace ostrel::engine {

// Widths of short texts that recur (names, dates, goods, small numbers), found by a hash of the
// text in a table of fixed size. A text is kept the second time its slot meets it, so texts
// seen once (order numbers, amounts) do not push out those that recur.
class RecurringWidths {
 public:
  static constexpr std::size_t kMaxBytes = 32;
  struct Key {
    std::uint64_t words[kMaxBytes / 8] = {};  // the text, zero-padded
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
  };

  // False for a text too long to keep.
  static bool makeKey(std::string_view text, Key& key) {
    if (text.size() > kMaxBytes) return false;
    std::memcpy(key.words, text.data(), text.size());
    key.size = static_cast<std::uint32_t>(text.size());
    std::uint64_t h = text.size();
    for (std::size_t w = 0; w * 8 < text.size(); ++w) {
      h = (h ^ key.words[w]) * 0x9E3779B97F4A7C15u;
      h ^= h >> 29;
    }
    key.hash = h;
    return true;
  }

  const std::int64_t* find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_[index(key)];
    if (s.size != key.size || std::memcmp(s.words, key.words, sizeof s.words) != 0) return nullptr;
    return &s.total;
  }

  // After find() missed: keeps the width (in the shaper's units) when the slot met the text before.
  void remember(const Key& key, std::int64_t total) {
    if (slots_.empty()) slots_.resize(kSlots);
    Slot& s = slots_[index(key)];
    const auto tag = static_cast<std::uint32_t>(key.hash);
    if (s.seen != tag) {
      s.seen = tag;
      return;
    }
    std::memcpy(s.words, key.words, sizeof s.words);
    s.size = key.size;
    s.total = total;
  }

 private:
  static constexpr unsigned kBits = 11;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  struct Slot {
    std::uint64_t words[kMaxBytes / 8] = {};
    std::int64_t total = 0;
    std::uint32_t size = 0;  // 0: empty (an empty text is never kept)
    std::uint32_t seen = 0;  // the hash of the text last missed here
  };
  static std::size_t index(const Key& key) { return static_cast<std::size_t>(key.hash >> (64 - kBits)); }
  std::vector<Slot> slots_;
};

}  // namespace ostrel::engine
