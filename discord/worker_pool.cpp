#include "discord/worker_pool.hpp"

#include <exception>
#include <utility>

#include "support/console.hpp"

namespace halcy::discord {

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this](std::stop_token stop) { run(stop); });
  }
}

WorkerPool::~WorkerPool() {
  for (auto& t : threads_) t.request_stop();
  ready_.notify_all();
  threads_.clear();  // joins
}

void WorkerPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

std::size_t WorkerPool::Pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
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

void WorkerPool::run(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    std::function<void()> watch;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [&] { return !tasks_.empty(); })) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      if (watch_ && tasks_.size() <= watch_mark_) watch = std::exchange(watch_, nullptr);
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
