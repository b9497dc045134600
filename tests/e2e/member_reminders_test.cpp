// A member's own reminders end to end: their time zone, the reminders they
// list a page at a time and cancel, and reminders that repeat.
#include <boost/json.hpp>

#include <regex>
#include <string>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

// The fixture pins the bot's own zone to UTC, so another abbreviation in a reply can only come
// from a member's zone or the text. Tests talk to the bot through Ask for plain replies and
// AskEmbed for lists, then read the tables through db_ to check what was stored. Members and
// reminders add up within a test, so later steps depend on the earlier ones.
class MemberRemindersTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    // The bot's own zone is UTC: a member's zone shows in every time.
    StartBot({{"TZ", "UTC0"}});
    ProvisionGuild();
  }

  // Posts, then the embed of the bot's next message.
  boost::json::object AskEmbed(const std::string& author, const std::string& line) {
    // Counted before the post: with three earlier bot messages the reply is waited for as the
    // fourth and read as mine[3]. Counted after the post, a quick reply could already be included
    // and the wait would be for one message too many.
    const std::size_t before = BotMessages().size();
    Post(author, line);
    WaitForBotMessages(before + 1);
    std::vector<boost::json::object> mine;
    for (auto& message : discord_->World().ChannelMessages(kGeneral)) {
      if (message.at("author").at("id").as_string() == discord_->World().BotUserId()) mine.push_back(message);
    }
    // The size is tested first so that mine[before] is never read past the end. On failure the
    // caller gets an empty object, whose at() then throws.
    if (mine.size() <= before || mine[before].at("embeds").as_array().empty()) {
      ADD_FAILURE() << "no embed in reply to " << line;
      return {};
    }
    return mine[before].at("embeds").as_array()[0].as_object();
  }

  // The highest ID is the reminder just made only if this is called before the next one is asked
  // for.
  std::string LatestTaskID() const { return db_->Query("SELECT max(id)::text FROM tasks"); }
};

TEST_F(MemberRemindersTest, TimezoneIsShownSetAndRefusedWithTheClosestNames) {
  // Only the start is compared, since the rest of the reply holds the current time.
  EXPECT_TRUE(Ask(kBob, "Hy.timezone")
                  .starts_with("You have set no time zone: your reminders are read in the "
                               "server's (it is "));
  const std::string set = Ask(kBob, "Hy.timezone america/new_york");
  // The name typed in lower case must come back in its proper spelling. E[SD]T takes both EST and
  // EDT, so the test holds in summer and winter.
  EXPECT_TRUE(std::regex_match(
      set,
      std::regex(
          R"(Your time zone is now America/New_York \(it is \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} E[SD]T there\)\.)")))
      << set;
  EXPECT_TRUE(Ask(kBob, "Hy.timezone").starts_with("Your time zone is America/New_York (it is "));
  EXPECT_EQ(db_->Query("SELECT user_id || ' ' || zone FROM member_time_zones"),
            std::string(kBob) + " America/New_York");
  // Unknown: refused with the closest names, the stored zone kept.
  const std::string unknown = Ask(kBob, "Hy.timezone Europe/Berln");
  EXPECT_TRUE(unknown.starts_with("There is no time zone `Europe/Berln`. The closest names: Europe/Berlin, "))
      << unknown;
  // The name is shown inside its code span whatever it holds.
  EXPECT_TRUE(Ask(kBob, "Hy.timezone a`b").starts_with("There is no time zone `a'b`."));
  EXPECT_EQ(db_->Query("SELECT zone FROM member_time_zones"), "America/New_York");
  // Fixed offsets are zones too; each member has their own.
  EXPECT_TRUE(Ask(kAlice, "Hy.timezone UTC+05:30").starts_with("Your time zone is now UTC+05:30 (it is "));
  // Two rows, Bob's and Alice's: the refused names added none.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM member_time_zones"), "2");
}

