#include "server/SlotPool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <utility>

namespace ostrel::server {

struct SlotPool::Waiter {
  Waiter(const boost::asio::any_io_executor& executor, Done done) : executor(executor), timer(executor), done(std::move(done)) {}
  boost::asio::any_io_executor executor;
  boost::asio::steady_timer timer;  // used on `executor` only
  Done done;
};

SlotPool::~SlotPool() = default;

void SlotPool::acquire(const boost::asio::any_io_executor& executor, std::chrono::milliseconds wait, Done done) {
  std::unique_lock lock(mutex_);
  ReportSlot* slot = nullptr;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else if (limit_ == 0 || slots_.size() < limit_) {
    slots_.push_back(std::make_unique<ReportSlot>());
    slot = slots_.back().get();
    lock.unlock();
    // A host whose factory throws gets a slot without handler, as when it gives no factory.
    try {
      if (factory_) slot->handler = factory_();
    } catch (...) {
    }
    done(slot);
    return;
  }
  if (slot) {
    lock.unlock();
    done(slot);
    return;
  }
  if (wait.count() <= 0) {
    lock.unlock();
    done(nullptr);
    return;
  }
  auto waiter = std::make_shared<Waiter>(executor, std::move(done));
  waiters_.push_back(waiter);
  lock.unlock();
  boost::asio::post(executor, [this, waiter, wait] {
    waiter->timer.expires_after(wait);
    waiter->timer.async_wait([this, waiter](const boost::system::error_code& ec) {
      if (!ec) expire(waiter);
    });
  });
}

void SlotPool::expire(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it == waiters_.end()) return;  // a slot is already on its way
    waiters_.erase(it);
  }
  waiter->done(nullptr);
}

void SlotPool::release(ReportSlot* slot) {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      free_.push_back(slot);
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Should the executor never run the hand-over (the server closing), the slot comes back.
  struct HandOver {
    SlotPool* pool = nullptr;
    ReportSlot* slot = nullptr;
    ~HandOver() {
      if (slot) pool->release(slot);
    }
  };
  auto handOver = std::make_shared<HandOver>();  // made in place: a moved-from copy would release too
  handOver->pool = this;
  handOver->slot = slot;
  boost::asio::post(next->executor, [next, handOver] {
    next->timer.cancel();
    ReportSlot* given = std::exchange(handOver->slot, nullptr);
    next->done(given);
  });
}

void SlotPool::dropWaiters() {
  std::lock_guard lock(mutex_);
  waiters_.clear();
}

std::size_t SlotPool::busy() const {
  std::lock_guard lock(mutex_);
  return slots_.size() - free_.size();
}

std::size_t SlotPool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace ostrel::server
