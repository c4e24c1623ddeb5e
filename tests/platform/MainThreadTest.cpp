#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

class MainThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { MainThread::uninstall(); }
  EventLoop loop;
};

TEST_F(MainThreadTest, InvokeAndWaitRunsOnTheLoopThreadAndBlocksTheCaller) {
  loop.install();
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  bool sawMain = false;
  std::atomic<bool> returned{false};
  bool ranBeforeReturn = false;

  std::thread worker([&] {
    EXPECT_FALSE(MainThread::isMainThread());
    MainThread::invokeAndWait([&] {
      ranOn = std::this_thread::get_id();
      sawMain = MainThread::isMainThread();
    });
    ranBeforeReturn = ranOn == mainId;
    returned = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, 10s));
  worker.join();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_TRUE(sawMain);
  EXPECT_TRUE(ranBeforeReturn);

  // On the main thread itself the task runs at once, with nothing to pump.
  bool direct = false;
  MainThread::invokeAndWait([&] { direct = true; });
  EXPECT_TRUE(direct);
  EXPECT_EQ(loop.runPending(), 0);
}

TEST_F(MainThreadTest, InvokeAndWaitRethrowsTheTaskException) {
  loop.install();
  std::string fromWorker;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      MainThread::invokeAndWait([] { throw std::runtime_error("from the loop"); });
    } catch (const std::runtime_error& e) {
      fromWorker = e.what();
    }
    finished = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return finished.load(); }, 10s));
  worker.join();
  EXPECT_EQ(fromWorker, "from the loop");

  EXPECT_THROW(MainThread::invokeAndWait([] { throw std::invalid_argument("direct"); }), std::invalid_argument);
}

TEST_F(MainThreadTest, InvokeAndWaitIsReleasedWhenTheHostDropsTheTask) {
  // A host that keeps tasks and then throws them away, as a loop shutting down does.
  std::mutex mutex;
  std::condition_variable queued;
  std::vector<MainThread::Task> kept;
  MainThread::install([&](MainThread::Task task) {
    std::lock_guard lock(mutex);
    kept.push_back(std::move(task));
    queued.notify_all();
  });

  std::thread worker([] { EXPECT_THROW(MainThread::invokeAndWait([] {}), std::logic_error); });
  {
    std::unique_lock lock(mutex);
    queued.wait(lock, [&] { return !kept.empty(); });
    kept.clear();
  }
  worker.join();
}

TEST_F(MainThreadTest, PostsRunInOrderOnlyWhereTheyBelong) {
  EXPECT_THROW(MainThread::post([] {}), std::logic_error);  // nothing installed yet

  loop.install();
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) MainThread::post([&order, i] { order.push_back(i); });
  std::thread worker([&] {
    for (int i = 3; i < 6; ++i) MainThread::post([&order, i] { order.push_back(i); });
    MainThread::processPending();  // not the main thread: runs nothing
  });
  worker.join();
  EXPECT_TRUE(order.empty());

  MainThread::post([&] {
    order.push_back(6);
    MainThread::post([&] { order.push_back(7); });  // waits for the next round
  });
  MainThread::processPending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(loop.runPending(), 1);
  EXPECT_EQ(order.back(), 7);
}

TEST_F(MainThreadTest, RunReturnsAfterStop) {
  std::vector<int> order;
  std::thread producer([&] {
    loop.post([&] { order.push_back(1); });
    loop.post([&] {
      order.push_back(2);
      loop.stop();
    });
    loop.post([&] { order.push_back(3); });  // after stop: never runs
  });
  loop.run();
  producer.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  loop.run();  // stopped already: returns at once
}

}  // namespace
}  // namespace ostrel