TEST_F(MemberRemindersTest, RemindersAreReadAndShownInTheMembersZone) {
  Ask(kBob, "Hy.timezone Asia/Tokyo");
  // Tokyo keeps no summer time, so nine o'clock there is 00:00 UTC on whatever day the test runs.
  const std::string reply = Ask(kBob, "Hy.remind me tomorrow at 9am to call");
  EXPECT_TRUE(std::regex_match(
      reply, std::regex(R"(I will remind you at \w{3}, \d{2} \w{3} \d{4} 09:00:00 JST, with `me to call`)")))
      << reply;
  // Stored in UTC: nine in Tokyo is midnight UTC.
  EXPECT_EQ(db_->Query("SELECT to_char(trigger_time, 'HH24:MI') FROM tasks"), "00:00");
  // A zone in the text wins; the reply still shows the member's zone.
  const std::string utc = Ask(kBob, "Hy.remind me tomorrow at 9am UTC to stand up");
  // 09:00 UTC plus Tokyo's nine hours is 18:00 JST.
  EXPECT_TRUE(utc.find(" 18:00:00 JST, with `me to stand up`") != std::string::npos) << utc;
  // Another member without a zone: the server's, as before.
  const std::string alice = Ask(kAlice, "Hy.remind me tomorrow at 9am to call");
  EXPECT_TRUE(alice.find(" 09:00:00 UTC, with `me to call`") != std::string::npos) << alice;
}

TEST_F(MemberRemindersTest, ListedInTheMembersZoneAndCancelledByNumber) {
  Ask(kBob, "Hy.timezone Europe/Berlin");
  Ask(kBob, "Hy.remind me in 3 hours to stretch");
  // Each ID is taken right after its reminder is made, because LatestTaskID only knows the newest
  // row.
  const std::string stretch = LatestTaskID();
  Ask(kBob, "Hy.remind me every monday at 9am to water <@" + std::string(kAlice) + ">");
  const std::string water = LatestTaskID();
  Ask(kAlice, "Hy.remind me in 1 hour to eat");
  const std::string alices = LatestTaskID();

  boost::json::object listed = AskEmbed(kBob, "Hy.reminders");
  EXPECT_EQ(listed.at("title").as_string(), "Your reminders here");
  const std::string text(listed.at("description").as_string());
  // A search, not a full match, because the other reminder shares the description. CES?T takes CET
  // and CEST.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\\*\\*" + stretch +
                       "\\*\\* \u00b7 \\w{3}, \\d{2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2} CES?T\n`me to stretch`")))
      << text;
  // A repeating reminder differs from the one above by its ending, "every week", and by a first
  // date that must fall on a Monday.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\\*\\*" + water +
                       "\\*\\* \u00b7 Mon, \\d{2} \\w{3} \\d{4} 09:00:00 CES?T \u00b7 every week\n`me to water <@" +
                       std::string(kAlice) + ">`")))
      << text;
  EXPECT_EQ(text.find("me to eat"), std::string::npos) << "another member's reminder is listed";
  EXPECT_EQ(listed.at("footer").at("text").as_string(), "Page 1 of 1 \u00b7 forget <number> cancels one");

  // Only the caller's own waiting reminders are cancelled.
  EXPECT_EQ(Ask(kBob, "Hy.forget " + alices), "You have no waiting reminder " + alices + " here.");
  EXPECT_EQ(Ask(kBob, "Hy.forget " + stretch), "Reminder " + stretch + " cancelled.");
  // A cancelled reminder is no longer waiting, so a second try gets the same answer as another
  // member's number.
  EXPECT_EQ(Ask(kBob, "Hy.forget " + stretch), "You have no waiting reminder " + stretch + " here.");
  // Cancelling keeps the row and sets both flags; Alice's row, checked next, still has both unset
  // after the refused attempt.
  EXPECT_EQ(db_->Query("SELECT completed || ' ' || processing FROM tasks WHERE id = " + stretch), "true true");
  EXPECT_EQ(db_->Query("SELECT completed || ' ' || processing FROM tasks WHERE id = " + alices), "false false");
  EXPECT_EQ(Ask(kBob, "Hy.forget twelve"), "Give the number the reminders command shows: forget 12");
  const std::string after(AskEmbed(kBob, "Hy.reminders").at("description").as_string());
  EXPECT_EQ(after.find("me to stretch"), std::string::npos) << after;
  EXPECT_NE(after.find("me to water"), std::string::npos) << after;
}

