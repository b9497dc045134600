// The built halcy-sandbox binary, fed lines on standard input, its actions
// read from standard output.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/child_process.hpp"
#include "tests/support/test_database.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// What one run left behind. The tests check the status first, with `err` as the failure message,
// and then search `out`.
struct Ran {
  std::optional<int> status;  // none: killed after the time limit
  std::string out, err;
  // Splits at newlines only; a carriage return would stay in its line and make an exact comparison
  // fail.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Compares whole lines, so an expected text must include its "[#channel] name: " part and any
  // trailing blank.
  bool Has(const std::string& line) const {
    for (const auto& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // For lines whose end the test leaves open, such as an edited answer that goes on after "Pong!".
  bool HasStart(const std::string& start) const {
    for (const auto& l : Lines()) {
      if (l.starts_with(start)) return true;
    }
    return false;
  }
  // Meant for runs with --json, where each line of output must be one JSON object. A line that is
  // not is reported as a failure and left out, and the rest are still returned in the order
  // printed.
  std::vector<json::object> Actions() const {
    std::vector<json::object> actions;
    for (const auto& line : Lines()) {
      boost::system::error_code ec;
      // With an error code passed in, a bad line does not throw, so the lines after it are still
      // read.
      auto value = json::parse(line, ec);
      EXPECT_FALSE(ec) << "not JSON: " << line;
      if (!ec) {
        // is_object() must come first: get_object() may be called on an object only.
        EXPECT_TRUE(value.is_object() && value.get_object().contains("action")) << line;
        if (value.is_object()) actions.push_back(value.get_object());
      }
    }
    return actions;
  }
};

// Runs the sandbox with the input and environment (nullopt values unset a
// variable), ending it after `limit` if it does not end by itself.
Ran runSandbox(const std::vector<std::string>& args, const std::string& input,
               const std::map<std::string, std::optional<std::string>>& env, std::chrono::seconds limit = 90s) {
  // The child starts from this process's own environment, and `env` changes just the variables it
  // names.
  auto environment = CurrentEnvironment();
  for (const auto& [name, value] : env) {
    // An absent value removes the variable, which is not the same as setting it to an empty text.
    // The state folder test needs DATABASE_URL gone.
    if (value)
      environment[name] = *value;
    else
      environment.erase(name);
  }
  // `ran` and the mutex are declared before the child because its callbacks hold references to
  // both; locals are destroyed in reverse order, so the child goes first.
  Ran ran;
  std::mutex lines;
  auto child = ChildProcess::Start(ChildOptions{
      .program = HALCY_SANDBOX_BINARY,
      .args = args,
      .env = std::move(environment),
      .on_stdout =
          [&](const std::string& line) {
            std::lock_guard lock(lines);
            // The newline is put back so that Lines() can split the text again.
            ran.out += line + "\n";
          },
      .on_stderr =
          [&](const std::string& line) {
            std::lock_guard lock(lines);
            ran.err += line + "\n";
          },
      .input = input,
  });
  // ASSERT_TRUE cannot be used in a function that returns a value. The early return leaves the
  // status empty, so the caller's check of it fails too.
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return ran;
  // Gives no status when the limit passes. The kill below leaves it that way: the second wait's
  // result is dropped, so a run that hung cannot pass for one that ended.
  ran.status = (*child)->WaitExit(limit);
  if (!ran.status) {
    (*child)->Signal(SIGKILL);
    (*child)->WaitExit(30s);
  }
  return ran;
}

// GoogleTest makes a new fixture for each test, so each starts with its own database, while
// several Run calls within one test share it. ProvisioningTwiceChangesNothing builds on that.
class SandboxTest : public ::testing::Test {
 protected:
  // Runs against the fixture's database with timings set for the tests, added after the test's own
  // arguments. A test that needs the default timings calls runSandbox itself.
  Ran Run(const std::string& input, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--settle", "300", "--pace", "100"});
    return runSandbox(args, input, {{"DATABASE_URL", db_.Conninfo()}});
  }
  ScratchDatabase db_;
};

// Passes no timing arguments, so this also shows that, with the defaults, the sandbox stops on its
// own once its input is used up.
TEST_F(SandboxTest, PingEndsByItselfWithThePong) {
  const auto ran = runSandbox({}, "Hy.ping\n", {{"DATABASE_URL", db_.Conninfo()}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.Has("[#general] tester: Hy.ping")) << ran.out;
  EXPECT_TRUE(ran.Has("[#general] Halcy: Pong!")) << ran.out;
  // The bot answers first and then edits that answer; the text the edit adds after "Pong!" is left
  // open here.
  EXPECT_TRUE(ran.HasStart("[#general] Halcy edited a message: Pong!")) << ran.out;
  EXPECT_TRUE(ran.Has("[halcy] The Bot is now running.")) << ran.out;
  EXPECT_TRUE(ran.Has("[halcy] Shutting Down...")) << ran.out;
  EXPECT_TRUE(ran.HasStart("[presence] Halcy is online, Playing ")) << ran.out;
  // The guild, its prefixes and the people are in the database.
  EXPECT_EQ(db_.Query("SELECT count(*) FROM x_guilds_prefixes WHERE guild_id = '200000000000000001'"), "2");
  // Query gives its result as text, so the count is compared with "4" and not with a number.
  EXPECT_EQ(db_.Query("SELECT count(*) FROM users"), "4");
}

// Three commands in one run, one for each kind of outcome: an answer that is later edited, a
// refused one and one with an embed.
TEST_F(SandboxTest, JsonLinesCarryTheActions) {
  const auto ran = Run("Hy.ping\nHy.P\nHy.user @alice\n", {"--json"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::map<std::string, std::vector<json::object>> by_action;
  // Grouping by kind lets the checks below ignore how the kinds are interleaved. Within a kind the
  // order of output is kept. Asking the map for a kind that never came gives an empty list, which
  // the size checks then report.
  for (auto& action : ran.Actions()) by_action[std::string(action.at("action").as_string())].push_back(action);
  // Has to stop the test when empty, because front() on an empty vector is undefined.
  ASSERT_FALSE(by_action["message"].empty()) << ran.out;
  // Hy.ping is the first line of input, so its answer is expected as the first message.
  const auto& pong = by_action["message"].front();
  EXPECT_EQ(pong.at("content"), "Pong!");
  EXPECT_EQ(pong.at("channel"), "general");
  EXPECT_TRUE(pong.at("embeds").is_array());
  ASSERT_EQ(by_action["edit"].size(), 1u) << ran.out;
  EXPECT_TRUE(by_action["edit"][0].at("content").as_string().starts_with("Pong!"));
  // Hy.P without a program answers an empty message, which Discord refuses.
  ASSERT_EQ(by_action["refused"].size(), 1u) << ran.out;
  const auto& refused = by_action["refused"][0];
  EXPECT_EQ(refused.at("attempted"), "message");
  EXPECT_EQ(refused.at("status"), 400);
  EXPECT_EQ(refused.at("why"), "empty message");
  // The user command's embed, as Discord's API carries it.
  bool embed = false;
  for (const auto& message : by_action["message"]) {
    const auto& embeds = message.at("embeds").as_array();
    // Messages without an embed carry an empty array, so that is tested before the first element
    // is read.
    if (!embeds.empty() && embeds[0].as_object().at("title").as_string().starts_with("alice")) embed = true;
  }
  EXPECT_TRUE(embed) << ran.out;
  ASSERT_EQ(by_action["presence"].size(), 1u);
  EXPECT_EQ(by_action["presence"][0].at("status"), "online");
  // Activity type 0 is the one the readable output words as "Playing".
  EXPECT_EQ(by_action["presence"][0].at("type"), 0);
  bool running = false;
  for (const auto& line : by_action["console"]) running |= line.at("content") == "The Bot is now running.";
  EXPECT_TRUE(running);
}

// The shift gives 47683715820, and the remainder by 8 is 4. A different guild id or shard count
// would need a new expected shard in both halves of the test.
TEST_F(SandboxTest, ShardsNameTheShardThatAnswered) {
  // With eight shards the sandbox guild's events come on shard 4
  // ((200000000000000001 >> 22) % 8).
  const auto ran = Run("Hy.ping\n", {"--shards", "8"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.Has("[#general] Halcy (shard 4): Pong!")) << ran.out;
  // All eight shards run in the one process, though only shard 4 sees the guild's messages.
  EXPECT_NE(ran.out.find("Running gateway shards 0-7 of 8"), std::string::npos) << ran.out;
  // The same input again: with --json the shard is a field of the action instead of a part of the
  // name.
  const auto json = Run("Hy.ping\n", {"--shards", "8", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  bool pong = false;
  for (const auto& action : json.Actions()) {
    if (action.at("action") == "message" && action.at("content") == "Pong!") pong = action.at("shard") == 4;
  }
  EXPECT_TRUE(pong) << json.out;
  // Zero is just below the accepted range. A refused argument ends the run with status 2, as in
  // BadArgumentsAreRefused.
  const auto refused = Run("", {"--shards", "0"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--shards takes a number of shards from 1 to 64, not \"0\""), std::string::npos)
      << refused.err;
}

TEST_F(SandboxTest, AsAndInSteerTheAuthorAndChannel) {
  // alice (Moderator) may read the guild's settings; bob (Member) may not.
  const auto ran = Run("/as alice\n/in logs\nHy.glc\n/as bob\n/in #puzzles\nHy.glc\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.Has("[#logs] alice: Hy.glc")) << ran.out;
  EXPECT_TRUE(ran.Has("[#logs] Halcy: The logging channel is not set.")) << ran.out;
  EXPECT_TRUE(ran.Has("[#puzzles] bob: Hy.glc")) << ran.out;
  EXPECT_TRUE(ran.Has("[#puzzles] Halcy: You don't have the correct permissions to run this command.")) << ran.out;
}

// The bot repeats what Hy.say is given, so its answer shows the text as it reached the bot.
TEST_F(SandboxTest, NamesTypedBecomeMentions) {
  // The comma and the semicolon end a name. "mail@alice" stays because its @ stands inside a word,
  // and "@nobody" because nobody has that name.
  const auto ran = Run("Hy.say see #general, @alice and @&Red; not mail@alice or @nobody\n", {"--json"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::vector<std::string> said;
  for (const auto& action : ran.Actions()) {
    if (action.at("action") == "message") said.emplace_back(action.at("content").as_string());
  }
  // The author's own line must not count as a message action, so the bot's answer is the only one.
  ASSERT_EQ(said.size(), 1u) << ran.out;
  EXPECT_EQ(said[0],
            "see <#300000000000000001>, <@500000000000000003> and <@&400000000000000004>; not mail@alice or @nobody");
  // The readable form shows the mentions by name again.
  const auto readable = Run("Hy.say hello @bob\n");
  EXPECT_TRUE(readable.Has("[#general] Halcy: hello @bob")) << readable.out;
}

TEST_F(SandboxTest, MentionEntryReachesTheBot) {
  // The user command reads the mentioned member from the message's mentions.
  const auto ran = Run("Hy.user @bob\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Embeds are printed below their message, each line indented by four blanks and a bar. Only the
  // start is compared, as the title may go on after the name.
  EXPECT_TRUE(ran.HasStart("    | title: bob")) << ran.out;
}

TEST_F(SandboxTest, RefusedMessageIsShownAsRefused) {
  const auto ran = Run("Hy.P\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Has compares the whole line, so the blank after "Halcy:" is needed: it is all that is left
  // where the content is empty.
  EXPECT_TRUE(ran.Has("[#general] REFUSED (400 Bad Request: empty message) Halcy: ")) << ran.out;
}

TEST_F(SandboxTest, EditDeleteRawJoinAndLeave) {
  const auto ran =
      Run("Hy.say first\n/edit Hy.say second\n/delete\n/delete\n/raw \"Hy.say two\\nlines\"\n/join carol\n/as carol\n"
          "Hy.addtag mine carol's\nHy.tag mine\n/leave carol\n/as nobody\n/wait 0.1\n/nonsense\n");
  // Three of the lines cannot be carried out, yet the run goes on and ends with status 0; the
  // complaints go to standard error.
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.Has("[#general] Halcy: first")) << ran.out;
  EXPECT_TRUE(ran.Has("[#general] tester edited their message: Hy.say second")) << ran.out;
  EXPECT_TRUE(ran.Has("[#general] tester deleted their message")) << ran.out;
  // Comes from the second /delete: the first has already removed the author's one message.
  EXPECT_NE(ran.err.find("tester has no message to delete"), std::string::npos) << ran.err;
  // /raw takes a JSON string, so the \n in it becomes a real line break. The answer is then
  // printed on two lines, the second indented by four blanks.
  EXPECT_TRUE(ran.Has("[#general] Halcy: two")) << ran.out;
  EXPECT_TRUE(ran.Has("    lines")) << ran.out;
  // A newcomer gets a users row, so tags work for them too.
  EXPECT_TRUE(ran.Has("[Sandbox] carol joined")) << ran.out;
  EXPECT_TRUE(ran.Has("[#general] Halcy: Tag mine added successfully.")) << ran.out;
  // The tag is both added and read as carol, between her joining and her leaving.
  EXPECT_TRUE(ran.Has("[#general] Halcy: carol's")) << ran.out;
  EXPECT_TRUE(ran.Has("[Sandbox] carol left")) << ran.out;
  EXPECT_NE(ran.err.find("nobody is called \"nobody\""), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("unknown steering line /nonsense"), std::string::npos) << ran.err;
}

TEST_F(SandboxTest, ControlCharactersOfMembersAndTheBotAreShownEscaped) {
  // Colour, carriage return, a C1 CSI and an OSC that would set the title.
  const auto ran = Run("/raw \"Hy.say \\u001b[31mred\\r\\u009b2J\\u001b]0;owned\\u0007 end\"\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::string shown = "\\x1B[31mred\\r\\u009B2J\\x1B]0;owned\\x07 end";
  EXPECT_TRUE(ran.Has("[#general] tester: Hy.say " + shown)) << ran.out;
  EXPECT_TRUE(ran.Has("[#general] Halcy: " + shown)) << ran.out;
  for (char c : ran.out) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would fail the
    // comparison with 0x20.
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 || c == '\n') << "raw control character " << static_cast<int>(u);
  }
  // In UTF-8, U+009B is the bytes C2 9B. Both are above 0x20, so the loop cannot notice them and
  // they are looked for here.
  EXPECT_EQ(ran.out.find("\xc2\x9b"), std::string::npos);
}

// The order of the input matters. The logging channel is set first so that the rest is logged
// there, bob has to join again after each removal before he can be removed once more, and the
// unban comes before his return from the ban.
TEST_F(SandboxTest, ModerationAndTheServerLogShowInTheLoggingChannel) {
  // The bot's kick, ban and unban; joins and a leave; alice kicking and
  // deleting in Discord's own client; an edit.
  const auto ran =
      Run("Hy.set-logging-channel #logs\nHy.kick @bob spamming links\n/join bob\nHy.ban @bob flooding\nHy.unban @bob\n"
          "/join bob\n/as alice\n/kick bob flooding again\n/join bob\n/as bob\nhello there\n/edit hello world\n"
          "/as alice\n/delete-of bob\n/join carol\n/leave carol\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.Has("[#general] Halcy: User bob#0 has been kicked.")) << ran.out;
  // Each line has to appear somewhere; neither order nor number is checked. The ban's reason reads
  // "tester#0: flooding" although just "flooding" was typed: the moderator's name is put in front
  // of it.
  for (const char* line : {
           "    | title: User Kicked",
           "    | User bob#0 was kicked by tester.",
           "    |   Reason: spamming links",
           "    | title: User Banned",
           "    | User bob#0 was banned by tester.",
           "    | title: User Unbanned",
           "    |   Orignal Ban Reason: tester#0: flooding",
           "    | title: Member Joined",
           "    | @bob (500000000000000004) Has Joined the Server",
           "[Sandbox] alice kicked bob (reason: flooding again)",
           "    | bob#0 (500000000000000004) was Kicked by: alice#0",
           "    |   Reason: flooding again",
           "    | **Before:** hello there",
           "    |   **After:** hello world",
           "[#general] alice deleted bob's message",
           "    | **Content:** hello world",
           "    |   Deleted By: @alice",
           "    | title: Member Left",
       }) {
    EXPECT_TRUE(ran.Has(line)) << line << "\n" << ran.out;
  }
  EXPECT_TRUE(ran.HasStart("    | title: Message Edited: ")) << ran.out;
  EXPECT_TRUE(ran.HasStart("    | title: Message Deleted: ")) << ran.out;
  // carol's id is not fixed in the test as bob's is, so the line is checked in two parts, before
  // and after the id.
  EXPECT_TRUE(ran.HasStart("    | carol#0 (")) << ran.out;
  EXPECT_NE(ran.out.find(") Has Left the Server\n"), std::string::npos) << ran.out;
}

TEST_F(SandboxTest, ModeratorDirectivesRefuseWhatCannotBe) {
  // The valid /ban in the middle is needed: it takes bob out of the guild, which is why the last
  // /kick finds no member of that name.
  const auto ran = Run("/kick nobody x\n/kick\n/delete-of bob\n/ban bob spam\n/kick bob again\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("nobody is called \"nobody\""), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("/kick takes a name and a reason"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("bob has no message in #general"), std::string::npos) << ran.err;
  EXPECT_TRUE(ran.Has("[Sandbox] tester banned bob (reason: spam)")) << ran.out;
  EXPECT_NE(ran.err.find("bob is not a member"), std::string::npos) << ran.err;
}

// Ordinary commands, a moderator's command, and then requests that never reach the bot because
// Discord's client would not send them.
TEST_F(SandboxTest, SlashCommandsRunAsDiscordsClientRunsThem) {
  const auto ran =
      Run("/slash ping\n/slash solve expression=2 + 2\n/as alice\n/slash kick user=bob reason=spam\n"
          "/as bob\n/slash kick user=alice\n/slash-dm tag name=x\n/slash nosuch\n/slash solve 2\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  // An exact count: adding or removing a slash command means changing this number.
  EXPECT_TRUE(ran.Has("[Sandbox] Halcy registered 33 slash commands")) << ran.out;
  EXPECT_TRUE(ran.Has("[#general] tester used /ping")) << ran.out;
  EXPECT_TRUE(ran.Has("[slash] Halcy answered: Pong!")) << ran.out;
  EXPECT_TRUE(ran.HasStart("[slash] Halcy edited its answer: Pong!")) << ran.out;
  // An option's value may hold blanks, so all of "2 + 2" belongs to `expression`.
  EXPECT_TRUE(ran.Has("[#general] tester used /solve expression: 2 + 2")) << ran.out;
  EXPECT_TRUE(ran.Has("[slash] Halcy answered: The result is: 4")) << ran.out;
  EXPECT_TRUE(ran.Has("[#general] alice used /kick user: bob reason: spam")) << ran.out;
  // /kick first shows that it is working and then edits that into its result, while /ping and
  // /solve answer at once.
  EXPECT_TRUE(ran.Has("[slash] Halcy is thinking...")) << ran.out;
  EXPECT_TRUE(ran.Has("[Sandbox] Halcy kicked bob (reason: alice#0: spam)")) << ran.out;
  EXPECT_TRUE(ran.Has("[slash] Halcy edited its answer: User bob#0 has been kicked.")) << ran.out;
  // What Discord's client itself refuses.
  EXPECT_NE(ran.err.find("Discord's client refuses: bob is not a member of the guild"), std::string::npos) << ran.err;
  // bob is still the author here and was kicked by alice a few lines earlier, which is why his own
  // /slash kick is refused. The lines after it are expected to give their own reasons instead of
  // his missing membership.
  EXPECT_NE(ran.err.find("Discord's client refuses: /tag is not available in DMs"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("Discord's client refuses: /nosuch is not a command of the bot here"), std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find("/slash options are NAME=VALUE"), std::string::npos) << ran.err;
}

TEST_F(SandboxTest, ClockMovesForwardAndTheReminderArrives) {
  // The reminder is due after one minute and the clock moves by two, so it is due when the bot
  // comes back. A bare /clock only reports, and "soon" is no duration, so neither moves anything.
  const auto ran = Run("Hy.remind me in 1 minute to stretch\n/clock\n/clock soon\n/clock +2m\n/clock\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.Has("[#general] Halcy reacted \u2705 to tester's message")) << ran.out;
  EXPECT_NE(ran.out.find("[#general] Halcy: I will remind you at "), std::string::npos) << ran.out;
  EXPECT_NE(ran.err.find("the bot's clock is 0s ahead"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("/clock takes a duration to move forward"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("moving the bot's clock to 2m0s ahead: restarting it"), std::string::npos) << ran.err;
  // The last /clock prints this. The line about moving the clock is worded "clock to" and cannot
  // match by accident.
  EXPECT_NE(ran.err.find("the bot's clock is 2m0s ahead"), std::string::npos) << ran.err;
  // Delivered after the restart, before the next line was read.
  const auto reminder = ran.out.find("[#general] Halcy: @tester\n    | title: REMINDER\n    | me to stretch\n");
  EXPECT_NE(reminder, std::string::npos) << ran.out;
  // PostgreSQL spells booleans out when they are joined to text. The task must be done and no
  // longer marked as being worked on.
  EXPECT_EQ(db_.Query("SELECT completed || ' ' || processing FROM tasks"), "true false");
}

TEST_F(SandboxTest, ProvisioningTwiceChangesNothing) {
  // Empty input still sets up the guild, its prefixes and the people, and then ends.
  ASSERT_EQ(Run("").status, 0);
  const auto ran = Run("Hy.solve 1 + 1\n");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.Has("[#general] Halcy: The result is: 2")) << ran.out;
  // The same two as after a single run; setting up a second time must not add rows.
  EXPECT_EQ(db_.Query("SELECT count(*) FROM prefixes"), "2");
  EXPECT_EQ(db_.Query("SELECT count(*) FROM x_guilds_prefixes"), "2");
}

TEST_F(SandboxTest, MetricsPrintsTheEndpointsAddress) {
  const auto ran = runSandbox({"--metrics"}, "Hy.ping\n", {{"DATABASE_URL", db_.Conninfo()}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The pattern wants a port that does not begin with 0, so a printed port 0 would fail. The \n is
  // the regex's own escape in a raw string and makes the address end its line.
  EXPECT_TRUE(std::regex_search(
      ran.out, std::regex(R"(\[halcy\] Serving metrics on http://127\.0\.0\.1:[1-9][0-9]*/metrics\n)")))
      << ran.out;
  EXPECT_TRUE(ran.Has("[#general] Halcy: Pong!")) << ran.out;
  // Without the flag nothing may be said about metrics.
  const auto plain = runSandbox({}, "", {{"DATABASE_URL", db_.Conninfo()}});
  EXPECT_EQ(plain.out.find("Serving metrics"), std::string::npos) << plain.out;
}

TEST_F(SandboxTest, DashboardPrintsItsAddress) {
  const auto ran = runSandbox({"--dashboard"}, "Hy.ping\n", {{"DATABASE_URL", db_.Conninfo()}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Unlike the metrics address, this one has no path: the line ends right after the port.
  EXPECT_TRUE(
      std::regex_search(ran.out, std::regex(R"(\[halcy\] Serving the dashboard on http://127\.0\.0\.1:[1-9][0-9]*\n)")))
      << ran.out;
  EXPECT_TRUE(ran.Has("[#general] Halcy: Pong!")) << ran.out;
}

TEST_F(SandboxTest, BadArgumentsAreRefused) {
  // The empty map leaves the environment unchanged, and no database is given, since the argument
  // alone must end the run.
  const auto ran = runSandbox({"--settle", "soon"}, "", {});
  EXPECT_EQ(ran.status, 2);
  EXPECT_NE(ran.err.find("--settle takes a number of milliseconds"), std::string::npos) << ran.err;
}

// Without DATABASE_URL: a private server in the state folder, whose data
// stays between runs until --fresh.
TEST(SandboxState, TagsStayBetweenRunsUntilFresh) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  // Anything left under that name is removed first, or the first run would not have to create its
  // database.
  const auto state = std::filesystem::temp_directory_path() / ("halcy-sandbox-state-" + std::to_string(getpid()));
  std::filesystem::remove_all(state);
  const std::map<std::string, std::optional<std::string>> env{{"DATABASE_URL", std::nullopt}};
  const std::vector<std::string> args{"--state", state.string(), "--settle", "300"};
  // Twice the usual limit, as a run may have to create a database server first.
  auto first = runSandbox(args, "Hy.addtag kept here\n", env, 180s);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.Has("[#general] Halcy: Tag kept added successfully.")) << first.out;
  auto second = runSandbox(args, "Hy.tag kept\n", env, 180s);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.Has("[#general] Halcy: here")) << second.out;
  auto fresh_args = args;
  fresh_args.push_back("--fresh");
  auto fresh = runSandbox(fresh_args, "Hy.tag kept\n", env, 180s);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  // The same question that found the tag in the second run; only --fresh differs.
  EXPECT_TRUE(fresh.Has("[#general] Halcy: Tag kept not found")) << fresh.out;
  // Each run says what it starts; creating the database (the slow part) is
  // said when it happens.
  const std::string starting = "sandbox: starting PostgreSQL in " + (state / "pg").string();
  for (const auto* run : {&first, &second, &fresh}) {
    EXPECT_NE(run->err.find("sandbox: starting the bot against the stand-in\n"), std::string::npos) << run->err;
  }
  EXPECT_NE(first.err.find(starting + " (creating it: a few seconds)\n"), std::string::npos) << first.err;
  // The newline directly after the folder shows that nothing was created: the note about creating
  // it would stand in between.
  EXPECT_NE(second.err.find(starting + "\n"), std::string::npos) << second.err;
  EXPECT_NE(fresh.err.find(starting + " (creating it: a few seconds)\n"), std::string::npos) << fresh.err;
  std::filesystem::remove_all(state);
}

}  // namespace
}  // namespace halcy::testing

namespace halcy::testing {
namespace {

TEST_F(SandboxTest, MailDeliversThePuzzleToThePuzzleChannelWithTheRoleMention) {
  // The channel and the role have to be set before the mail comes in. The second /mail names a
  // file that does not exist, to show that this is reported and delivers nothing.
  const auto ran = Run(std::string("Hy.set-puzzle-channel #puzzles\nHy.set-puzzle-role @&Red\n/mail ") +
                           HALCY_PUZZLE_SAMPLE + "\n/mail /nonexistent/mail.eml\n",
                       {"--json"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::vector<json::object> puzzles;
  for (const auto& action : ran.Actions()) {
    // The answers to the two setting commands are messages too, but in another channel, so only
    // those in "puzzles" are collected.
    if (action.at("action") == "message" && action.at("channel") == "puzzles") puzzles.push_back(action);
  }
  ASSERT_EQ(puzzles.size(), 1u) << ran.out;
  // The content is just the role's mention; the puzzle itself is in the embed.
  EXPECT_EQ(puzzles[0].at("content"), "<@&400000000000000004>");
  const auto& embed = puzzles[0].at("embeds").as_array().at(0).as_object();
  EXPECT_EQ(embed.at("title"), "Daily Coding Problem");
  EXPECT_TRUE(embed.at("description").as_string().starts_with("```Good morning!")) << ran.out;
  // Both streams are searched together, so the test does not fix which one carries the complaint.
  EXPECT_NE((ran.out + ran.err).find("cannot read /nonexistent/mail.eml"), std::string::npos) << ran.out << ran.err;
  EXPECT_EQ(db_.Query("SELECT count(*) FROM x_guilds_puzzles"), "1");
}

}  // namespace
}  // namespace halcy::testing
