// The pieces of the server log's embeds that do not need Discord: the kick
// window, RFC 3339 times, guild icons.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/events/log_embeds.hpp"

namespace halcy::events {
namespace {

using namespace std::chrono_literals;

// An ID made at the instant (whole milliseconds since the Discord epoch).
discord::Snowflake idAt(Clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // The low 22 bits stay zero, as only the time matters here. One second after the epoch gives
  // 1000 << 22 = 4194304000. An earlier instant would wrap around in the unsigned cast.
  return discord::Snowflake(static_cast<std::uint64_t>(ms - 1420070400000) << 22);
}

TEST(IsKickOf, TheTargetAndTheTenSecondWindow) {
  const discord::Snowflake user(500), other(501);
  // A whole second, so that the entry's time is exact.
  const auto started = std::chrono::floor<std::chrono::seconds>(Clock::now());
  struct Case {
    const char* name;
    discord::Snowflake target;
    Clock::duration made;  // relative to the handler's start
    bool kick;
  };
  // The limit itself counts, and the half-second case shows that ages are not cut to whole
  // seconds: 10.5 would otherwise pass as 10. An entry made after the start counts too.
  const Case cases[] = {
      {"just now", user, 0s, true},
      {"3 seconds before", user, -3s, true},
      {"exactly 10 seconds before", user, -10s, true},
      {"10.5 seconds before", user, -10s - 500ms, false},
      {"11 seconds before", user, -11s, false},
      {"5 seconds after the start", user, 5s, true},
      {"someone else", other, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    discord::AuditLogEntry entry{
        .ID = idAt(started + c.made), .TargetID = c.target, .UserID = discord::Snowflake(7), .ActionType = 20};
    EXPECT_EQ(IsKickOf(entry, user, started), c.kick);
  }
}

TEST(Rfc3339, ToTheSecondWithTheOffset) {
  using namespace std::chrono;
  // The 750 ms are dropped and not rounded, so the texts end in second 09.
  const auto when = sys_days(year(2020) / 5 / 17) + 21h + 4min + 9s + 750ms;
  struct Case {
    seconds offset;
    const char* text;
  };
  // The offset moves the clock and can change the date: 21:04:09 plus 5:45 is 02:49:09 on the
  // 18th. A zero offset is written as Z.
  const Case cases[] = {
      {0s, "2020-05-17T21:04:09Z"},
      {2h, "2020-05-17T23:04:09+02:00"},
      {-(5h + 30min), "2020-05-17T15:34:09-05:30"},
      {5h + 45min, "2020-05-18T02:49:09+05:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rfc3339(when, c.offset), c.text);
}

TEST(GuildIconURL, PngGifOrNothing) {
  discord::Guild guild;
  guild.ID = discord::Snowflake(42);
  // Without an icon the URL is empty, not a link to a file that does not exist.
  EXPECT_EQ(GuildIconURL(guild), "");
  guild.Icon = "9f86d081";
  EXPECT_EQ(GuildIconURL(guild), "https://cdn.discordapp.com/icons/42/9f86d081.png");
  // The a_ prefix marks an animated icon, which selects gif over png.
  guild.Icon = "a_9f86d081";
  EXPECT_EQ(GuildIconURL(guild), "https://cdn.discordapp.com/icons/42/a_9f86d081.gif");
}

TEST(LeaveEmbed, TitleFooterAndLocalTime) {
  // The Bot flag is what makes the title "Bot Left".
  discord::User user{.ID = discord::Snowflake(500), .Username = "xavier", .Discriminator = "0", .Bot = true};
  discord::Guild guild{.ID = discord::Snowflake(42), .Icon = "abc", .MemberCount = 12};
  const auto started = Clock::now();
  const auto embed = LeaveEmbed(user, LeftDescription(user), guild, started);
  EXPECT_EQ(embed.Title, "Bot Left");
  // A discriminator of "0" is still printed after the name.
  EXPECT_EQ(embed.Description, "xavier#0 (500) Has Left the Server");
  ASSERT_TRUE(embed.Footer);
  EXPECT_EQ(embed.Footer->Text, "Current Member Count: 12");
  EXPECT_EQ(embed.Footer->IconURL, "https://cdn.discordapp.com/icons/42/abc.png");
  // The expected text uses the machine's own offset at that instant, so the test holds in every
  // time zone.
  EXPECT_EQ(embed.Timestamp, Rfc3339(started, LocalOffset(started)));
}

}  // namespace
}  // namespace halcy::events
