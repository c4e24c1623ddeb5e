/*
 * Runs page encoding on worker threads while the calling thread writes pages in index order.
 * Workers take the next index under one mutex, each with its own encoder, and park results in a
 * map. The writer waits on `encoded` for the page it needs, while workers wait on `written`
 * whenever they are a window ahead of it. The first exception from either side sets `stop` and
 * wakes everyone, and once all threads are joined it is rethrown to the caller.
 */
#include "export/pdf/PagePipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel::exports::pdf {

void encodeInOrder(const std::vector<engine::PreparedPage>& pages, std::size_t first, std::size_t end,
                   const std::function<std::unique_ptr<PageEncoder>()>& makeEncoder,
                   const std::function<void(EncodedPage&&)>& write) {
  if (first >= end) return;
  // hardware_concurrency may report 0, so the count is at least 1 and never more than the number
  // of pages.
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, end - first);
  // With 4 workers the window is 10: a worker takes page n only while n < nextToWrite + 10.
  const std::size_t window = 2 * workers + 2;

  std::mutex mutex;  // guards everything below up to the threads
  std::condition_variable encoded, written;
  std::map<std::size_t, EncodedPage> done;
  std::size_t next = first, nextToWrite = first;
  std::exception_ptr error;
  bool stop = false;

  auto work = [&] {
    try {
      std::unique_ptr<PageEncoder> encoder = makeEncoder();
      while (true) {
        std::size_t index;
        {
          std::unique_lock lock(mutex);
          written.wait(lock, [&] { return stop || next >= end || next < nextToWrite + window; });
          if (stop || next >= end) return;
          index = next++;
        }
        EncodedPage page = encoder->encode(pages[index]);
        std::lock_guard lock(mutex);
        done.emplace(index, std::move(page));
        encoded.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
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
    for (std::size_t index = first; index < end; ++index) {
      EncodedPage page;
      {
        std::unique_lock lock(mutex);
        encoded.wait(lock, [&] { return error || done.count(index); });
        if (error) break;
        page = std::move(done.at(index));
        done.erase(index);
        nextToWrite = index + 1;
      }
      written.notify_all();
      write(std::move(page));
    }
  } catch (...) {
    // An exception from write, or from starting a thread, still stops and joins every worker
    // before it leaves.
    stopAndJoin();
    throw;
  }
  stopAndJoin();
  if (error) std::rethrow_exception(error);
}

}  // namespace ostrel::exports::pdf
