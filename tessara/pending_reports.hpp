#pragma once
// The error reports one command invocation put on the error queue and that
// the reporter has not answered yet. The invocation's lane waits for them, so
// that a member's replies, error replies included, leave in the order of the
// member's commands.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tessara {

class PendingReports;

// One report on its way. It counts as answered (sent, or failed to send) once
// Finish is called or the ticket is destroyed, whichever comes first.
class ReportTicket {
 public:
  explicit ReportTicket(std::shared_ptr<PendingReports> reports);
  ReportTicket(const ReportTicket&) = delete;
  ReportTicket& operator=(const ReportTicket&) = delete;
  ~ReportTicket();

  void Finish();

 private:
  std::shared_ptr<PendingReports> reports_;
};

class PendingReports : public std::enable_shared_from_this<PendingReports> {
 public:
  // A ticket for one more report on its way.
  std::shared_ptr<ReportTicket> Add();
  // Waits until every report added so far is answered, or the timeout has
  // passed. Returns whether none is left.
  bool WaitAll(std::chrono::milliseconds timeout);

 private:
  friend class ReportTicket;
  void done();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;
};

// The longest an invocation's lane waits for its error reports: a reporter
// that is stuck (a channel it cannot reach) holds a member's next command up
// no longer than this.
inline constexpr std::chrono::milliseconds kReportWait{5000};

}  // namespace tessara
