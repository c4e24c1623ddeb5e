#include "tasks/UTaskListener.h"

#include "tasks/UAsyncTask.h"

namespace ostrel {

TaskListener::~TaskListener() {
  if (OnFree) {
    try {
      OnFree();
    } catch (...) {
    }
  }
}

void TaskListener::deliver(const std::function<void()>& call) {
  if (thread) thread->ExtSync(call);
  else call();
}

void TaskListener::TaskStarted() {
  if (OnTaskStart) deliver([cb = OnTaskStart] { cb(); });
}

void TaskListener::TaskFinished() {
  if (OnTaskFinished) deliver([cb = OnTaskFinished] { cb(); });
}

void TaskListener::TaskSuccessed(const TaskResponse& taskResponse) {
  if (OnTaskSuccess) deliver([cb = OnTaskSuccess, &taskResponse] { cb(taskResponse); });
}

void TaskListener::TaskProgress(int progress) {
  if (OnTaskProgress) deliver([cb = OnTaskProgress, progress] { cb(progress); });
}

void TaskListener::TaskError(TaskErrorReason code, const std::string& message) {
  if (OnTaskError) deliver([cb = OnTaskError, code, message] { cb(code, message); });
}

void TaskListener::TaskErrorEx(SystemTask* sender, TaskErrorReason code, const std::string& message) {
  if (OnTaskErrorEx) deliver([cb = OnTaskErrorEx, sender, code, message] { cb(sender, code, message); });
}

void TaskListener::TaskStop(SystemTask* sender) {
  if (OnTaskStop) OnTaskStop(sender);
}

}  // namespace ostrel
