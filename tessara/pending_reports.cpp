#include "tessara/pending_reports.hpp"

#include <utility>

namespace tessara {

ReportTicket::ReportTicket(std::shared_ptr<PendingReports> reports) : reports_(std::move(reports)) {}

ReportTicket::~ReportTicket() { Finish(); }

void ReportTicket::Finish() {
  if (auto reports = std::exchange(reports_, nullptr)) reports->done();
}

std::shared_ptr<ReportTicket> PendingReports::Add() {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  return std::make_shared<ReportTicket>(shared_from_this());
}

bool PendingReports::WaitAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pending_ == 0; });
}

void PendingReports::done() {
  std::lock_guard lock(mutex_);
  if (pending_ > 0) --pending_;
  changed_.notify_all();
}

}  // namespace tessara
