#include "cmd/halcy/error_handler.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/postgres/pool.hpp"
#include "support/console.hpp"
#include "support/thread_name.hpp"

namespace halcy {
namespace {

// The line printed for an error. PostgreSQL's own reports (those with an
// SQLSTATE) keep their lines (ERROR, DETAIL, HINT; the pool escapes the
// values the server quotes); every other text may quote a member's words,
// a stored value or Discord's answer and is escaped.
std::string consoleText(const Error& error) {
  const bool from_postgres = error.source == ErrorSource::Database && !error.code.empty();
  return from_postgres ? error.text() : Escape(error.text());
}

void answer(const tessara::CommandError& error) {
  std::string_view reply = error.Message.empty() ? std::string_view(error.Error.text()) : error.Message;
  // Where the channel would be shown the database's own text, a connection
  // failure is told in short: libpq's text names the server's host and port.
  if (error.Message.empty() && postgres::IsConnectionFailure(error.Error)) reply = kDatabaseUnavailableReply;
  static_cast<void>(error.Context.SendPrivate(std::string(reply)));  // logged by the session
  // A command error without an error value (a refusal the handler decided
  // itself) has nothing more to print: no blank line is written for it.
  if (!error.Error.text().empty()) PrintLine(consoleText(error.Error));
}

// The errors taken off the queue, one lane per channel. A lane with waiting
// errors is either in the ready list or held by exactly one worker, so that a
// channel's errors are answered in order. Workers take turns over the ready
// lanes, one error at a time.
class Lanes {
 public:
  explicit Lanes(std::size_t pending_limit) : limit_(pending_limit == 0 ? 1 : pending_limit) {}

  // Waits while the pending limit is reached.
  void WaitForRoom() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_ < limit_; });
  }

  void Add(tessara::CommandError error) {
    const discord::Snowflake channel = error.Context.Channel ? error.Context.Channel->ID : discord::Snowflake();
    std::lock_guard lock(mutex_);
    ++pending_;
    Lane& lane = lanes_[channel];
    lane.waiting.push_back(std::move(error));
    if (!lane.scheduled) {
      lane.scheduled = true;
      ready_.push_back(channel);
    }
    changed_.notify_all();
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Answers errors until the lanes are closed and empty.
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !ready_.empty() || (closed_ && pending_ == 0); });
      if (ready_.empty()) return;
      const discord::Snowflake channel = ready_.front();
      ready_.pop_front();
      Lane& lane = lanes_.at(channel);
      tessara::CommandError error = std::move(lane.waiting.front());
      lane.waiting.pop_front();
      lock.unlock();
      answer(error);
      // Sent or failed: the invocation that reported it may go on.
      if (error.Answered) error.Answered->Finish();
      lock.lock();
      --pending_;
      // The lane goes back behind the other channels, or away when done.
      Lane& after = lanes_.at(channel);
      if (after.waiting.empty())
        lanes_.erase(channel);
      else
        ready_.push_back(channel);
      changed_.notify_all();
    }
  }

 private:
  struct Lane {
    std::deque<tessara::CommandError> waiting;
    bool scheduled = false;  // in the ready list or held by a worker
  };

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<discord::Snowflake, Lane> lanes_;
  std::deque<discord::Snowflake> ready_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

}  // namespace

void ErrorHandler(tessara::ErrorQueue& queue, ErrorHandlerLimits limits) {
  Lanes lanes(limits.pending);
  std::vector<std::jthread> workers;
  const std::size_t count = limits.workers == 0 ? 1 : limits.workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    workers.emplace_back([&lanes] {
      NameThisThread("halcy-errors");
      lanes.Work();
    });
  for (;;) {
    lanes.WaitForRoom();
    auto error = queue.Pop();
    if (!error) break;
    lanes.Add(std::move(*error));
  }
  lanes.Close();
  // The workers end once every lane is answered; joining them here.
}

}  // namespace halcy
