#pragma once
// A fixed pool of threads for work that may block: gateway event handlers and
// command handlers. Each task runs on its own; one that throws is caught here,
// logged, and the pool goes on.
//
// Post never blocks and never drops a task: its main caller is the gateway's
// I/O thread, and a worker that waited for room could wait for itself. The
// queue is kept in bounds upstream instead: the session stops reading the
// gateway while too many tasks wait (see WhenPendingAtMost).
//
// An idle worker waits on a condition of its own, so a task wakes exactly one
// thread, and the one that went idle last (its stack and caches are still
// warm); a task posted while a worker is idle goes to it directly.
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
  // Workers running a task now.
  std::size_t Busy() const;

  // Whether the calling thread is one of this pool's workers.
  bool OnWorker() const;

  // Runs fn once as soon as at most `mark` tasks wait: at once on the calling
  // thread when that holds already, else on the worker that takes the task
  // bringing the count down to the mark. One watch at a time; a new one
  // replaces the one before. fn must not block.
  void WhenPendingAtMost(std::size_t mark, std::function<void()> fn);

 private:
  // A worker waiting for a task: Post hands one over in `task`.
  struct Idle {
    std::condition_variable wake;
    std::function<void()> task;
  };

  void run();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Idle*> idle_;  // the one idle longest first
  bool stopping_ = false;
  std::size_t watch_mark_ = 0;
  std::function<void()> watch_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ids_;  // set before the first task runs, read-only after
};

}  // namespace halcy::discord
