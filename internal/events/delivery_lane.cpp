/*
 * Runs posted tasks on a fixed set of threads, bounded by a count kept under one mutex. Post
 * raises the count and queues the task, a thread takes it out and runs it unlocked, and the count
 * falls once the task has ended.
 */
#include "internal/events/delivery_lane.hpp"

#include <algorithm>
#include <exception>

#include "support/console.hpp"
#include "support/thread_name.hpp"

namespace halcy::events {

DeliveryLane::DeliveryLane(std::size_t threads, std::string thread_name) : size_(std::max<std::size_t>(threads, 1)) {
  threads_.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    threads_.emplace_back([this, thread_name](std::stop_token stop) {
      NameThisThread(thread_name);
      run(stop);
    });
  }
}

DeliveryLane::~DeliveryLane() {
  // All threads are asked to stop before the first is joined, so running tasks wind down together.
  for (auto& thread : threads_) thread.request_stop();
  changed_.notify_all();
  threads_.clear();  // joins
}

std::size_t DeliveryLane::Room() const {
  std::lock_guard lock(mutex_);
  return size_ - held_;
}

bool DeliveryLane::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (held_ >= size_) return false;
    ++held_;
    waiting_.push_back(std::move(task));
  }
  // Idle threads and callers waiting for room share this variable; waking just one could pick the
  // wrong kind.
  changed_.notify_all();
  return true;
}

bool DeliveryLane::WaitForRoom(std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  return changed_.wait(lock, stop, [this] { return held_ < size_; });
}

void DeliveryLane::run(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    try {
      task(stop);
    } catch (const std::exception& e) {
      Log(std::string("A delivery failed: ") + Escape(e.what()));
    } catch (...) {
      Log("A delivery failed");
    }
    {
      std::lock_guard lock(mutex_);
      // Reached after a throwing task too; otherwise its place would stay taken.
      --held_;
    }
    changed_.notify_all();
  }
}

}  // namespace halcy::events
