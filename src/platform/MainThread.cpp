#include "platform/MainThread.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ostrel {

namespace {

struct Registration {
  std::mutex mutex;
  std::function<void(MainThread::Task)> poster;
  std::function<void()> pump;
  std::thread::id mainThread;
  bool installed = false;
};

Registration& registration() {
  static Registration r;
  return r;
}

std::function<void(MainThread::Task)> currentPoster() {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  if (!r.installed) throw std::logic_error("no main thread loop is installed");
  return r.poster;
}

// Where a waiting caller learns that its task ran (or never will).
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  std::exception_ptr error;

  void finish(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    error = std::move(e);
    cv.notify_all();
  }
};

// Owned through a shared_ptr by every copy of the posted task: when a loop drops the task
// without running it, the last copy going away releases the waiter instead of leaving it
// blocked forever.
struct PendingCall {
  std::shared_ptr<Completion> completion;
  MainThread::Task task;
  bool ran = false;

  ~PendingCall() {
    if (!ran) completion->finish(std::make_exception_ptr(std::logic_error("the main thread loop dropped the task")));
  }
  void run() {
    ran = true;
    std::exception_ptr error;
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    // Handed over after the catch block: from here on only the caller touches the exception.
    completion->finish(std::move(error));
  }
};

}  // namespace

void MainThread::install(std::function<void(Task)> poster, std::function<void()> pump) {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  r.poster = std::move(poster);
  r.pump = std::move(pump);
  r.mainThread = std::this_thread::get_id();
  r.installed = true;
}

void MainThread::uninstall() {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  r.poster = nullptr;
  r.pump = nullptr;
  r.mainThread = {};
  r.installed = false;
}

bool MainThread::installed() {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  return r.installed;
}

bool MainThread::isMainThread() {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  return r.installed && r.mainThread == std::this_thread::get_id();
}

void MainThread::post(Task task) {
  // The poster runs outside the lock: a host's poster may itself take locks or post.
  currentPoster()(std::move(task));
}

void MainThread::invokeAndWait(Task task) {
  if (isMainThread()) {
    task();
    return;
  }
  auto poster = currentPoster();
  auto completion = std::make_shared<Completion>();
  auto call = std::make_shared<PendingCall>();
  call->completion = completion;
  call->task = std::move(task);
  poster([call] { call->run(); });
  call.reset();  // only the loop's copies may keep it alive now

  std::exception_ptr error;
  {
    std::unique_lock lock(completion->mutex);
    completion->cv.wait(lock, [&] { return completion->finished; });
    // Taken out, so that the exception dies with the caller and not on the loop thread.
    error = std::exchange(completion->error, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void MainThread::processPending() {
  std::function<void()> pump;
  {
    auto& r = registration();
    std::lock_guard lock(r.mutex);
    if (!r.installed || r.mainThread != std::this_thread::get_id()) return;
    pump = r.pump;
  }
  if (pump) pump();
}

void EventLoop::install() {
  MainThread::install([this](MainThread::Task task) { post(std::move(task)); }, [this] { runPending(); });
}

void EventLoop::post(MainThread::Task task) {
  // Notified under the lock: once the task can be taken, the loop may run it and be destroyed,
  // so the poster must not touch the loop after unlocking.
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

void EventLoop::run() {
  for (;;) {
    MainThread::Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
      if (stopped_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void EventLoop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  wake_.notify_all();
}

int EventLoop::runPending() {
  std::size_t waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = tasks_.size();
  }
  // Tasks posted by these ones wait for the next call, so a task that re-posts itself
  // cannot keep this call from returning.
  int ran = 0;
  for (; waiting > 0; --waiting) {
    MainThread::Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
  return ran;
}

bool EventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `done` may turn true without any task (another thread sets a flag), so the wait is sliced
  // to look at it again now and then.
  constexpr auto slice = std::chrono::milliseconds(20);
  for (;;) {
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    MainThread::Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, std::min(deadline, now + slice), [this] { return !tasks_.empty(); });
      if (tasks_.empty()) continue;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace ostrel
