// MD5 message digest (RFC 1321). Kept for the program's password hash; it is not a secure hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// Incremental MD5: feed bytes with update() in pieces of any size, then call digest().
class Md5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  Md5() noexcept { reset(); }

  // `data` may be null when `size` is 0.
  void update(const void* data, std::size_t size) noexcept;
  void update(std::string_view bytes) noexcept { update(bytes.data(), bytes.size()); }

  // Finalises and returns the digest of everything fed since construction or the last digest();
  // the object is then reset, ready for a new message.
  Digest digest() noexcept;

  // Starts a new message, discarding anything fed so far.
  void reset() noexcept;

 private:
  void compress(const std::uint8_t* block) noexcept;

  std::array<std::uint32_t, 4> state_{};
  std::array<std::uint8_t, 64> buffer_{};
  std::uint64_t length_ = 0;  // bytes fed so far; the bit count is taken modulo 2^64 as RFC 1321 says
};

// The MD5 of `bytes` as 32 hex digits, upper case unless `upperCase` is false.
std::string md5Hex(std::string_view bytes, bool upperCase = true);

}  // namespace ostrel
