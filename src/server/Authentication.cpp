/*
 * Loads "login:group:salt:digest" accounts from a users file and checks Basic authorization values
 * against them. A user is recognised by hashing the salt plus the sent password and comparing that
 * with the stored digest.
 */
#include "server/Authentication.h"

#include "platform/Codec.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <fstream>

namespace ostrel::server {
namespace {

std::vector<std::string> split(std::string_view line, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each separator ends a part, so "a::b" gives "a", "" and "b", and a trailing colon gives an
  // empty last part.
  for (std::size_t at; (at = line.find(separator, start)) != std::string_view::npos; start = at + 1)
    parts.emplace_back(line.substr(start, at - start));
  parts.emplace_back(line.substr(start));
  return parts;
}

bool isHexDigest(std::string_view text) {
  if (text.size() != 2 * SHA256_DIGEST_LENGTH) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string passwordDigest(std::string_view salt, std::string_view password) {
  const std::string input = std::string(salt) + std::string(password);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    // The high nibble comes first, so the byte 0x3c becomes "3c".
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::optional<Accounts> Accounts::load(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "Cannot read the users file " + file.string();
    return std::nullopt;
  }
  Accounts accounts;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Dropping a trailing '\r' lets files with CRLF line endings load too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts = split(line, ':');
    // Group and salt may be empty, but a colon inside any field adds a fifth part and the line is
    // refused. Line numbers also count skipped lines.
    if (parts.size() != 4 || parts[0].empty() || !isHexDigest(parts[3])) {
      error = "Users file " + file.string() + ", line " + std::to_string(number) +
              ": expected login:group:salt:sha256-hex-of-salt-and-password";
      return std::nullopt;
    }
    accounts.accounts_.push_back(UserAccount{parts[0], parts[1], parts[2], parts[3]});
  }
  return accounts;
}

const UserAccount* Accounts::check(std::string_view authorization) const {
  static constexpr std::string_view kScheme = "Basic ";
  if (authorization.size() <= kScheme.size() || !istartsWithAscii(authorization, kScheme)) return nullptr;
  const std::string_view encoded = authorization.substr(kScheme.size());
  // Oversized headers are refused before decoding.
  if (encoded.size() > 4096) return nullptr;
  const std::optional<std::string> credentials = base64Decode(encoded);
  if (!credentials) return nullptr;
  // Only the first colon splits the credentials, so a password may itself contain colons.
  const std::size_t colon = credentials->find(':');
  if (colon == std::string::npos) return nullptr;
  const std::string_view login = std::string_view(*credentials).substr(0, colon);
  const std::string_view password = std::string_view(*credentials).substr(colon + 1);
  for (const UserAccount& account : accounts_) {
    if (account.login != login) continue;
    const std::string digest = passwordDigest(account.salt, password);
    // The stored digest was checked at load to be 64 hex characters, the same length as the
    // computed one. The first account with a matching login decides the result, so a later
    // duplicate login is never tried.
    return CRYPTO_memcmp(digest.data(), account.digest.data(), digest.size()) == 0 ? &account : nullptr;
  }
  return nullptr;
}

}  // namespace ostrel::server
