#include "export/PagePipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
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

// Threads of this process, as the kernel lists them.
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Pages handed in one at a time reach the writer in order, on the thread that hands them in,
// and the producer is held back while a window of pages waits for the encoders.
TEST(PagePipeline, StreamWritesPagesHandedInInOrderAndHoldsTheProducerBack) {
  for (const std::size_t workers : {1u, 3u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const std::size_t window = detail::pipelineWindow(workers);
    std::vector<int> written;
    std::size_t added = 0, mostWaiting = 0;
    const std::thread::id producer = std::this_thread::get_id();
    {
      EncodeStream<int, std::string> stream(
          workers, [] { return [](const int& page) { return std::to_string(page); }; },
          [&](std::size_t i, std::string&& page) {
            EXPECT_EQ(std::this_thread::get_id(), producer);
            EXPECT_EQ(page, std::to_string(i * 10));
            written.push_back(static_cast<int>(i));
            mostWaiting = std::max(mostWaiting, added - written.size());
          });
      for (int i = 0; i < 100; ++i) {
        ++added;  // counted as waiting from the moment it is handed in
        stream.add(i * 10);
      }
      stream.finish();
    }
    ASSERT_EQ(written.size(), 100u);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], static_cast<int>(i));
    EXPECT_LE(mostWaiting, window);
  }
}

// An encoder's failure comes out where pages are handed in or finished; whatever the state,
// destroying the stream leaves no worker behind.
TEST(PagePipeline, StreamFailuresReachTheProducerAndNoWorkerOutlivesTheStream) {
  const std::size_t before = threadCount();
  for (const bool finishing : {false, true}) {
    SCOPED_TRACE(finishing ? "failing while finishing" : "failing while pages are handed in");
    std::vector<std::size_t> written;
    bool thrown = false;
    {
      EncodeStream<std::size_t, std::size_t> stream(
          2,
          [] {
            return [](const std::size_t& page) {
              if (page == 17) throw std::runtime_error("page 17 cannot be encoded");
              return page;
            };
          },
          [&](std::size_t i, std::size_t&&) { written.push_back(i); });
      try {
        for (std::size_t i = 0; i < (finishing ? 18u : 1000u); ++i) stream.add(i);
        stream.finish();
      } catch (const std::runtime_error&) {
        thrown = true;
      }
      EXPECT_THROW(stream.add(0), std::runtime_error) << "a failed stream takes no more pages";
    }
    EXPECT_TRUE(thrown);
    EXPECT_LE(written.size(), 17u) << "nothing after the failed page";
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], i);
  }
  EXPECT_EQ(threadCount(), before);
  // A stream given up without finish (a build that failed) stops its workers too.
  {
    EncodeStream<int, int> stream(2, [] { return [](const int& page) { return page; }; }, [](std::size_t, int&&) {});
    for (int i = 0; i < 5; ++i) stream.add(i);
  }
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace ostrel::exports
