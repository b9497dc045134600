#pragma once
// A lane of its own for background deliveries (reminders): a few threads,
// apart from the session's command workers, so that a flood of deliveries
// waits here and never in front of members' commands or the gateway.
//
// At most Size() tasks are in the lane at once, running or waiting: the one
// feeding it asks for Room() first and posts no more than that, so whatever
// it holds for the lane (claimed tasks) stays bounded too.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace halcy::events {

class DeliveryLane {
 public:
  // Tasks receive the lane's stop token: a task that waits (a retry) ends
  // its wait when the lane stops.
  using Task = std::function<void(std::stop_token)>;

  DeliveryLane(std::size_t threads, std::string thread_name);
  // Asks the running tasks to stop and waits for them; waiting ones are
  // dropped.
  ~DeliveryLane();
  DeliveryLane(const DeliveryLane&) = delete;
  DeliveryLane& operator=(const DeliveryLane&) = delete;

  std::size_t Size() const { return size_; }
  // How many more tasks the lane takes now.
  std::size_t Room() const;
  // Queues the task; false (and nothing queued) when there is no room.
  bool Post(Task task);
  // Waits until there is room or stop is requested; whether there is room.
  bool WaitForRoom(std::stop_token stop) const;

 private:
  void run(std::stop_token stop);

  const std::size_t size_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::deque<Task> waiting_;
  std::size_t held_ = 0;  // running and waiting
  std::vector<std::jthread> threads_;
};

}  // namespace halcy::events
