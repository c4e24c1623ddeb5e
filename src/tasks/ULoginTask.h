// Signing a user in (guest registration, then authentication with the password hash) and out.
#pragma once

#include "tasks/USystemTask.h"

#include <functional>
#include <memory>
#include <string>

namespace ostrel {

enum class LoginErrorReason { CONNECTION_ERROR, INVALID_LOGIN_OR_PASSWORD, INVALID_CONFIG, GENERIC_ERROR };

class LoginListener : public TaskListener {
 public:
  // Delivered like the task events: through the bound runner on the main thread, or at once.
  void LoggedIn(TSession& session);
  void LoginError(LoginErrorReason reason, const std::string& Message);

  std::function<void(TSession&)> OnLogin;
  std::function<void(LoginErrorReason, const std::string&)> OnLoginError;
};

// The password hash: MD5 of the upper-cased login followed by the password, both in the
// backend's 8-bit code page (Windows-1251), as 32 upper-case hex digits.
std::string passwordHash(const std::string& login, const std::string& password);

class LoginTask : public SystemTask {
 public:
  // `sessionTemplate` carries login, plain password (in passwordEncoded), project and address;
  // the constructor replaces the password by its hash, and a successful run adds the token.
  LoginTask(TSession* sessionTemplate, LoginListener* loginListener);

  std::string EncodePassword() const;
  std::unique_ptr<TaskResponse> RegisterGuest();
  std::unique_ptr<TaskResponse> AuthUser();
  void Execute() override;
  void PostExecute() override;

 private:
  LoginListener* loginListener() const { return static_cast<LoginListener*>(taskListener); }
  std::unique_ptr<TaskResponse> post(const std::string& path, const std::string& body);
};

class LogOutTask : public SystemTask {
 public:
  explicit LogOutTask(TaskListener* listener);
  std::string GetContent() override;
};

}  // namespace ostrel
