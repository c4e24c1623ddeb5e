// Runs a task's Execute on a worker thread and its PostExecute on the main thread afterwards.
#pragma once

#include <functional>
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

  // Replaces the task; a task being destroyed sets none, so the final step skips it.
  void SetTask(SystemTask* task);
  // Runs `proc` on the main thread and waits for it; its errors are swallowed.
  void ExtSync(const std::function<void()>& proc);

 private:
  explicit TAsyncTask(SystemTask* task) : task_(task) {}
  void Execute();
  void postExecute();
  SystemTask* currentTask();

  std::mutex mutex_;  // guards task_
  SystemTask* task_;
};

}  // namespace ostrel
