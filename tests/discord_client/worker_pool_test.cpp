// The handler pool: tasks run, a thrown exception ends only its task, and the
// backlog watch the session uses to hold the gateway back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "discord/worker_pool.hpp"
#include "tests/support/eventually.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
using discord::WorkerPool;

// A gate the pool's tasks wait at until the test opens it (10 s at most).
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(WorkerPool, AThrowingTaskEndsOnlyItself) {
  WorkerPool pool(1);
  std::atomic<int> ran{0};
  pool.Post([] { throw std::runtime_error("boom"); });
  pool.Post([] { throw 7; });
  pool.Post([&] { ++ran; });
  EXPECT_TRUE(Eventually([&] { return ran == 1; }));
}

TEST(WorkerPool, WatchRunsAtOnceWhenTheBacklogIsSmallEnough) {
  WorkerPool pool(1);
  bool fired = false;
  pool.WhenPendingAtMost(0, [&] { fired = true; });
  EXPECT_TRUE(fired);  // on this thread, before returning
}

TEST(WorkerPool, WatchRunsOnceWhenTheBacklogDrainsToTheMark) {
  WorkerPool pool(1);
  Gate gate;
  for (int i = 0; i < 11; ++i) pool.Post([&] { gate.Wait(); });
  ASSERT_TRUE(Eventually([&] { return pool.Pending() == 10; }));  // one runs, ten wait

  std::atomic<int> fired{0};
  std::optional<std::size_t> pending_then;
  pool.WhenPendingAtMost(3, [&] {
    pending_then = pool.Pending();
    ++fired;
  });
  EXPECT_EQ(fired, 0);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return pool.Pending() == 0; }));
  ASSERT_TRUE(Eventually([&] { return fired == 1; }));
  EXPECT_LE(*pending_then, 3u);
  EXPECT_EQ(fired, 1);
}

TEST(WorkerPool, ANewWatchReplacesTheOneBefore) {
  WorkerPool pool(1);
  Gate gate;
  for (int i = 0; i < 5; ++i) pool.Post([&] { gate.Wait(); });
  ASSERT_TRUE(Eventually([&] { return pool.Pending() == 4; }));
  std::atomic<int> first{0}, second{0};
  pool.WhenPendingAtMost(1, [&] { ++first; });
  pool.WhenPendingAtMost(1, [&] { ++second; });
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return second == 1; }));
  ASSERT_TRUE(Eventually([&] { return pool.Pending() == 0; }));
  EXPECT_EQ(first, 0);
}

TEST(WorkerPool, IdleWorkersEachTakeATask) {
  Gate gate;
  std::atomic<int> started{0};
  WorkerPool pool(4);  // joined before the gate goes
  for (int i = 0; i < 4; ++i) {
    pool.Post([&] {
      ++started;
      gate.Wait();
    });
  }
  EXPECT_TRUE(Eventually([&] { return started == 4; }));  // all four at once, none queued
  EXPECT_EQ(pool.Pending(), 0u);
  gate.Open();
}

TEST(WorkerPool, EveryTaskRunsOnceOnAWorker) {
  std::atomic<int> ran{0}, off_worker{0};
  WorkerPool pool(4);
  EXPECT_FALSE(pool.OnWorker());
  auto task = [&] {
    if (!pool.OnWorker()) ++off_worker;
    ++ran;
  };
  for (int i = 0; i < 1000; ++i) {
    // Half posted from the test's thread, half from the workers themselves.
    pool.Post([&] {
      task();
      pool.Post(task);
    });
  }
  EXPECT_TRUE(Eventually([&] { return ran == 2000; }));
  EXPECT_EQ(off_worker, 0);
}

}  // namespace
}  // namespace halcy::testing
