#include "internal/discord_utils/snowflake.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "tests/discord_utils/local_zone.hpp"

namespace halcy::discord_utils {
namespace {

using testing::LocalZoneTest;

struct SnowflakeCase {
  const char* name;
  std::int64_t id;
  std::int64_t unix_seconds;
  int worker, process, increment;
  const char* local_stamp;  // in the test zone, UTC+05:30
};

// Test output names the case, not the record's bytes.
void PrintTo(const SnowflakeCase& c, std::ostream* os) { *os << c.id; }

// Worked through for 175928847299117063: shifted right by 22 bits it gives 41944705796 ms, and
// adding the Discord epoch of 1420070400000 ms gives 1462015105796, which is cut to 1462015105 s.
// The low 22 bits hold worker (5 bits), process (5) and increment (12), here 1, 0 and 7.
const SnowflakeCase kSnowflakeCases[] = {
    {"zero is the Discord epoch", 0, 1420070400, 0, 0, 0, "2015-01-01 05:30:00"},
    {"documentation example", 175928847299117063, 1462015105, 1, 0, 7, "2016-04-30 16:48:25"},
    {"milliseconds dropped", (std::int64_t{1999} << 22) | (3 << 17) | (4 << 12) | 5, 1420070401, 3, 4, 5,
     "2015-01-01 05:30:01"},
    {"largest ID", std::numeric_limits<std::int64_t>::max(), 3619093655, 31, 31, 4095, "2084-09-06 21:17:35"},
    // The arithmetic shift keeps the sign, so negative IDs lie before the
    // Discord epoch; -1 is one millisecond before it.
    {"minus one", -1, 1420070399, 31, 31, 4095, "2015-01-01 05:29:59"},
    // 1.5 seconds before the Unix epoch: truncation toward zero gives -1,
    // not -2.
    {"before the Unix epoch", -(DiscordEpochMilliseconds + 1500) * (std::int64_t{1} << 22), -1, 0, 0, 0,
     "1970-01-01 05:29:59"},
    {"smallest ID", std::numeric_limits<std::int64_t>::min(), -778952855, 0, 0, 0, "1945-04-26 13:42:25"},
};

// LocalZoneTest already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SnowflakeTest : public LocalZoneTest, public ::testing::WithParamInterface<SnowflakeCase> {};

TEST_P(SnowflakeTest, Decodes) {
  const SnowflakeCase& c = GetParam();
  const SnowflakeParts s = ParseSnowflake(c.id);
  EXPECT_EQ(s.CreationTime.Time.time_since_epoch(), std::chrono::seconds(c.unix_seconds));
  EXPECT_FALSE(s.CreationTime.Offset.has_value()) << "creation times are in the local zone";
  EXPECT_EQ(s.WorkerID, c.worker);
  EXPECT_EQ(s.ProcessID, c.process);
  EXPECT_EQ(s.Increment, c.increment);
  EXPECT_EQ(FormatStamp(s.CreationTime), c.local_stamp);
}

INSTANTIATE_TEST_SUITE_P(Ids, SnowflakeTest, ::testing::ValuesIn(kSnowflakeCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

}  // namespace
}  // namespace halcy::discord_utils
