#include "tasks/ULoginTask.h"

#include "log/SecretMask.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "tasks/MD5.h"

#include <boost/json/parse.hpp>

namespace ostrel {

void LoginListener::LoggedIn(TSession& session) {
  if (OnLogin) deliver([cb = OnLogin, &session] { cb(session); });
}

void LoginListener::LoginError(LoginErrorReason reason, const std::string& Message) {
  if (OnLoginError) deliver([cb = OnLoginError, reason, Message] { cb(reason, Message); });
}

std::string passwordHash(const std::string& login, const std::string& password) {
  return md5Hex(toWindows1251(toUpper(login) + password));
}

LoginTask::LoginTask(TSession* sessionTemplate, LoginListener* listener) {
  taskListener = listener;
  session = sessionTemplate;
  if (session) {
    // The host's own secrets: pinned, so that no amount of request traffic pushes them out.
    pinSecret(session->passwordEncoded);
    session->passwordEncoded = EncodePassword();
    pinSecret(session->passwordEncoded);
  }
}

std::string LoginTask::EncodePassword() const { return passwordHash(session->login, session->passwordEncoded); }

std::unique_ptr<TaskResponse> LoginTask::post(const std::string& path, const std::string& body) {
  destination = path;
  return ExecRequest(body);
}

std::unique_ptr<TaskResponse> LoginTask::RegisterGuest() {
  return post("/authorize/register", writeJson(boost::json::object{{"project", session->projectName}}));
}

std::unique_ptr<TaskResponse> LoginTask::AuthUser() {
  return post("/authorize/auth", writeJson(boost::json::object{{"token", session->token},
                                                               {"login", session->login},
                                                               {"passhash", session->passwordEncoded},
                                                               {"authtoken", 1}}));
}

void LoginTask::Execute() {
  if (taskListener) taskListener->TaskStarted();
  std::unique_ptr<TaskResponse> reply = RegisterGuest();
  if (reply && reply->symbCode == "OK") {
    std::string token;
    boost::system::error_code ec;
    const boost::json::value body = boost::json::parse(reply->requestBody, ec);
    if (!ec && body.is_object())
      if (const auto* t = body.get_object().if_contains("token")) token = jsonCellText(*t);
    pinSecret(token);
    if (session->token != token) unpinSecret(session->token);
    session->token = token;
    taskResp = AuthUser();
  } else {
    taskResp = std::move(reply);
  }
  if (taskListener) taskListener->TaskFinished();
}

void LoginTask::PostExecute() {
  LoginListener* listener = loginListener();
  if (!listener) return;
  if (!taskResp) return listener->LoginError(LoginErrorReason::GENERIC_ERROR, "Неизвестная ошибка");
  const std::string& code = taskResp->symbCode;
  if (code == "OK") {
    listener->LoggedIn(*session);  // the guest token, now bound to the user
  } else if (code == "INVALID_LOGIN_OR_PASSWORD") {
    listener->LoginError(LoginErrorReason::INVALID_LOGIN_OR_PASSWORD, taskResp->srvMessage);
  } else if (code == "HTTP_ERROR") {
    listener->LoginError(LoginErrorReason::CONNECTION_ERROR, taskResp->srvMessage);
  } else {
    listener->LoginError(LoginErrorReason::GENERIC_ERROR, taskResp->srvMessage);
  }
}

LogOutTask::LogOutTask(TaskListener* listener) {
  taskListener = listener;
  destination = "/authorize/unregister";
}

std::string LogOutTask::GetContent() {
  return writeJson(boost::json::object{{"token", session ? session->token : std::string()}});
}

}  // namespace ostrel
