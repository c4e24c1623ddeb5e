// The report slots: at most `limit` of them (0: no limit, one more is made whenever all are
// busy), kept for reuse. A request waits for a free slot without holding a thread.
#pragma once

#include "server/ReportSlot.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::server {

class SlotPool {
 public:
  // Gets the slot, or null when none freed within the wait.
  using Done = std::function<void(ReportSlot*)>;

  // `factory` makes each new slot's handler; when it is empty or throws, the slot has none.
  SlotPool(std::size_t limit, SlotHandlerFactory factory) : limit_(limit), factory_(std::move(factory)) {}
  ~SlotPool();

  // `done` runs on `executor`, which must be a strand (or one thread): the wait's timer and the
  // hand-over of a freed slot meet there.
  void acquire(const boost::asio::any_io_executor& executor, std::chrono::milliseconds wait, Done done);
  // Frees the slot: the longest waiter gets it, else it goes back to the pool.
  void release(ReportSlot* slot);
  // Forgets every waiter (when the server closes; their executors no longer run).
  void dropWaiters();

  std::size_t busy() const;
  std::size_t waiting() const;
  std::size_t limit() const { return limit_; }

 private:
  struct Waiter;
  void expire(const std::shared_ptr<Waiter>& waiter);

  const std::size_t limit_;
  const SlotHandlerFactory factory_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::unique_ptr<ReportSlot>> slots_;
  std::vector<ReportSlot*> free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace ostrel::server
