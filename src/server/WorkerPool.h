// A fixed set of threads that run submitted jobs in order of submission.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::server {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // finish()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Jobs submitted after finish() began are dropped unrun.
  void submit(std::function<void()> job);
  // Runs every job already submitted, then ends the threads.
  void finish();

 private:
  void run();

  std::mutex mutex_;  // guards jobs_ and finishing_
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::server
