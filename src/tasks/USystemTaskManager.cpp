#include "tasks/USystemTaskManager.h"

#include "tasks/UAsyncTask.h"
#include "tasks/UWebSocketClient.h"

#include <atomic>
#include <mutex>

namespace ostrel {

namespace {

struct State {
  std::atomic<int> runningOperations{0};
  std::mutex mutex;  // guards everything below: sign-in runs on the main thread, tasks anywhere
  std::function<void(bool)> formsEnabled;
  std::shared_ptr<TSession> session;
  std::shared_ptr<TSession> pending;  // the template of the sign-in in progress
  std::unique_ptr<TWebSocketClient> webSocketClient;
  std::shared_ptr<TSession> clientSession;  // the session the push client was made for
  std::unique_ptr<LoginTask> lTask;
  std::unique_ptr<LogOutTask> unloginTask;
  LoginListener* ClientResponseLoginListener = nullptr;  // the caller's
  std::chrono::milliseconds pushReconnect{std::chrono::seconds(10)};
  int pushPort = SystemTaskManager::kPushPort;
  LoginListener userLoginListener;

  State() {
    userLoginListener.OnLogin = [](TSession& s) { SystemTaskManager::LoggedIn(s); };
    userLoginListener.OnLoginError = [](LoginErrorReason r, const std::string& m) { SystemTaskManager::LoginError(r, m); };
    userLoginListener.OnTaskStart = [this] {
      if (LoginListener* l = callerListener()) l->TaskStarted();
    };
    userLoginListener.OnTaskFinished = [this] {
      if (LoginListener* l = callerListener()) l->TaskFinished();
    };
  }

  LoginListener* callerListener() {
    std::lock_guard lock(mutex);
    return ClientResponseLoginListener;
  }
};

State& state() {
  static State s;
  return s;
}

void giveSession(SystemTask* task) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.session) task->SetSession(s.session.get());
}

}  // namespace

void SystemTaskManager::StartTask(SystemTask* task) {
  giveSession(task);
  _startTask(task);
}

void SystemTaskManager::StartTaskSync(SystemTask* task) {
  giveSession(task);
  _startTaskSync(task);
}

void SystemTaskManager::_startTask(SystemTask* task) { TAsyncTask::Create(task)->Start(); }

void SystemTaskManager::_startTaskSync(SystemTask* task) {
  State& s = state();
  ++s.runningOperations;
  SetFormsEnabled(false);
  try {
    task->Execute();
  } catch (...) {
    SetFormsEnabled(true);
    --s.runningOperations;
    throw;
  }
  SetFormsEnabled(true);
  --s.runningOperations;
  task->PostExecute();
}

void SystemTaskManager::setFormsEnabledHook(std::function<void(bool)> hook) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.formsEnabled = std::move(hook);
}

void SystemTaskManager::SetFormsEnabled(bool value) {
  std::function<void(bool)> hook;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    hook = s.formsEnabled;
  }
  if (hook) hook(value);
}

TSession* SystemTaskManager::GetSession() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.session.get();
}

int SystemTaskManager::GetCurrentRunningOperations() { return state().runningOperations.load(); }

void SystemTaskManager::Login(std::shared_ptr<TSession> sessionTemplate, LoginListener* loginListener) {
  startLogin(std::move(sessionTemplate), loginListener, false);
}

void SystemTaskManager::LoginSync(std::shared_ptr<TSession> sessionTemplate, LoginListener* loginListener) {
  startLogin(std::move(sessionTemplate), loginListener, true);
}

void SystemTaskManager::startLogin(std::shared_ptr<TSession> sessionTemplate, LoginListener* loginListener, bool sync) {
  State& s = state();
  LoginTask* task;
  {
    std::lock_guard lock(s.mutex);
    s.ClientResponseLoginListener = loginListener;
    s.lTask.reset();
    s.pending = sessionTemplate;
    s.lTask = std::make_unique<LoginTask>(sessionTemplate.get(), &s.userLoginListener);
    task = s.lTask.get();
  }
  if (sync) _startTaskSync(task);
  else _startTask(task);
}

void SystemTaskManager::LoggedIn(TSession& session) {
  State& s = state();
  LoginListener* caller;
  {
    std::lock_guard lock(s.mutex);
    s.session = s.pending;  // the template of this sign-in, which `session` is
    s.webSocketClient.reset();
    s.clientSession = s.session;
    s.webSocketClient = std::make_unique<TWebSocketClient>(s.session.get(), s.pushPort);
    s.webSocketClient->reconnectInterval = s.pushReconnect;
    caller = s.ClientResponseLoginListener;
  }
  if (caller) caller->LoggedIn(session);
}

void SystemTaskManager::LoginError(LoginErrorReason reason, const std::string& Message) {
  State& s = state();
  LoginListener* caller;
  {
    std::lock_guard lock(s.mutex);
    s.session.reset();  // a push client made for it keeps its own reference
    caller = s.ClientResponseLoginListener;
  }
  if (caller) caller->LoginError(reason, Message);
}

void SystemTaskManager::UnLogin() {
  State& s = state();
  LogOutTask* task;
  {
    std::lock_guard lock(s.mutex);
    s.unloginTask = std::make_unique<LogOutTask>(nullptr);
    if (!s.session) return;
    s.unloginTask->SetSession(s.session.get());
    task = s.unloginTask.get();
  }
  _startTaskSync(task);
}

void SystemTaskManager::StartWebSocket(int) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.session && s.webSocketClient) s.webSocketClient->Start();
}

void SystemTaskManager::AddSocketListener(const std::string& name, const std::string& eventName,
                                          TEventListener* listener) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.webSocketClient) s.webSocketClient->AddListener(name, eventName, listener);
}

void SystemTaskManager::RemoveSocketListener(const std::string& name, const std::string& eventName) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.webSocketClient) s.webSocketClient->RemoveListener(name, eventName);
}

void SystemTaskManager::setPushReconnectInterval(std::chrono::milliseconds interval) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.pushReconnect = interval;
}

void SystemTaskManager::setPushPort(int port) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.pushPort = port;
}

void SystemTaskManager::Shutdown() {
  State& s = state();
  std::unique_ptr<LoginTask> task;
  std::unique_ptr<TWebSocketClient> client;
  std::unique_ptr<LogOutTask> logout;
  {
    std::lock_guard lock(s.mutex);
    task = std::move(s.lTask);
    client = std::move(s.webSocketClient);
    logout = std::move(s.unloginTask);
    s.session.reset();
    s.pending.reset();
    s.ClientResponseLoginListener = nullptr;
  }
  task.reset();
  client.reset();
  logout.reset();
  std::lock_guard lock(s.mutex);
  s.clientSession.reset();
}

}  // namespace ostrel
