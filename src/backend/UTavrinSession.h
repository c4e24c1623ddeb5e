// The report side's session record: backend address, the user's token, the schema's name.
#pragma once

#include "backend/CurrentUser.h"

#include <cstdint>
#include <string>

namespace ostrel {

class TTavrinSession {
 public:
  // Copies every field; the user record is shared, not copied.
  void Assign(const TTavrinSession& session) { *this = session; }

  std::string address;  // backend base address, prefix of every backend URL
  std::string login;
  std::string password;
  std::string passwordRaw;
  std::string full_name;
  std::string token;  // the user's backend access token
  std::int32_t schemaID = 0;
  std::string SchemeName;  // selects the per-schema level of the local cache folders
  TCurrentUser* CurrentUser = nullptr;  // not owned
  std::string AuthToken;
};

}  // namespace ostrel
