#pragma once
// What the mail poller's last cycle did, kept for the owner's page: when it
// ended, whether it reached the mailbox, and what became of the mails it
// examined. The poller's threads write it, any thread reads it.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halcy {

struct MailCycle {
  std::chrono::system_clock::time_point Ended{};
  std::string Outcome;  // "ok" or "failed"
  // Each outcome of a mail examined in the cycle ("puzzle", "not_a_puzzle",
  // "refused", ...) with how many had it, in the order first seen.
  std::vector<std::pair<std::string, std::size_t>> Mails;
  std::size_t Cycles = 0;  // cycles ended since the process started
};

class MailCycleLog {
 public:
  // A mail of the cycle under way was examined.
  void Mail(std::string_view outcome);
  // The cycle under way ended at `ended` (the process's clock, which the
  // owner's page reads "now" from): it becomes the last one.
  void Cycle(std::string_view outcome, std::chrono::system_clock::time_point ended);
  // The last cycle that ended; nothing before the first.
  std::optional<MailCycle> Last() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::size_t>> current_;
  std::optional<MailCycle> last_;
  std::size_t cycles_ = 0;
};

}  // namespace halcy