TEST_F(MemberRemindersTest, ManyRemindersArePagedWithinDiscordsLimits) {
  // Forty texts of 401 or 402 characters come to 16,070, far more than the 4,096 one description
  // may hold, so the list has to be split.
  const std::string long_text(400, 'x');
  // The rows go straight into the table, a day ahead so that none falls due during the test, and a
  // minute apart so that each has its own time.
  for (int i = 0; i < 40; ++i) {
    db_->Exec("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES ('Reminder', '" +
              std::to_string(i) + long_text + "', '" + kGuild + "', '" + kGeneral + "', '" + kBob +
              "', now() + interval '1 day' + " + std::to_string(i) + " * interval '1 minute')");
  }
  boost::json::object first = AskEmbed(kBob, "Hy.reminders");
  const std::string footer(first.at("footer").at("text").as_string());
  std::smatch m;
  // Fatal on a mismatch, because the page count is read from the match just below.
  ASSERT_TRUE(std::regex_match(footer, m, std::regex("Page 1 of (\\d+) \u00b7 forget <number> cancels one"))) << footer;
  const int pages = std::stoi(m[1]);
  EXPECT_GT(pages, 1);
  std::size_t listed = 0;
  for (int page = 1; page <= pages; ++page) {
    boost::json::object embed = page == 1 ? first : AskEmbed(kBob, "Hy.reminders " + std::to_string(page));
    const std::string text(embed.at("description").as_string());
    // size() counts bytes, which is at least as strict as a limit in characters: the middle dot
    // alone takes two.
    EXPECT_LE(text.size(), 4096u) << page;
    // Each entry has one line break followed by a backquote, between its time and its text. The
    // texts here are digits and x only, so they add no further matches.
    for (std::size_t at = text.find("\n`"); at != std::string::npos; at = text.find("\n`", at + 1)) ++listed;
  }
  // The sum over all pages must equal the rows inserted.
  EXPECT_EQ(listed, 40u);
  EXPECT_EQ(std::string(AskEmbed(kBob, "Hy.reminders " + std::to_string(pages + 1)).at("description").as_string()),
            "There is no page " + std::to_string(pages + 1) + ": your reminders fill " + std::to_string(pages) + ".");
}

TEST_F(MemberRemindersTest, ARepeatingReminderSaysSoAndIsStoredWithItsRepetition) {
  Ask(kBob, "Hy.timezone America/New_York");
  const std::string reply = Ask(kBob, "Hy.remind me every day at 9am to stretch");
  EXPECT_TRUE(std::regex_match(
      reply,
      std::regex(
          R"(I will remind you at \w{3}, \d{2} \w{3} \d{4} 09:00:00 E[SD]T, with `me to stretch`, and again every day after that)")))
      << reply;
  // The brackets make an empty zone visible: no zone was named in the text, so none is stored with
  // the repetition, although Bob has one of his own.
  EXPECT_EQ(db_->Query("SELECT every_count || ' ' || every_unit || ' [' || zone || ']' FROM task_repeats"), "1 day []");
  const std::string pst = Ask(kBob, "Hy.remind me every 2 weeks at 5pm PST to review");
  EXPECT_TRUE(pst.ends_with(", with `me to review`, and again every 2 weeks after that")) << pst;
  // Two repetitions exist by now, so the newest is picked by task_id. The PST in the text is
  // stored as a full zone name, and the unit stays singular beside a count of 2.
  EXPECT_EQ(db_->Query("SELECT every_count || ' ' || every_unit || ' [' || zone || ']' FROM task_repeats ORDER BY "
                       "task_id DESC LIMIT 1"),
            "2 week [America/Los_Angeles]");
}

}  // namespace
}  // namespace halcy::testing
