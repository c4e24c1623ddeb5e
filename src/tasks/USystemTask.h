// A system task: one request to the backend with its own HTTP exchange, judged into success or
// one of the error reasons and reported to a listener.
#pragma once

#include "backend/USession.h"
#include "platform/HttpClient.h"
#include "tasks/UTaskListener.h"
#include "tasks/UTaskResponse.h"

#include <exception>
#include <memory>
#include <string>

namespace ostrel {

class TAsyncTask;

// The machine's IPv4 address as text, for the request header.
std::string GetIPAddress();

// "Пробема с подключением, код " + status: the failure text of an exchange.
std::string connectionProblemText(int status);

class SystemTask {
 public:
  SystemTask();
  virtual ~SystemTask();  // unbinds a runner still bound, so its final step skips the task
  SystemTask(const SystemTask&) = delete;
  SystemTask& operator=(const SystemTask&) = delete;

  void SetSession(TSession* value) { session = value; }
  void SetThread(TAsyncTask* runner);

  virtual void Execute();
  virtual std::string GetContent() { return {}; }
  virtual std::string GetURLParams() { return {}; }
  virtual void PostExecute();
  virtual void TaskSuccessExec();
  // One exchange; none when the reply carries no judged envelope.
  virtual std::unique_ptr<TaskResponse> ExecRequest(const std::string& content);
  virtual void Cancel() {}

  bool Successful() const { return isSucessful; }
  // What the last run's Execute threw on its worker; null when it ended normally. Set before
  // PostExecute runs.
  std::exception_ptr failure() const { return workFailure_; }
  bool Active() const { return _active; }
  const TaskResponse* response() const { return taskResp.get(); }
  TSession* Session() const { return session; }

  // Limits of the exchange; the inactivity limit is the program's 60000 seconds.
  HttpLimits limits;
  bool verifyPeer = true;

 protected:
  TaskListener* taskListener = nullptr;  // not owned
  TAsyncTask* thread = nullptr;
  std::string destination;
  TSession* session = nullptr;  // not owned
  bool isSucessful = false;
  bool _active = false;
  std::string method = "POST";
  std::string host;  // replaces the session's address when set
  std::unique_ptr<TaskResponse> taskResp;

 private:
  void raiseError(const std::string& code, const std::string& message);

  friend class TAsyncTask;
  std::exception_ptr workFailure_;
};

}  // namespace ostrel
