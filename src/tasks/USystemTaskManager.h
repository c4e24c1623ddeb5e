// The one process-wide entry point that starts tasks, holds the signed-in session and owns the
// push-event client.
#pragma once

#include "backend/USession.h"
#include "tasks/ULoginTask.h"
#include "tasks/USystemTask.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class TEventListener;

class SystemTaskManager {
 public:
  static constexpr int kPushPort = 7081;

  // Tasks get the signed-in session, when there is one.
  static void StartTask(SystemTask* task);      // in the background; final events on the main thread
  static void StartTaskSync(SystemTask* task);  // on the calling thread
  static void _startTask(SystemTask* task);
  static void _startTaskSync(SystemTask* task);

  // The host's windows are enabled and disabled through this hook (none: nothing happens).
  static void setFormsEnabledHook(std::function<void(bool)> hook);
  static void SetFormsEnabled(bool value);

  static TSession* GetSession();
  static int GetCurrentRunningOperations();

  // Signing in and out. The session template stays the caller's until a successful sign-in,
  // after which the manager keeps it.
  static void Login(std::shared_ptr<TSession> sessionTemplate, LoginListener* loginListener);
  static void LoginSync(std::shared_ptr<TSession> sessionTemplate, LoginListener* loginListener);
  static void UnLogin();

  // The push-event client of the signed-in session (made at sign-in, port kPushPort).
  static void StartWebSocket(int port);
  static void AddSocketListener(const std::string& name, const std::string& eventName, TEventListener* listener);
  static void RemoveSocketListener(const std::string& name, const std::string& eventName);
  // Reconnection interval of push-event clients made from now on (tests shorten it).
  static void setPushReconnectInterval(std::chrono::milliseconds interval);
  // Port of push-event clients made from now on (default kPushPort).
  static void setPushPort(int port);

  // Releases the login task, the push-event client, the logout task and the session, in this
  // order; the manager is signed out afterwards.
  static void Shutdown();

  // The manager's reactions to the outcome of its login task.
  static void LoggedIn(TSession& session);
  static void LoginError(LoginErrorReason reason, const std::string& Message);

 private:
  static void startLogin(std::shared_ptr<TSession> sessionTemplate, LoginListener* loginListener, bool sync);
};

}  // namespace ostrel
