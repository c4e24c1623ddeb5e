#include "tasks/MD5.h"

#include <cstring>

namespace ostrel {
namespace {

// floor(|sin(i + 1)| * 2^32), one per step.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts: each round cycles through its four.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t rotateLeft(std::uint32_t x, unsigned s) noexcept {
  // Masking keeps both shift counts below 32, so even s == 0 would be defined.
  s &= 31u;
  return static_cast<std::uint32_t>(x << s) | static_cast<std::uint32_t>(x >> ((32u - s) & 31u));
}

// Casts before shifting: a uint8_t promotes to int, where << 24 could overflow.
std::uint32_t loadLittleEndian(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void storeLittleEndian(std::uint32_t v, std::uint8_t* p) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void Md5::reset() noexcept {
  state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  length_ = 0;
}

void Md5::compress(const std::uint8_t* block) noexcept {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLittleEndian(block + 4 * i);

  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned round = i / 16;
    std::uint32_t f;
    unsigned k;  // which message word this step uses
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    // The RFC names the registers anew each step; rotating them here is the same computation.
    const std::uint32_t sum = static_cast<std::uint32_t>(a + f + x[k] + kSine[i]);
    a = d;
    d = c;
    c = b;
    b = static_cast<std::uint32_t>(b + rotateLeft(sum, kShift[round][i % 4]));
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(const void* data, std::size_t size) noexcept {
  if (size == 0) return;  // memcpy from a null pointer is undefined even for zero bytes
  auto in = static_cast<const std::uint8_t*>(data);
  std::size_t used = static_cast<std::size_t>(length_ % 64);
  length_ += size;

  if (used != 0) {
    const std::size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(buffer_.data() + used, in, take);
    in += take;
    size -= take;
    used += take;
    if (used < 64) return;
    compress(buffer_.data());
  }
  for (; size >= 64; in += 64, size -= 64) compress(in);
  if (size != 0) std::memcpy(buffer_.data(), in, size);
}

Md5::Digest Md5::digest() noexcept {
  const std::uint64_t bits = length_ << 3;  // wraps modulo 2^64, as the RFC asks
  // A 0x80 byte, then zeros up to 56 bytes into a block, leaving room for the 8-byte length.
  static constexpr std::uint8_t padding[64] = {0x80};
  const std::size_t used = static_cast<std::size_t>(length_ % 64);
  update(padding, used < 56 ? 56 - used : 120 - used);

  std::uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  update(lengthBytes, sizeof lengthBytes);

  Digest out;
  for (std::size_t i = 0; i < 4; ++i) storeLittleEndian(state_[i], out.data() + 4 * i);
  reset();
  return out;
}

std::string md5Hex(std::string_view bytes, bool upperCase) {
  Md5 md5;
  md5.update(bytes);
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (std::uint8_t byte : md5.digest()) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

}  // namespace ostrel
