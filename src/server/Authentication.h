// HTTP Basic authentication of report requests against a users file. Each line of the file is
// "login:group:salt:digest", where digest is the hex SHA-256 of salt followed by the password;
// blank lines and lines starting with "#" are skipped. No password is ever stored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::server {

struct UserAccount {
  std::string login, group;
  std::string salt, digest;  // digest in lower-case hex
};

class Accounts {
 public:
  // Reads a users file; nullopt with `error` set when it cannot be read or a line is malformed.
  static std::optional<Accounts> load(const std::filesystem::path& file, std::string& error);

  // The account an "Authorization" header value proves; nullptr when it proves none.
  const UserAccount* check(std::string_view authorization) const;
  std::size_t size() const { return accounts_.size(); }

 private:
  std::vector<UserAccount> accounts_;
};

// Lower-case hex SHA-256 of salt followed by password, as the users file keeps it.
std::string passwordDigest(std::string_view salt, std::string_view password);

}  // namespace ostrel::server
