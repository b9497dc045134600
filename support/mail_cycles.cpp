/*
 * Counts mail outcomes for the cycle under way and publishes them together when it ends. Mail adds
 * to current_, Cycle moves those counts into last_, and Last hands out a copy under the same
 * mutex, so a reader sees a finished cycle and not a partial one.
 */
#include "support/mail_cycles.hpp"

#include <algorithm>

namespace halcy {

void MailCycleLog::Mail(std::string_view outcome) {
  std::lock_guard lock(mutex_);
  // A linear search over a vector keeps the outcomes in the order first seen.
  auto found = std::find_if(current_.begin(), current_.end(), [&](const auto& seen) { return seen.first == outcome; });
  if (found == current_.end()) {
    current_.emplace_back(std::string(outcome), 1);
  } else {
    ++found->second;
  }
}

void MailCycleLog::Cycle(std::string_view outcome, std::chrono::system_clock::time_point ended) {
  std::lock_guard lock(mutex_);
  ++cycles_;
  last_ = MailCycle{.Ended = ended, .Outcome = std::string(outcome), .Mails = std::move(current_), .Cycles = cycles_};
  // A moved-from vector has no specified content, so it is emptied explicitly before the next
  // cycle counts into it.
  current_.clear();
}

std::optional<MailCycle> MailCycleLog::Last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace halcy
