// The main thread's dispatcher: work that must run on the main thread is posted to the loop
// that the host runs there (Qt's event loop, an Asio io_context, or an EventLoop below).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace ostrel {

class MainThread {
 public:
  using Task = std::function<void()>;

  // Called on the main thread by the host: `poster` hands a task to the host's loop, which
  // runs it later on that thread. `pump`, when given, runs the tasks already waiting (the
  // "let pending messages run" of a busy wait); without it that is a no-op.
  static void install(std::function<void(Task)> poster, std::function<void()> pump = {});
  static void uninstall();
  static bool installed();
  static bool isMainThread();

  // Runs `task` later on the main thread. Throws std::logic_error when no loop is installed.
  static void post(Task task);
  // Runs `task` on the main thread and waits for it; directly when called on the main thread.
  // An exception of the task is rethrown to the caller.
  static void invokeAndWait(Task task);
  // Lets pending tasks run when called on the main thread; a no-op elsewhere.
  static void processPending();
};

// A plain task queue, for the headless host and for tests: install() it on the thread that
// will run it.
class EventLoop {
 public:
  void install();  // MainThread::install with this loop, from the calling thread
  void post(MainThread::Task task);
  // Runs tasks until stop(); returns at once when stopped already.
  void run();
  void stop();
  // Runs the tasks waiting now; returns how many ran.
  int runPending();
  // Runs tasks until `done` holds or `timeout` passes; true when `done` holds.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;  // guards tasks_ and stopped_
  std::condition_variable wake_;
  std::deque<MainThread::Task> tasks_;
  bool stopped_ = false;
};

}  // namespace ostrel
