#include "discord/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "support/console.hpp"
#include "support/thread_name.hpp"

namespace halcy::discord {

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  ids_.reserve(threads);
  // The workers wait for the lock until every id is known, so OnWorker never
  // reads ids_ while it grows.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      NameThisThread("halcy-worker");
      run();
    });
    ids_.push_back(threads_.back().get_id());
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Idle* idle : idle_) idle->wake.notify_one();
  }
  for (auto& t : threads_) t.join();
}

void WorkerPool::Post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (idle_.empty() || !tasks_.empty()) {
    tasks_.push_back(std::move(task));
    return;
  }
  Idle* idle = idle_.back();
  idle_.pop_back();
  idle->task = std::move(task);
  lock.unlock();
  // The worker's Idle outlives this: it stays in the worker's frame until
  // the pool stops, and a stray wake-up only makes it look again.
  idle->wake.notify_one();
}

std::size_t WorkerPool::Pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::size_t WorkerPool::Busy() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - std::min(threads_.size(), idle_.size());
}

bool WorkerPool::OnWorker() const {
  return std::find(ids_.begin(), ids_.end(), std::this_thread::get_id()) != ids_.end();
}

void WorkerPool::WhenPendingAtMost(std::size_t mark, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    watch_ = nullptr;
    if (tasks_.size() > mark) {
      watch_mark_ = mark;
      watch_ = std::move(fn);
      return;
    }
  }
  fn();
}

void WorkerPool::run() {
  Idle me;
  for (;;) {
    std::function<void()> task;
    std::function<void()> watch;
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
        if (watch_ && tasks_.size() <= watch_mark_) watch = std::exchange(watch_, nullptr);
      } else {
        idle_.push_back(&me);
        me.wake.wait(lock, [&] { return me.task != nullptr || stopping_; });
        if (!me.task) {
          // Stopping: the destructor does not read idle_ again.
          return;
        }
        task = std::exchange(me.task, nullptr);
      }
    }
    if (watch) watch();
    try {
      task();
    } catch (const std::exception& e) {
      Log(std::string("A handler failed: ") + Escape(e.what()));
    } catch (...) {
      Log("A handler failed with an unknown exception");
    }
  }
}

}  // namespace halcy::discord
