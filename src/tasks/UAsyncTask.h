// Runs a task's Execute on a worker thread and its PostExecute on the main thread afterwards.
// An exception the work throws is not lost: the task's final step sees it (SystemTask::failure)
// and finished() holds it for any other waiter.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace ostrel {

class SystemTask;

class TAsyncTask : public std::enable_shared_from_this<TAsyncTask> {
 public:
  // Binds itself to `task` (and its listener). Start() runs it; the runner keeps itself alive
  // until its final step on the main thread has run.
  static std::shared_ptr<TAsyncTask> Create(SystemTask* task);
  void Start();

  // Ready once the task's Execute has ended (before its final step is posted); get() rethrows
  // what Execute threw.
  std::shared_future<void> finished() const { return finished_; }

  // Replaces the task; a task being destroyed sets none, so the final step skips it.
  void SetTask(SystemTask* task);
  // Runs `proc` on the main thread and waits for it; its errors are swallowed.
  void ExtSync(const std::function<void()>& proc);

 private:
  explicit TAsyncTask(SystemTask* task) : task_(task) {}
  // Runs the task's Execute; what it throws is returned.
  std::exception_ptr Execute();
  void postExecute(const std::exception_ptr& failure);
  SystemTask* currentTask();

  std::mutex mutex_;  // guards task_
  SystemTask* task_;
  std::promise<void> done_;
  std::shared_future<void> finished_ = done_.get_future().share();
};

}  // namespace ostrel
