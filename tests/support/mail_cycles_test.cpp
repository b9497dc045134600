// The last mail cycle as the owner's page reads it: the mails of the cycle
// under way belong to it once it ends, and the next cycle starts empty.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/mail_cycles.hpp"

namespace halcy {
namespace {

using Mails = std::vector<std::pair<std::string, std::size_t>>;

TEST(MailCycleLog, EachCycleKeepsTheMailsSeenSinceTheOneBefore) {
  MailCycleLog log;
  EXPECT_FALSE(log.Last());
  log.Mail("not_a_puzzle");
  log.Mail("puzzle");
  log.Mail("not_a_puzzle");
  EXPECT_FALSE(log.Last()) << "a cycle under way is not the last one";
  const auto first_end = std::chrono::system_clock::time_point(std::chrono::hours(1));
  log.Cycle("ok", first_end);
  auto first = log.Last();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Outcome, "ok");
  EXPECT_EQ(first->Ended, first_end);
  EXPECT_EQ(first->Mails, (Mails{{"not_a_puzzle", 2}, {"puzzle", 1}}));
  EXPECT_EQ(first->Cycles, 1u);

  log.Cycle("failed", first_end + std::chrono::minutes(1));
  auto second = log.Last();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Outcome, "failed");
  EXPECT_TRUE(second->Mails.empty());
  EXPECT_EQ(second->Cycles, 2u);
}

TEST(MailCycleLog, MailsExaminedAtOnceAreAllCounted) {
  MailCycleLog log;
  std::vector<std::jthread> examiners;
  for (int t = 0; t < 4; ++t) {
    examiners.emplace_back([&log] {
      for (int i = 0; i < 250; ++i) log.Mail("puzzle");
    });
  }
  examiners.clear();
  log.Cycle("ok", std::chrono::system_clock::time_point(std::chrono::hours(1)));
  EXPECT_EQ(log.Last()->Mails, (Mails{{"puzzle", 1000}}));
}

}  // namespace
}  // namespace halcy
