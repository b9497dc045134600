/*
 * Checks a blocking queue of fixed capacity shared between threads. A push into a full queue waits
 * for a pop, items leave in the order they entered, and closing refuses new items while those
 * already queued can still be taken.
 */
#include "support/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, ProducerWaitsWhileFullAndNothingIsDropped) {
  halcy::BoundedQueue<int> queue(10);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.Push(i));

  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queue.Push(10);
    pushed = true;
  });
  // The pause gives a push that wrongly doesn't wait time to finish. A slow machine can hide such
  // a fault but can't fail a correct queue.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed.load()) << "a push into a full queue must wait";
  EXPECT_EQ(queue.Size(), 10u);

  // This frees the slot the producer waits for; joining before it would hang.
  EXPECT_EQ(queue.Pop(), 0);
  producer.join();
  EXPECT_TRUE(pushed.load());
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(queue.Pop(), i);
}

TEST(BoundedQueue, ManyProducersOneConsumerKeepEveryItem) {
  halcy::BoundedQueue<int> queue(10);
  constexpr int producers = 8, each = 500;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      // Each producer has its own number range, for example p = 2, i = 3 gives 1003, so seen can
      // reveal duplicates.
      for (int i = 0; i < each; ++i) queue.Push(p * each + i);
    });
  std::vector<bool> seen(producers * each, false);
  // Consuming comes before the joins, because 4000 items don't fit into 10 slots and the producers
  // would block.
  for (int n = 0; n < producers * each; ++n) {
    auto v = queue.Pop();
    ASSERT_TRUE(v.has_value());
    ASSERT_FALSE(seen[*v]);
    seen[*v] = true;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(BoundedQueue, CloseDrainsThenEnds) {
  halcy::BoundedQueue<int> queue(2);
  queue.Push(1);
  queue.Close();
  EXPECT_FALSE(queue.Push(2));
  EXPECT_EQ(queue.Pop(), 1);
  EXPECT_EQ(queue.Pop(), std::nullopt);
}

}  // namespace
