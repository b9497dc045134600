/*
 * Runs tasks one at a time per key on the worker pool. Post queues behind a busy lane or calls
 * start; when the task ends, finished starts the next or removes the lane. mutex_ guards the
 * shared state and is released before pool posts and callbacks.
 */
#include "discord/ordered_lanes.hpp"

#include <exception>
#include <utility>

#include "support/console.hpp"

namespace halcy::discord {

void OrderedLanes::Post(LaneKey key, std::function<void()> task, LaneKey behind) {
  {
    std::lock_guard lock(mutex_);
    if (behind != LaneKey{}) {
      if (auto wide = lanes_.find(behind); wide != lanes_.end()) {
        wide->second.push_back(std::move(task));
        ++waiting_;
        return;
      }
    }
    // The new entry, even with an empty deque, marks the key busy, so a concurrent Post queues
    // instead of starting a second task.
    auto [lane, fresh] = lanes_.try_emplace(key);
    if (!fresh) {
      lane->second.push_back(std::move(task));
      ++waiting_;
      return;
    }
  }
  start(key, std::move(task));
}

void OrderedLanes::start(LaneKey key, std::function<void()> task) {
  pool_.Post([this, key, task = std::move(task)] {
    // The lane goes on whatever the task does: the pool's own catch would
    // leave its successors waiting for good.
    try {
      task();
    } catch (const std::exception& e) {
      Log(std::string("A handler failed: ") + Escape(e.what()));
    } catch (...) {
      Log("A handler failed with an unknown exception");
    }
    finished(key);
  });
}

void OrderedLanes::finished(LaneKey key) {
  std::function<void()> next;
  std::function<void()> watch;
  {
    std::lock_guard lock(mutex_);
    auto lane = lanes_.find(key);
    if (lane == lanes_.end()) return;
    if (lane->second.empty()) {
      lanes_.erase(lane);
    } else {
      next = std::move(lane->second.front());
      lane->second.pop_front();
      --waiting_;
      // Taking the watch out under the lock makes it fire once: with mark 2, the drop from 3
      // waiting to 2 triggers it.
      if (watch_ && waiting_ <= watch_mark_) watch = std::exchange(watch_, nullptr);
    }
  }
  if (watch) watch();
  if (next) start(key, std::move(next));
}

std::size_t OrderedLanes::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t OrderedLanes::Busy() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

void OrderedLanes::WhenWaitingAtMost(std::size_t mark, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // An earlier watch is discarded even if fn can run at once.
    watch_ = nullptr;
    if (waiting_ > mark) {
      watch_mark_ = mark;
      watch_ = std::move(fn);
      return;
    }
  }
  fn();
}

}  // namespace halcy::discord
