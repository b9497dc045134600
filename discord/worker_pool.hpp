#pragma once
// A fixed pool of threads for work that may block: gateway event handlers and
// command handlers. Each task runs on its own; one that throws is caught here,
// logged, and the pool goes on.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halcy::discord {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Lets the running tasks finish; tasks not yet started are dropped.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> task);

  // Tasks posted but not yet started.
  std::size_t Pending() const;

 private:
  void run(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::jthread> threads_;
};

}  // namespace halcy::discord
