// MD5 message digest (RFC 1321) through OpenSSL's EVP. Kept for the program's password hash; it
// is not a secure hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ostrel {

// Incremental MD5: feed bytes with update() in pieces of any size, then call digest().
// Throws std::runtime_error only if OpenSSL itself fails (no MD5 in its providers).
class Md5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  Md5();
  Md5(Md5&&) noexcept = default;
  Md5& operator=(Md5&&) noexcept = default;
  ~Md5();

  // `data` may be null when `size` is 0.
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

  // Finalises and returns the digest of everything fed since construction or the last digest();
  // the object is then reset, ready for a new message.
  Digest digest();

  // Starts a new message, discarding anything fed so far.
  void reset();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// The MD5 of `bytes` as 32 hex digits, upper case unless `upperCase` is false.
std::string md5Hex(std::string_view bytes, bool upperCase = true);

}  // namespace ostrel
