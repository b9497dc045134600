#pragma once
// Tasks in order per key, on the worker pool: a task starts only after every
// task posted before it under the same key has finished; tasks of different
// keys run side by side as the pool allows. The session keys a member's
// commands by channel and author, so that a command that reads what the one
// before it wrote sees it, while other members and channels go on.
//
// A key holds memory only while one of its tasks runs or waits. The next task
// of a key is posted to the pool when its predecessor ends, behind what the
// pool holds already: a busy key does not keep a worker to itself.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "discord/worker_pool.hpp"

namespace halcy::discord {

struct LaneKey {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const LaneKey&, const LaneKey&) = default;
};

class OrderedLanes {
 public:
  explicit OrderedLanes(WorkerPool& pool) : pool_(pool) {}
  OrderedLanes(const OrderedLanes&) = delete;
  OrderedLanes& operator=(const OrderedLanes&) = delete;

  // Runs task after the tasks posted before it under key. When the lane of
  // `behind` is busy, the task goes in that lane instead (after all of its
  // tasks): a wider key whose tasks must come first. Never blocks.
  void Post(LaneKey key, std::function<void()> task, LaneKey behind = {});

  // Tasks waiting behind another of their key (not yet on the pool).
  std::size_t Waiting() const;
  // Keys with a task running or waiting.
  std::size_t Busy() const;

  // Runs fn once as soon as at most `mark` tasks wait: at once when that
  // holds already, else on the worker whose task ending lets it hold. One
  // watch at a time. fn must not block.
  void WhenWaitingAtMost(std::size_t mark, std::function<void()> fn);

 private:
  struct Hash {
    std::size_t operator()(const LaneKey& key) const noexcept {
      return std::hash<std::uint64_t>{}(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
    }
  };
  void start(LaneKey key, std::function<void()> task);
  void finished(LaneKey key);

  WorkerPool& pool_;
  mutable std::mutex mutex_;
  // A key is here while one of its tasks runs; the deque holds those after it.
  std::unordered_map<LaneKey, std::deque<std::function<void()>>, Hash> lanes_;
  std::size_t waiting_ = 0;
  std::size_t watch_mark_ = 0;
  std::function<void()> watch_;
};

}  // namespace halcy::discord
