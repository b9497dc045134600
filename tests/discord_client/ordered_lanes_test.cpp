// Tasks in order per key: a key's tasks one after another in the order
// posted, other keys beside them, a wider key's lane taking the narrower
// ones behind it, and a task that throws ending only itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "discord/ordered_lanes.hpp"
#include "discord/worker_pool.hpp"
#include "tests/support/eventually.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
using discord::LaneKey;
using discord::OrderedLanes;
using discord::WorkerPool;

class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so a gate opened early lets Wait return at once.
    // The result is ignored: after 10 seconds the task goes on even if nobody opened the gate, so
    // a failed test doesn't hang.
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }
  void Open() {
    {
      // Changing the flag under the mutex keeps a waiter from missing the notification between
      // testing the flag and going to sleep.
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

// What the tasks did, in the order they did it.
class Trace {
 public:
  void Add(int step) {
    std::lock_guard lock(mu_);
    steps_.push_back(step);
  }
  // Returns a copy taken under the lock, so a test can poll it while tasks are still adding steps.
  std::vector<int> Steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }

 private:
  std::mutex mu_;
  std::vector<int> steps_;
};

TEST(OrderedLanes, AKeysTasksRunOneAfterAnotherInTheOrderPosted) {
  // Eight workers give the tasks every chance to overlap if the lane failed to hold them back.
  WorkerPool pool(8);
  OrderedLanes lanes(pool);
  Trace trace;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    lanes.Post(LaneKey{1, 2}, [&, i] {
      // Set before the step is added, so once all 200 steps are in the trace every task has made
      // this check.
      if (++running > 1) overlapped = true;
      trace.Add(i);
      --running;
    });
  }
  ASSERT_TRUE(Eventually([&] { return trace.Steps().size() == 200; }));
  EXPECT_FALSE(overlapped);
  const auto steps = trace.Steps();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(steps[i], i);
  // Polled, because the last step is recorded while its task is still running and the lane may be
  // busy a moment longer.
  EXPECT_TRUE(Eventually([&] { return lanes.Busy() == 0; }));  // nothing kept
}

TEST(OrderedLanes, ABlockedKeyHoldsUpOnlyItsOwnTasks) {
  // One worker is held at the gate, leaving one for the rest. If task 2 also occupied a worker
  // while waiting its turn, 3 and 4 could not run.
  WorkerPool pool(2);
  OrderedLanes lanes(pool);
  Gate gate;
  Trace trace;
  lanes.Post(LaneKey{1, 1}, [&] {
    gate.Wait();
    trace.Add(1);
  });
  lanes.Post(LaneKey{1, 1}, [&] { trace.Add(2); });
  lanes.Post(LaneKey{1, 2}, [&] { trace.Add(3); });  // same channel, another member
  lanes.Post(LaneKey{2, 1}, [&] { trace.Add(4); });  // same member, another channel
  ASSERT_TRUE(Eventually([&] { return trace.Steps().size() == 2; }));
  // Only task 2 counts: task 1 has already started.
  EXPECT_EQ(lanes.Waiting(), 1u);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return trace.Steps().size() == 4; }));
  const auto steps = trace.Steps();
  // Steps 3 and 4 come first but in either order, so only the last two are compared.
  EXPECT_EQ(std::vector<int>(steps.begin() + 2, steps.end()), (std::vector<int>{1, 2}));
}

TEST(OrderedLanes, TasksPostedWhileAWiderLaneIsBusyWaitBehindIt) {
  WorkerPool pool(4);
  OrderedLanes lanes(pool);
  Gate gate;
  Trace trace;
  const LaneKey channel{7, 0};
  lanes.Post(channel, [&] {
    gate.Wait();
    trace.Add(1);
  });
  lanes.Post(channel, [&] { trace.Add(2); });
  // The third argument names the wider lane. It is busy at the gate, so this task queues behind 1
  // and 2 though its own key has nothing running.
  lanes.Post(
      LaneKey{7, 5}, [&] { trace.Add(3); }, channel);
  lanes.Post(
      LaneKey{8, 5}, [&] { trace.Add(4); }, LaneKey{8, 0});  // that wider lane is idle
  ASSERT_TRUE(Eventually([&] { return trace.Steps().size() == 1; }));
  EXPECT_EQ(trace.Steps(), std::vector<int>{4});
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return trace.Steps().size() == 4; }));
  EXPECT_EQ(trace.Steps(), (std::vector<int>{4, 1, 2, 3}));
}

TEST(OrderedLanes, AThrowingTaskLetsItsLaneGoOn) {
  // With a single worker, the count can only rise if that worker outlives both throws.
  WorkerPool pool(1);
  OrderedLanes lanes(pool);
  std::atomic<int> ran{0};
  lanes.Post(LaneKey{1, 1}, [] { throw std::runtime_error("boom"); });
  // An int is not a std::exception, so a handler for that type alone would not stop it.
  lanes.Post(LaneKey{1, 1}, [] { throw 7; });
  lanes.Post(LaneKey{1, 1}, [&] { ++ran; });
  EXPECT_TRUE(Eventually([&] { return ran == 1; }));
}

TEST(OrderedLanes, WatchRunsWhenTheWaitingTasksDrainToTheMark) {
  WorkerPool pool(1);
  OrderedLanes lanes(pool);
  Gate gate;
  lanes.Post(LaneKey{1, 1}, [&] { gate.Wait(); });
  for (int i = 0; i < 3; ++i) lanes.Post(LaneKey{1, 1}, [] {});
  std::atomic<bool> fired{false};
  lanes.WhenWaitingAtMost(1, [&] { fired = true; });
  // At least the three empty tasks are still waiting behind the gate, above the mark of 1, so
  // registering must not run the callback straight away.
  EXPECT_FALSE(fired);
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return fired.load(); }));
  EXPECT_TRUE(Eventually([&] { return lanes.Waiting() == 0; }));
}

}  // namespace
}  // namespace halcy::testing
