// The count of an invocation's error reports still on their way.
#include "tessara/pending_reports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(PendingReportsTest, NoneLeftOnlyOnceEveryTicketIsFinishedOrGone) {
  auto reports = std::make_shared<tessara::PendingReports>();
  EXPECT_TRUE(reports->WaitAll(0ms));

  auto first = reports->Add();
  auto second = reports->Add();
  EXPECT_FALSE(reports->WaitAll(0ms));

  first->Finish();
  first->Finish();  // a second Finish counts nothing more
  EXPECT_FALSE(reports->WaitAll(0ms));

  second.reset();  // a report dropped unanswered releases its waiter too
  EXPECT_TRUE(reports->WaitAll(0ms));
}

TEST(PendingReportsTest, AReportAnsweredOnAnotherThreadWakesTheWaiter) {
  auto reports = std::make_shared<tessara::PendingReports>();
  auto ticket = reports->Add();
  std::jthread reporter([ticket = std::move(ticket)] { ticket->Finish(); });
  // Generous: the waiter wakes when the ticket finishes, not at the timeout.
  EXPECT_TRUE(reports->WaitAll(10min));
}

}  // namespace
