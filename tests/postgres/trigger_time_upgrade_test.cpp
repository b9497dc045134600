// The upgrade of stored trigger times from the process's local reading to
// UTC: every row once, also when two processes start at the same moment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/postgres/postfixes.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class TriggerTimeUpgrade : public ScratchPool {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    // A database from before the step: its rows hold New York readings.
    Start(scratch.Conninfo());
    scratch.Exec("DELETE FROM postfixes WHERE name = '7_Convert_Tasks_Trigger_Time_To_UTC'");
    scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
    for (const char* reading : {"2027-01-15 09:00:00", "2027-07-01 09:00:00.25", "2027-03-14 02:30:00",
                                "2027-11-07 01:30:00", "1900-01-01 00:00:00"}) {
      scratch.Exec(std::string("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, "
                               "completed) VALUES ('Reminder', 'x', 'g1', 'c1', 'u1', '") +
                   reading + "', " + (reading[0] == '1' ? "true" : "false") + ")");
    }
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::vector<std::string> Triggers() {
    return Column("SELECT to_char(trigger_time, 'YYYY-MM-DD HH24:MI:SS.MS') FROM tasks ORDER BY id");
  }

 private:
  std::optional<std::string> saved_;
};

// New York is UTC-5 in winter and UTC-4 in summer; 02:30 on 14 March 2027 is
// skipped (read as 03:30 summer time), 01:30 on 7 November comes twice (one
// of the two is taken). Completed rows are converted too.
const std::vector<std::string> kUTC = {"2027-01-15 14:00:00.000", "2027-07-01 13:00:00.250", "2027-03-14 07:30:00.000",
                                       "2027-11-07 0?:30:00.000", "1900-01-01 05:00:00.000"};

MATCHER_P(Like, pattern, "") {
  if (arg.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (pattern[i] == '?' ? !(arg[i] == '5' || arg[i] == '6') : arg[i] != pattern[i]) return false;
  }
  return true;
}

TEST_F(TriggerTimeUpgrade, ConvertsEveryRowOnceAndRecordsItself) {
  Output o = Start(scratch.Conninfo());
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> after = Triggers();
  ASSERT_EQ(after.size(), kUTC.size());
  for (std::size_t i = 0; i < kUTC.size(); ++i) EXPECT_THAT(after[i], Like(kUTC[i])) << i;
  EXPECT_THAT(Column("SELECT count(*) FROM postfixes WHERE name = '7_Convert_Tasks_Trigger_Time_To_UTC'"),
              ElementsAre("1"));
  // A second start leaves the rows as they are.
  Start(scratch.Conninfo());
  EXPECT_EQ(Triggers(), after);
  EXPECT_THAT(Column("SELECT count(*) FROM postfixes WHERE name = '7_Convert_Tasks_Trigger_Time_To_UTC'"),
              ElementsAre("1"));
}

TEST_F(TriggerTimeUpgrade, TwoProcessesStartingTogetherConvertOnce) {
  auto first = Pool::Open(scratch.Conninfo());
  auto second = Pool::Open(scratch.Conninfo());
  ASSERT_TRUE(first && second);
  Capture([&] {
    std::jthread a([&] { RunPostfixes(**first); });
    std::jthread b([&] { RunPostfixes(**second); });
  });
  const std::vector<std::string> after = Triggers();
  ASSERT_EQ(after.size(), kUTC.size());
  for (std::size_t i = 0; i < kUTC.size(); ++i) EXPECT_THAT(after[i], Like(kUTC[i])) << i;
  EXPECT_THAT(Column("SELECT count(*) FROM postfixes WHERE name = '7_Convert_Tasks_Trigger_Time_To_UTC'"),
              ElementsAre("1"));
}

TEST_F(TriggerTimeUpgrade, RevertGivesTheLocalReadingsBack) {
  Start(scratch.Conninfo());
  {
    auto tx = pool->Begin();
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE(convertTasksTriggerTimeToUTC(*tx, true));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_THAT(Column("SELECT to_char(trigger_time, 'YYYY-MM-DD HH24:MI:SS') FROM tasks WHERE id <= 3 ORDER BY id"),
              ElementsAre("2027-01-15 09:00:00", "2027-07-01 09:00:00", "2027-03-14 03:30:00"));
  EXPECT_THAT(Column("SELECT count(*) FROM postfixes WHERE name = '7_Convert_Tasks_Trigger_Time_To_UTC'"),
              ElementsAre("0"));
}

}  // namespace
}  // namespace halcy::postgres::test
