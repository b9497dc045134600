/*
 * Condenses repeated failures into few console lines by keeping one entry per subject from its
 * first failure to its next success. Failed chooses between an opening line, a summary and
 * silence; Succeeded removes the entry, so a later failure opens anew. Both compose their line
 * under the mutex but log it after release, so a slow console does not hold up other threads.
 */
#include "support/failure_log.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "support/console.hpp"

namespace halcy {

FailureLog::FailureLog(std::chrono::nanoseconds every, TimeSource now) : every_(every), now_(std::move(now)) {}

std::chrono::steady_clock::time_point FailureLog::now() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

void FailureLog::Failed(std::string_view subject, std::string_view error) {
  const auto at = now();
  std::optional<std::string> line;
  {
    std::lock_guard lock(mutex_);
    auto found = kinds_.find(std::string(subject));
    if (found == kinds_.end()) {
      // Room is made just before an insertion, so the map never exceeds kMaxKinds. Age is judged
      // by the last line logged, not the last failure.
      if (kinds_.size() >= kMaxKinds) {
        // The kind told longest ago makes room.
        kinds_.erase(std::min_element(kinds_.begin(), kinds_.end(),
                                      [](const auto& a, const auto& b) { return a.second.told < b.second.told; }));
      }
      // Nothing is unsaid yet, because the opening line itself tells of this failure.
      kinds_.emplace(std::string(subject), Kind{.total = 1, .unsaid = 0, .told = at});
      line = fmt::format("{} failed: {}", subject, Escape(OneLine(error)));
    } else {
      Kind& kind = found->second;
      ++kind.total;
      ++kind.unsaid;
      // Example with one minute: failures at 0, 20, 40 and 70 s log the first, count two in
      // silence, and at 70 s report 3 more times, 4 in all.
      if (at - kind.told >= every_) {
        line = fmt::format("{} still fails: {} more times since the last line, {} in all: {}", subject, kind.unsaid,
                           kind.total, Escape(OneLine(error)));
        kind.unsaid = 0;
        kind.told = at;
      }
    }
  }
  if (line) Log(*line);
}

void FailureLog::Succeeded(std::string_view subject) {
  std::optional<std::string> line;
  {
    std::lock_guard lock(mutex_);
    if (kinds_.empty()) return;
    auto found = kinds_.find(std::string(subject));
    if (found == kinds_.end()) return;
    line = fmt::format("{} works again, after {} failures", subject, found->second.total);
    kinds_.erase(found);
  }
  Log(*line);
}

bool FailureLog::Failing(std::string_view subject) const {
  std::lock_guard lock(mutex_);
  return kinds_.contains(std::string(subject));
}

}  // namespace halcy
