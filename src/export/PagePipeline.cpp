/*
 * Runs the encoding pool in two forms: runInOrder over a known count, and StreamInOrder over
 * indices added one at a time. Workers take the next index under one mutex, encode it outside the
 * lock and mark slot i % window done. The writing thread waits on that flag, writes, then clears
 * it. Keeping taken indices within a window of the next one to write lets that small ring stand
 * for all of them. The first exception is kept and stops the pool, and the writing thread rethrows
 * it.
 */
#include "export/PagePipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrel::exports {

std::size_t pipelineWorkers(std::size_t requested, std::size_t pages) {
  const std::size_t wanted = requested ? requested : std::thread::hardware_concurrency();
  // Requesting 0 on 8 cores for 3 pages gives 3. A count of 0 cores or 0 pages still gives 1.
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(pages, 1));
}

std::size_t workersBesideBuild() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

namespace detail {

void runInOrder(std::size_t count, std::size_t workers,
                const std::function<std::function<void(std::size_t)>()>& makeWorker,
                const std::function<void(std::size_t)>& write) {
  if (count == 0) return;
  workers = pipelineWorkers(workers, count);
  const std::size_t window = pipelineWindow(workers);

  std::mutex mutex;  // guards everything below up to the threads
  std::condition_variable encoded, written;
  std::vector<bool> done(window);  // slot i % window holds index i, encoded
  std::size_t next = 0, nextToWrite = 0;
  std::exception_ptr error;
  bool stop = false;

  auto work = [&] {
    try {
      const std::function<void(std::size_t)> encode = makeWorker();
      while (true) {
        std::size_t index;
        {
          std::unique_lock lock(mutex);
          // A worker waits while next is a full window past nextToWrite, since that slot still
          // holds an unwritten index: with window 6 and nextToWrite 2, index 8 waits.
          written.wait(lock, [&] { return stop || next >= count || next < nextToWrite + window; });
          if (stop || next >= count) return;
          index = next++;
        }
        encode(index);
        std::lock_guard lock(mutex);
        done[index % window] = true;
        encoded.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      // Only the first error is kept. Setting stop and waking both conditions releases the writer
      // and every waiting worker.
      if (!error) error = std::current_exception();
      stop = true;
      encoded.notify_all();
      written.notify_all();
    }
  };
  std::vector<std::thread> threads;
  auto stopAndJoin = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    written.notify_all();
    for (auto& t : threads) t.join();
    threads.clear();
  };
  try {
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::size_t index = 0; index < count; ++index) {
      {
        std::unique_lock lock(mutex);
        encoded.wait(lock, [&] { return error || done[index % window]; });
        // The writer stops at the first error; the join and the rethrow follow below.
        if (error) break;
      }
      // The slot is the writer's until nextToWrite passes it; no worker touches it meanwhile.
      write(index);
      {
        std::lock_guard lock(mutex);
        // Clearing the flag before advancing nextToWrite frees the slot for index + window.
        done[index % window] = false;
        nextToWrite = index + 1;
      }
      written.notify_all();
    }
  } catch (...) {
    // Workers hold references to this frame's locals, so they are stopped and joined before a
    // writer's exception leaves.
    stopAndJoin();
    throw;
  }
  stopAndJoin();
  if (error) std::rethrow_exception(error);
}

StreamInOrder::StreamInOrder(std::size_t workers,
                             const std::function<std::function<void(std::size_t)>()>& makeWorker)
    : window_(pipelineWindow(workers)), done_(window_) {
  try {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this, makeWorker] { work(makeWorker); });
  } catch (...) {
    // A constructor that throws gets no destructor call, so the threads already started are joined
    // here.
    stopAndJoin();
    throw;
  }
}

StreamInOrder::~StreamInOrder() { stopAndJoin(); }

void StreamInOrder::stopAndJoin() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  added_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void StreamInOrder::work(const std::function<std::function<void(std::size_t)>()>& makeWorker) {
  try {
    const std::function<void(std::size_t)> encode = makeWorker();
    while (true) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        // No window check is needed here: add raises count_ only once the slot is free.
        added_.wait(lock, [&] { return stop_ || next_ < count_; });
        if (stop_) return;
        index = next_++;
      }
      encode(index);
      std::lock_guard lock(mutex_);
      done_[index % window_] = true;
      encoded_.notify_all();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::current_exception();
    stop_ = true;
    encoded_.notify_all();
  }
}

bool StreamInOrder::writeNext(const std::function<void(std::size_t)>& write, bool wait) {
  {
    std::unique_lock lock(mutex_);
    if (wait) encoded_.wait(lock, [&] { return error_ || done_[written_ % window_]; });
    if (error_) std::rethrow_exception(error_);
    // Without wait, an index not yet encoded returns false and leaves written_ as it was.
    if (!done_[written_ % window_]) return false;
  }
  // The slot is the adding thread's until it is marked free; no worker touches it meanwhile.
  try {
    write(written_);
  } catch (...) {
    std::lock_guard lock(mutex_);
    // The writer's exception is stored as well, so later add calls rethrow it and the workers
    // stop.
    if (!error_) error_ = std::current_exception();
    stop_ = true;
    added_.notify_all();
    throw;
  }
  std::lock_guard lock(mutex_);
  done_[written_ % window_] = false;
  ++written_;
  return true;
}

void StreamInOrder::add(const std::function<void(std::size_t)>& fill, const std::function<void(std::size_t)>& write) {
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    if (stop_) throw std::logic_error("page stream used after it stopped");
    index = count_;
  }
  while (index >= written_ + window_) writeNext(write, true);
  fill(index);
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  added_.notify_one();
  // Then writes, without waiting, whatever is already encoded in order, never past the index just
  // added.
  while (written_ < index + 1 && writeNext(write, false)) {
  }
}

// Waits for each added index in turn, so on return everything added has been written.
void StreamInOrder::finish(const std::function<void(std::size_t)>& write) {
  while (written_ < count_) writeNext(write, true);
}

}  // namespace detail
}  // namespace ostrel::exports
