#include "tasks/MD5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace ostrel {

void Md5::Free::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }

Md5::Md5() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::runtime_error("MD5: cannot allocate a digest context");
  reset();
}

Md5::~Md5() = default;

void Md5::reset() {
  if (EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5: not available");
}

void Md5::update(const void* data, std::size_t size) {
  if (size == 0) return;
  if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("MD5: update failed");
}

Md5::Digest Md5::digest() {
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), out.data(), &length) != 1 || length != out.size())
    throw std::runtime_error("MD5: final failed");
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
