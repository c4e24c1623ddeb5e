#include "tasks/UAsyncTask.h"

#include "platform/MainThread.h"
#include "tasks/USystemTask.h"

#include <thread>

namespace ostrel {

std::shared_ptr<TAsyncTask> TAsyncTask::Create(SystemTask* task) {
  std::shared_ptr<TAsyncTask> runner(new TAsyncTask(task));
  if (task) task->SetThread(runner.get());
  return runner;
}

void TAsyncTask::Start() {
  // The worker discards itself: it holds the runner until the final step has been posted.
  std::thread([self = shared_from_this()] {
    const std::exception_ptr failure = self->Execute();
    if (failure) self->done_.set_exception(failure);
    else self->done_.set_value();
    try {
      MainThread::post([self, failure] { self->postExecute(failure); });
    } catch (...) {
      // No main loop any more: the program is ending and nobody waits for the outcome.
    }
  }).detach();
}

SystemTask* TAsyncTask::currentTask() {
  std::lock_guard lock(mutex_);
  return task_;
}

void TAsyncTask::SetTask(SystemTask* task) {
  std::lock_guard lock(mutex_);
  task_ = task;
}

std::exception_ptr TAsyncTask::Execute() {
  if (SystemTask* task = currentTask()) {
    try {
      task->Execute();
    } catch (...) {
      // The body ends by an error: the final step still runs, judges what there is and can
      // see the error.
      return std::current_exception();
    }
  }
  return nullptr;
}

void TAsyncTask::postExecute(const std::exception_ptr& failure) {
  if (SystemTask* task = currentTask()) {
    task->SetThread(nullptr);
    task->workFailure_ = failure;
    task->PostExecute();
  }
}

void TAsyncTask::ExtSync(const std::function<void()>& proc) {
  if (!proc) return;
  try {
    MainThread::invokeAndWait(proc);
  } catch (...) {
  }
}

}  // namespace ostrel
