// Callbacks of a task's life. When a background runner is bound, the start, finish, success,
// progress and error callbacks run on the main thread while the worker waits; otherwise at once
// on the thread that raised them.
#pragma once

#include "tasks/UTaskResponse.h"

#include <functional>
#include <string>

namespace ostrel {

class SystemTask;
class TAsyncTask;

class TaskListener {
 public:
  TaskListener() = default;
  virtual ~TaskListener();  // calls OnFree first
  TaskListener(const TaskListener&) = delete;
  TaskListener& operator=(const TaskListener&) = delete;

  void TaskStarted();
  void TaskFinished();
  void TaskSuccessed(const TaskResponse& taskResponse);
  void TaskProgress(int progress);
  void TaskError(TaskErrorReason code, const std::string& message);
  void TaskErrorEx(SystemTask* sender, TaskErrorReason code, const std::string& message);
  void TaskStop(SystemTask* sender);  // always at once, on the current thread
  void setThread(TAsyncTask* runner) { thread = runner; }

  TAsyncTask* thread = nullptr;  // the bound background runner, or none
  std::function<void()> OnTaskStart;
  std::function<void(const TaskResponse&)> OnTaskSuccess;
  std::function<void()> OnTaskFinished;
  std::function<void(int)> OnTaskProgress;
  std::function<void(TaskErrorReason, const std::string&)> OnTaskError;
  std::function<void(SystemTask*, TaskErrorReason, const std::string&)> OnTaskErrorEx;
  std::function<void(SystemTask*)> OnTaskStop;
  std::function<void()> OnFree;

 protected:
  // Runs `call` through the bound runner on the main thread (errors swallowed), or at once.
  void deliver(const std::function<void()>& call);
};

}  // namespace ostrel
