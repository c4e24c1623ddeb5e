// The task framework's session record.
#pragma once

#include "backend/CurrentUser.h"
#include "backend/UTavrinSession.h"

#include <memory>
#include <string>

namespace ostrel {

class TSession {
 public:
  TSession() = default;
  TSession(std::string userName, std::string passwordEncoded, std::string schemeName, std::string server)
      : login(std::move(userName)),
        passwordEncoded(std::move(passwordEncoded)),
        projectName(std::move(schemeName)),
        address(std::move(server)) {}

  std::string SessionAlias() const { return projectName + "." + login; }
  std::string SessionDisplay() const { return projectName + "/" + login; }

  // A report-side record with address, scheme name, full name, token and login; the rest empty.
  std::unique_ptr<TTavrinSession> GetBackCompatSession() const {
    auto s = std::make_unique<TTavrinSession>();
    s->address = address;
    s->SchemeName = projectName;
    s->full_name = full_name;
    s->token = token;
    s->login = login;
    return s;
  }

  std::string login;
  std::string passwordEncoded;
  std::string projectName;  // backend schema (project) name
  std::string address;      // backend base address
  std::string token;
  std::string lastDataTime;
  std::string authToken;
  std::string full_name;
  TCurrentUser* CurrentUser = nullptr;  // not owned
};

}  // namespace ostrel
