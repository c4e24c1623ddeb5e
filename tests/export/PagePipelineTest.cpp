#include "export/PagePipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::exports {
namespace {

// Every page reaches the writer once, in order, whatever the number of workers; each worker
// makes its own encoder on its own thread.
TEST(PagePipeline, WritesEveryPageInOrderWithEncodersOfTheirOwn) {
  for (const std::size_t workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    std::mutex mutex;  // guards threads
    std::set<std::thread::id> threads;
    std::atomic<int> encoders = 0;
    std::vector<std::size_t> written;
    encodeInOrder<std::string>(
        100, workers,
        [&] {
          ++encoders;
          {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(threads.insert(std::this_thread::get_id()).second) << "one encoder per thread";
          }
          return [used = 0](std::size_t i) mutable {
            ++used;
            return std::to_string(i);
          };
        },
        [&](std::size_t i, std::string&& page) {
          EXPECT_EQ(page, std::to_string(i));
          written.push_back(i);
        });
    ASSERT_EQ(written.size(), 100u);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], i);
    EXPECT_GE(encoders, 1);
    EXPECT_LE(encoders, static_cast<int>(workers));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "encoding is the workers' work";
  }
  int calls = 0;
  encodeInOrder<int>(0, 4, [&] { ++calls; return [](std::size_t) { return 0; }; }, [&](std::size_t, int&&) { ++calls; });
  EXPECT_EQ(calls, 0) << "no pages, no workers";
}

// While the writer holds page 0, the workers run ahead by the window and no further: a long
// report is never held encoded as a whole.
TEST(PagePipeline, EncodesOnlyAWindowAheadOfTheWriter) {
  const std::size_t workers = 3, window = detail::pipelineWindow(workers);
  std::mutex mutex;  // guards started
  std::condition_variable changed;
  std::size_t started = 0;
  std::size_t maxAhead = 0;
  encodeInOrder<std::size_t>(
      60, workers,
      [&] {
        return [&](std::size_t i) {
          std::lock_guard lock(mutex);
          started = std::max(started, i + 1);
          changed.notify_all();
          return i;
        };
      },
      [&](std::size_t i, std::size_t&&) {
        std::unique_lock lock(mutex);
        if (i == 0) {
          // Every page the window allows gets encoded while page 0 is still being written.
          ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started >= window; }));
        }
        maxAhead = std::max(maxAhead, started - i);
      });
  EXPECT_LE(maxAhead, window);
}

// A failing encoder or writer ends the export with its error; nothing after the failed page
// is written, and no worker outlives the call.
TEST(PagePipeline, FailuresStopTheWorkersAndReachTheCaller) {
  for (const std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    std::vector<std::size_t> written;
    EXPECT_THROW(encodeInOrder<std::size_t>(
                     50, workers,
                     [] {
                       return [](std::size_t i) {
                         if (i == 17) throw std::runtime_error("page 17 cannot be encoded");
                         return i;
                       };
                     },
                     [&](std::size_t i, std::size_t&&) { written.push_back(i); }),
                 std::runtime_error);
    EXPECT_LE(written.size(), 17u);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], i);

    std::atomic<int> encoded = 0;
    EXPECT_THROW(encodeInOrder<std::size_t>(
                     1000, workers,
                     [&] {
                       return [&](std::size_t i) {
                         ++encoded;
                         return i;
                       };
                     },
                     [](std::size_t i, std::size_t&&) {
                       if (i == 3) throw std::logic_error("the output failed");
                     }),
                 std::logic_error);
    EXPECT_LE(encoded, static_cast<int>(4 + detail::pipelineWindow(workers) + workers));
  }
}

}  // namespace
}  // namespace ostrel::exports
