#pragma once
// Failures that repeat, told on the console without a line for each time.
//
// A failure of some kind (the database unreachable for the prefix lookup, a
// channel gone for every post to it) is logged when it first happens; while
// it goes on, one line at most every minute (the first failure after that
// much time) gives the number of failures since the last line and the latest
// error; and one line when it ends, at the first success, with the total.
//
//   FailureLog failures;
//   if (!done) failures.Failed("The prefix lookup", done.error().text());
//   else failures.Succeeded("The prefix lookup");
//
// Kinds are told apart by their subject text, which begins each line. Safe
// for concurrent use. Only the newest kinds are remembered (kMaxKinds): a
// kind forgotten while it still fails is told again as new.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace halcy {

class FailureLog {
 public:
  using TimeSource = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kMaxKinds = 1024;

  // Lines while a failure lasts come at most once per `every`; the time is
  // read from `now` (the steady clock when empty).
  explicit FailureLog(std::chrono::nanoseconds every = std::chrono::minutes(1), TimeSource now = {});

  // The kind failed (again) with this error text (outside text is escaped).
  void Failed(std::string_view subject, std::string_view error);
  // The kind worked: a failure of it that was told ends with one line.
  void Succeeded(std::string_view subject);
  // Whether the kind is failing now.
  bool Failing(std::string_view subject) const;

 private:
  struct Kind {
    std::int64_t total = 0;   // failures since it began
    std::int64_t unsaid = 0;  // failures since the last line
    std::chrono::steady_clock::time_point told{};
  };
  std::chrono::steady_clock::time_point now() const;

  const std::chrono::nanoseconds every_;
  const TimeSource now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Kind> kinds_;
};

}  // namespace halcy
