// The scheduler in process: a Session connected to the Discord stand-in,
// the tasks store on a scratch database, and the scheduler's functions called
// directly, so that claims can be made to overlap and runs to die at will.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "internal/events/tasks.hpp"
#include "internal/postgres/reminders_store.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "metrics/metrics.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "tests/support/scrape_sample.hpp"
#include "tests/support/test_database.hpp"

namespace halcy::events {
namespace {

using namespace std::chrono_literals;
using namespace standin::sandbox;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kOtherGuild = "200000000000000002";
constexpr const char* kOtherChannel = "300000000000000009";
constexpr const char* kGoneChannel = "300000000000000099";
// In the other guild too; its name carries a line break and a terminal escape.
constexpr const char* kOddChannel = "300000000000000010";
constexpr const char* kGoneGuild = "200000000000000077";

// The texts of the logger lines in err, without their stamps.
std::vector<std::string> LogTexts(const std::string& err) {
  // Anchored at both ends, so the whole line has to be a stamp, one space and the text:
  // "2027/03/13 20:00:00 Processing task 5" yields "Processing task 5".
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // A line without a stamp is kept under a prefix instead of dropped, so stray output on stderr
    // makes the caller's exact match fail and shows up in its message.
    texts.push_back(std::regex_match(line, m, stamp) ? m[1].str() : "NOT A LOG LINE: " + line);
  }
  return texts;
}

class SchedulerTest : public ::testing::Test {
 protected:
  // The world is built before the session opens, and the schema before any row goes in. Each
  // ASSERT returns from SetUp at once, and GoogleTest then skips the test body, so a test can rely
  // on every member being set.
  void SetUp() override {
    auto& world = discord_.World();
    ASSERT_TRUE(standin::BuildSandboxWorld(world));
    ASSERT_TRUE(world.AddGuild({.id = kOtherGuild, .name = "Other", .owner_id = kOwner}));
    ASSERT_TRUE(world.AddChannel(kOtherGuild, {.id = kOtherChannel, .name = "elsewhere"}));
    ASSERT_TRUE(world.AddChannel(kOtherGuild, {.id = kOddChannel, .name = "two\nlines \x1b[31mred"}));
    // The bot has to belong to the other guild too: the cancellation lines quote the names of that
    // guild's channels, which the session can only learn as a member.
    ASSERT_TRUE(world.AddMember(kOtherGuild, {.user_id = world.BotUserId()}));

    auto opened = postgres::Pool::Open(db_.Conninfo());
    ASSERT_TRUE(opened) << opened.error().text();
    pool_ = std::move(*opened);
    postgres::InitializeDatabase(*pool_);
    for (const char* guild : {kGuild, kOtherGuild, kGoneGuild}) {
      db_.Exec(std::string("INSERT INTO guilds (id) VALUES ('") + guild + "')");
    }
    store_ = std::make_unique<postgres::TasksStore>(*pool_);
    reminders_ = std::make_unique<postgres::RemindersStore>(*pool_);

    discord::SessionOptions options;
    options.token = discord_.Token();
    options.api_base = discord_.ApiBase();
    options.workers = 8;
    auto created = discord::Session::Create(options);
    ASSERT_TRUE(created) << created.error().text();
    session_ = std::move(*created);
    ASSERT_TRUE(session_->Open());
    // The display colour needs the guild in the cache, which GUILD_CREATE
    // fills after READY.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         session_->State().DisplayColour(discord::Snowflake(std::stoull(kAlice)),
                                         discord::Snowflake(std::stoull(kGeneral))) == 0;) {
      // Alice's colour reads 0 until her guild and roles are cached. A test that ran earlier could
      // see its tasks cancelled for a guild or member that merely had not arrived yet.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the guild never reached the cache";
      std::this_thread::sleep_for(10ms);
    }
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the session may not have
    // been created.
    if (session_) static_cast<void>(session_->Close());
  }

  // Inserts a task due long ago; the record the scheduler would hold.
  postgres::Task Insert(const std::string& content, const std::string& user = kBob,
                        const std::string& channel = kGeneral, const std::string& guild = kGuild,
                        const std::string& type = "Reminder", const std::string& processing = "false") {
    // The arguments go into the statement as they are, so content must not contain a single quote,
    // and processing is an SQL literal. The column claimed_at is not set here; tests that need a
    // claim of a certain age update it afterwards.
    const std::string id = db_.Query(
        "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, processing) VALUES ('" + type +
        "', '" + content + "', '" + guild + "', '" + channel + "', '" + user + "', '2020-01-01 00:00:00', " +
        processing + ") RETURNING id");
    const auto snowflake = [](const std::string& text) { return discord::Snowflake::Parse(text).value(); };
    // Built from the arguments and not read back from the row, so fields such as Reclaimed keep
    // their defaults. Tests use this record mainly for its ID and process the one a claim
    // returned. Any type text but "Reminder" becomes Other.
    return postgres::Task{.ID = std::stoll(id),
                          .Type = type == "Reminder" ? postgres::TaskType::Reminder : postgres::TaskType::Other,
                          .Content = content,
                          .GuildID = snowflake(guild),
                          .ChannelID = snowflake(channel),
                          .UserID = snowflake(user)};
  }

  // Gives "completed processing" as one string. As the tests see it, "false true" is a claimed
  // task still open, "true false" one that ran, and "true true" one that was cancelled. The
  // coalesce is needed because in SQL a NULL operand would turn the whole concatenation into NULL.
  std::string State(std::int64_t id) {
    return db_.Query("SELECT completed || ' ' || coalesce(processing::text, 'NULL') FROM tasks WHERE id = " +
                     std::to_string(id));
  }

  // The bot's messages in the channel, oldest first.
  std::vector<boost::json::object> BotMessages(const std::string& channel = kGeneral) {
    std::vector<boost::json::object> mine;
    for (auto& message : discord_.World().ChannelMessages(channel)) {
      // Filtering by author keeps messages that others may have in the channel out of the counts.
      if (message.at("author").at("id").as_string() == discord_.World().BotUserId()) mine.push_back(message);
    }
    return mine;
  }

  // Claims every due task (any number) at the clock's now, by ID.
  std::map<std::int64_t, postgres::Task> ClaimAll(std::chrono::milliseconds lease = std::chrono::minutes(2),
                                                  const Clock& clock = Clock{}) {
    std::map<std::int64_t, postgres::Task> claimed;
    // The limit of 1000 lies far above what a test inserts, so one call takes all that is due. The
    // map iterates in ascending ID, which is insertion order here, whatever order the claim
    // returned.
    for (auto& task : getTasksToRun(*store_, clock, lease, 1000, failures_)) claimed[task.ID] = task;
    return claimed;
  }

  standin::StandIn discord_;
  halcy::testing::ScratchDatabase db_;
  // One log for all calls of a test, shared between threads where a test runs several schedulers.
  FailureLog failures_;
  std::unique_ptr<postgres::Pool> pool_;
  std::unique_ptr<postgres::TasksStore> store_;
  std::unique_ptr<postgres::RemindersStore> reminders_;
  std::unique_ptr<discord::Session> session_;
};

TEST_F(SchedulerTest, ClaimsRunningAtOnceTakeEachReminderOnce) {
  std::map<std::string, std::string> mention_of;  // content -> expected message text
  // Even numbers go to Bob and odd ones to Alice, six each, so both the coloured and the
  // colourless embed are covered.
  for (int i = 0; i < 12; ++i) {
    const std::string user = i % 2 ? kAlice : kBob;
    Insert("reminder " + std::to_string(i), user);
    mention_of["reminder " + std::to_string(i)] = "<@!" + user + ">";
  }
  // Four schedulers at once, each claiming small batches until nothing is
  // due: no task is claimed by two of them.
  std::mutex mutex;
  // A multiset keeps duplicates: were one of the twelve tasks claimed twice, it would hold 13
  // entries of 12 distinct IDs, and the size check below would fail.
  std::multiset<std::int64_t> claimed;
  {
    // No thread claims before all four have started; otherwise the first could empty the table
    // alone and no claims would overlap.
    std::latch start(4);
    std::vector<std::jthread> runs;
    for (int r = 0; r < 4; ++r) {
      runs.emplace_back([&] {
        start.arrive_and_wait();
        for (;;) {
          // With twelve tasks and batches of two, the four threads compete over several rounds. An
          // empty batch ends a thread, since tasks claimed by the others stay out of reach for the
          // two-minute lease.
          auto batch = getTasksToRun(*store_, Clock{}, std::chrono::minutes(2), 2, failures_);
          if (batch.empty()) return;
          for (const auto& task : batch) {
            {
              // Held for the insert alone, so that deliveries on different threads can still
              // overlap.
              std::lock_guard lock(mutex);
              claimed.insert(task.ID);
            }
            processTask(task, *session_, *store_, *reminders_, Clock{}, failures_);
          }
        }
      });
    }
  }
  // The vector of jthreads has gone out of scope by now, which joined all four, so claimed can be
  // read without the lock.
  EXPECT_EQ(claimed.size(), 12u);
  EXPECT_EQ(std::set<std::int64_t>(claimed.begin(), claimed.end()).size(), 12u);

  std::vector<std::string> delivered;
  for (const auto& message : BotMessages()) {
    ASSERT_EQ(message.at("embeds").as_array().size(), 1u);
    const auto& embed = message.at("embeds").as_array()[0].as_object();
    const std::string content(embed.at("description").as_string());
    delivered.push_back(content);
    SCOPED_TRACE(content);
    EXPECT_EQ(message.at("content").as_string(), mention_of[content]);
    EXPECT_EQ(embed.at("title").as_string(), "REMINDER");
    EXPECT_EQ(embed.at("footer").at("text").as_string(), "Created: ");
    // Alice's highest coloured role is Moderator; Bob's roles have no colour.
    EXPECT_EQ(embed.at("color").as_int64(), mention_of[content] == std::string("<@!") + kAlice + ">" ? 0x2ECC71 : 0);
    EXPECT_EQ(embed.at("timestamp").as_string(),
              db_.Query("SELECT to_char(creation_time, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM tasks WHERE content = '" +
                        content + "'"));
    // The nonce comes from the row's ID, so task 7 sends "task-7" on every attempt. Recognising a
    // repeated delivery depends on that.
    EXPECT_EQ(message.at("nonce").as_string(),
              "task-" + db_.Query("SELECT id FROM tasks WHERE content = '" + content + "'"));
  }
  std::vector<std::string> expected;
  for (const auto& [content, mention] : mention_of) expected.push_back(content);
  EXPECT_THAT(delivered, UnorderedElementsAreArray(expected));
  // DISTINCT folds the twelve rows into one entry only if they all agree; a single row left
  // claimed would add "false true" to the list.
  EXPECT_EQ(db_.Query("SELECT string_agg(DISTINCT completed || ' ' || processing, ',') FROM tasks"), "true false");
}

TEST_F(SchedulerTest, ImpossibleTasksAreCancelledWithTheirLine) {
  // Alice has to leave after SetUp, which waits for her colour to appear in the cache.
  ASSERT_TRUE(discord_.World().MemberLeave(kGuild, kAlice));
  struct Case {
    const char* name;
    postgres::Task task;
    std::string line;  // with %d for the task's ID
  };
  // Each Insert runs while the array is built, so all five rows exist before the claim below. The
  // odd channel name "two\nlines \x1b[31mred" must come out on a single line: the line break as a
  // space, the escape byte as the four visible characters \x1b.
  const Case cases[] = {
      {"channel deleted", Insert("a", kBob, kGoneChannel),
       std::string("Can't find channel with ID ") + kGoneChannel + ". Canceling task %d."},
      {"member left", Insert("b", kAlice),
       std::string("Can't find user with ID ") + kAlice + " in guild Sandbox. Canceling task %d."},
      {"channel in another guild", Insert("c", kBob, kOtherChannel),
       "The channel elsewhere is not in guild Sandbox. Canceling task %d."},
      {"a name that would break the line", Insert("e", kBob, kOddChannel),
       "The channel two lines \\x1b[31mred is not in guild Sandbox. Canceling task %d."},
      {"guild missing", Insert("d", kBob, kGeneral, kGoneGuild),
       std::string("Can't find guild with ID ") + kGoneGuild + ". Canceling task %d."},
  };
  auto claimed = ClaimAll();
  ASSERT_EQ(claimed.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(c.task.ID);
    ::testing::internal::CaptureStderr();
    // Tasks are processed one at a time, each inside its own capture, so the lines can be matched
    // to their case exactly.
    processTask(claimed.at(c.task.ID), *session_, *store_, *reminders_, Clock{}, failures_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string line = c.line;
    // The 2 is the length of "%d". Each case's line must contain it, because replace throws when
    // find returns npos.
    line.replace(line.find("%d"), 2, id);
    EXPECT_THAT(LogTexts(err), ElementsAre("Processing task " + id, line));
    // A cancelled task is completed but keeps processing set, which tells it apart from a
    // delivered one, "true false".
    EXPECT_EQ(State(c.task.ID), "true true");
  }
  EXPECT_THAT(BotMessages(), ElementsAre());
  EXPECT_THAT(BotMessages(kOtherChannel), ElementsAre());
}

TEST_F(SchedulerTest, AClaimStaysAloneUntilItsLeaseRunsOutAndOtherTypesSendNothing) {
  // Claimed a moment ago (its run may still be going): left alone. Claimed
  // long ago, or before claims had a time: its process is gone, so the
  // claim is taken again.
  const auto running = Insert("running", kBob, kGeneral, kGuild, "Reminder", "true");
  // The column holds UTC without a zone, so now() is converted first; a server in another time
  // zone would otherwise shift the age of the claim by hours.
  db_.Exec("UPDATE tasks SET claimed_at = now() AT TIME ZONE 'UTC' WHERE id = " + std::to_string(running.ID));
  const auto stale = Insert("stale", kBob, kGeneral, kGuild, "Reminder", "true");
  db_.Exec("UPDATE tasks SET claimed_at = now() AT TIME ZONE 'UTC' - interval '3 minutes' WHERE id = " +
           std::to_string(stale.ID));
  // Insert leaves claimed_at unset, so this row is marked as processing with no time to measure a
  // lease against.
  const auto untimed = Insert("untimed", kBob, kGeneral, kGuild, "Reminder", "true");
  const auto other = Insert("other", kBob, kGeneral, kGuild, "Other");
  auto claimed = ClaimAll();
  std::vector<std::int64_t> ids;
  for (const auto& [id, task] : claimed) ids.push_back(id);
  // The running task is missing: its claim is seconds old against a lease of two minutes, while
  // the stale one is three minutes old.
  EXPECT_THAT(ids, ElementsAre(stale.ID, untimed.ID, other.ID));
  // A shorter lease takes the recent claim as well.
  std::this_thread::sleep_for(20ms);
  // After the 20 ms pause all four claims are older than the 10 ms lease, the three taken just
  // above included, so every row is claimed again.
  EXPECT_EQ(ClaimAll(10ms).size(), 4u);

  ::testing::internal::CaptureStderr();
  processTask(claimed.at(other.ID), *session_, *store_, *reminders_, Clock{}, failures_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(LogTexts(err), ElementsAre("Processing task " + std::to_string(other.ID)));
  // A task of another type still counts as having run, so it is completed and does not come back,
  // though no message goes out.
  EXPECT_EQ(State(other.ID), "true false");
  EXPECT_THAT(BotMessages(), ElementsAre());
}

TEST_F(SchedulerTest, ADeliveryRepeatedAfterALostOutcomeReturnsTheFirstMessage) {
  const auto task = Insert("once");
  auto first = ClaimAll();
  ASSERT_EQ(first.size(), 1u);
  // The first run posts, then its process dies before writing the outcome.
  EXPECT_EQ(deliverTask(first.at(task.ID), *session_), TaskOutcome::Ran);
  // deliverTask only posts; the outcome is written by processTask. Calling it alone therefore
  // leaves the row just as a process that died after the post would.
  EXPECT_EQ(State(task.ID), "false true");
  EXPECT_TRUE(ClaimAll().empty());
  // Once the lease has run out another run takes it and delivers again.
  db_.Exec("UPDATE tasks SET claimed_at = claimed_at - interval '3 minutes'");
  // The claim was moved back three minutes, past the two-minute lease, so the same row is handed
  // out a second time.
  auto second = ClaimAll();
  ASSERT_EQ(second.size(), 1u);
  processTask(second.at(task.ID), *session_, *store_, *reminders_, Clock{}, failures_);
  EXPECT_EQ(State(task.ID), "true false");
  auto messages = BotMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("embeds").as_array()[0].at("description").as_string(), "once");
  // Both attempts sent the same nonce, with enforce_nonce.
  int sends = 0;
  // One stored message alone could also mean that the second run never posted. Counting the POST
  // requests shows that both did and that the repeated nonce led back to the first message.
  for (const auto& request : discord_.Rest().Requests()) {
    if (request.method != "POST" || request.route != "/channels/{channel_id}/messages") continue;
    ++sends;
    auto body = boost::json::parse(request.body).as_object();
    EXPECT_EQ(body.at("nonce").as_string(), "task-" + std::to_string(task.ID));
    EXPECT_EQ(body.at("enforce_nonce").as_bool(), true);
  }
  EXPECT_EQ(sends, 2);
}

TEST_F(SchedulerTest, ClaimsAndDeliveriesAreCountedByWhatTheyCameTo) {
  const auto first = Insert("first");
  // Already claimed, and moved back past the lease below, so it is counted as reclaimed where the
  // other three are counted as due.
  const auto again = Insert("again", kBob, kGeneral, kGuild, "Reminder", "true");
  db_.Exec("UPDATE tasks SET claimed_at = now() AT TIME ZONE 'UTC' - interval '3 minutes' WHERE id = " +
           std::to_string(again.ID));
  const auto gone = Insert("gone", kBob, kGoneChannel);
  const auto refused = Insert("refused");
  metrics::Metrics metrics;
  std::map<std::int64_t, postgres::Task> claimed;
  for (auto& task : getTasksToRun(*store_, Clock{}, std::chrono::minutes(2), 1000, failures_, {}, &metrics)) {
    claimed[task.ID] = task;
  }
  ASSERT_EQ(claimed.size(), 4u);
  EXPECT_FALSE(claimed.at(first.ID).Reclaimed);
  EXPECT_TRUE(claimed.at(again.ID).Reclaimed);

  // Holds a pointer to the local metrics object, which has to outlive the processTask calls using
  // it.
  const DeliveryCount count{.Metrics = &metrics, .Time = Clock{}};
  ::testing::internal::CaptureStderr();
  for (const auto& task : {first, again, gone})
    processTask(claimed.at(task.ID), *session_, *store_, *reminders_, Clock{}, failures_, {}, count);
  // Installed only after the first three tasks are done, so it hits just the post for "refused".
  // An answer of 403 counts as failed, whereas "gone" was cancelled without a post.
  discord_.Rest().faults().FailRoute("POST", "/channels/{channel_id}/messages", 403,
                                     boost::json::object{{"message", "Missing Permissions"}, {"code", 50013}});
  processTask(claimed.at(refused.ID), *session_, *store_, *reminders_, Clock{}, failures_, {}, count);
  static_cast<void>(::testing::internal::GetCapturedStderr());

  const std::string scrape = metrics.Scrape();
  struct Case {
    std::string series;
    double value;
  };
  // The sums have to agree: 4 claimed is 3 due plus 1 reclaimed, and also 2 delivered plus 1
  // cancelled plus 1 failed. Lag is observed for the two deliveries alone.
  for (const Case& c : std::vector<Case>{
           {R"(halcy_reminders_total{event="claimed"})", 4},
           {R"(halcy_reminders_total{event="due"})", 3},
           {R"(halcy_reminders_total{event="reclaimed"})", 1},
           {R"(halcy_reminders_total{event="delivered"})", 2},
           {R"(halcy_reminders_total{event="cancelled"})", 1},
           {R"(halcy_reminders_total{event="failed"})", 1},
           // Due in 2020: both deliveries years late.
           {"halcy_reminder_delivery_lag_seconds_count", 2},
           {R"(halcy_reminder_delivery_lag_seconds_bucket{le="3600"})", 0},
           {R"(halcy_reminder_delivery_lag_seconds_bucket{le="+Inf"})", 2},
       }) {
    EXPECT_EQ(halcy::testing::Sample(scrape, c.series), c.value) << c.series;
  }
}

TEST_F(SchedulerTest, LoopHoldsNoMoreClaimsThanItsDeliveriesAndDeliversThemAll) {
  // Each post takes a while to be answered: claims pile up if anything does.
  discord_.Rest().faults().Delay("POST", "/channels/{channel_id}/messages", 50ms);
  // At three deliveries at a time and 50 ms each, 24 tasks need at least eight rounds, about 400
  // ms, which leaves the polling below many chances to see the claims held.
  constexpr int kCount = 24;
  for (int i = 0; i < kCount; ++i) Insert("flood " + std::to_string(i));
  int most_held = 0;
  {
    // Leaving the block requests a stop through the token and joins, so ProcessTasks has ended
    // before the messages are counted. The same happens when the ASSERT inside returns early.
    std::jthread loop([&](std::stop_token stop) {
      ProcessTasks(*session_, *store_, *reminders_, Clock{}, SchedulerSettings{.Interval = 20ms, .Deliveries = 3},
                   stop);
    });
    for (auto deadline = std::chrono::steady_clock::now() + 30s;;) {
      // Counts rows claimed but not yet completed and keeps the highest number seen. The sample
      // comes before the check for the end, so each pass contributes one.
      most_held =
          std::max(most_held, std::stoi(db_.Query("SELECT count(*) FROM tasks WHERE NOT completed AND processing")));
      if (db_.Query("SELECT count(*) FROM tasks WHERE completed") == std::to_string(kCount)) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never delivered them all";
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_LE(most_held, 3);
  // Without this lower bound the upper one would also pass if polling had never caught a claim.
  EXPECT_GE(most_held, 1);
  std::set<std::string> delivered;
  for (const auto& message : BotMessages()) {
    delivered.insert(std::string(message.at("embeds").as_array()[0].at("description").as_string()));
  }
  // The set counts distinct texts and the next line all messages; both being 24 means that none is
  // missing and none was posted twice.
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(BotMessages().size(), static_cast<std::size_t>(kCount));
}

TEST_F(SchedulerTest, LoopDeliversWhatFallsDueOnItsClock) {
  // Due an hour from now by the system clock; the scheduler's clock runs two
  // hours ahead.
  const std::string trigger = postgres::Param::FormatTimestamp(std::chrono::system_clock::now() + 1h);
  db_.Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES ('Reminder', "
      "'later', '" +
      std::string(kGuild) + "', '" + kGeneral + "', '" + kBob + "', '" + trigger + "')");
  // The scheduler reads now plus two hours, so a trigger at now plus one hour is an hour overdue
  // to it. A claim that used the system or database clock would find nothing, and the loop below
  // would run into its deadline.
  const Clock ahead{.Offset = 2h};
  {
    std::jthread loop([&](std::stop_token stop) {
      ProcessTasks(*session_, *store_, *reminders_, ahead, SchedulerSettings{.Interval = 20ms}, stop);
    });
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         db_.Query("SELECT completed::text FROM tasks") != "true";) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never delivered";
      std::this_thread::sleep_for(10ms);
    }
  }
  auto messages = BotMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("embeds").as_array()[0].at("description").as_string(), "later");
}

// The outcome of a delivery is written also when the database was away at
// the moment: on a server of the test's own, stopped and started again.
TEST(SchedulerOutcome, IsWrittenOnceTheDatabaseIsBack) {
  // This test stops its database server, which would break other tests on a shared one, so it runs
  // outside the fixture and sets up its own pool and schema.
  halcy::testing::PrivateServer server;
  auto pool = *postgres::Pool::Open(server.Conninfo());
  ::testing::internal::CaptureStdout();
  postgres::InitializeDatabase(*pool);
  static_cast<void>(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(pool->Exec("INSERT INTO guilds (id) VALUES ('g1')"));
  ASSERT_TRUE(
      pool->Exec("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, processing) "
                 "VALUES ('Reminder', 'x', 'g1', 'c1', 'u1', '2020-01-01', true)"));
  const postgres::TasksStore store(*pool);
  const postgres::RemindersStore reminders(*pool);
  FailureLog failures;
  // Stopped before the writer starts, so its first attempt is bound to fail.
  server.Stop();
  ::testing::internal::CaptureStderr();
  // Written by the writer thread and read only after join, so it needs no atomic.
  bool written = false;
  {
    std::jthread writer([&](std::stop_token stop) {
      // The task with ID 1 is the row inserted above, the first in a fresh database. Only ID and
      // Type are filled in, as nothing is delivered here.
      written = recordOutcome(store, reminders, Clock{}, postgres::Task{.ID = 1, .Type = postgres::TaskType::Reminder},
                              TaskOutcome::Ran, failures, stop);
    });
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !failures.Failing("Writing the outcome of a delivered task");) {
      // The server comes back only once a failure has been noted; restarted sooner, the first
      // write might succeed and no retry would be tested.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(10ms);
    }
    server.Start();
    // Joined explicitly because the jthread's destructor would request a stop first, which could
    // end the retries before the outcome is stored.
    writer.join();  // it ends once the outcome is written
  }
  const auto lines = LogTexts(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(written);
  auto state = pool->QueryRow("SELECT completed || ' ' || processing FROM tasks");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->String(0), "true false");
  // One line when it began and one when it ended, whatever the retries.
  ASSERT_EQ(lines.size(), 2u);
  // The text after the colon is the database's own error, and the number of failures in the other
  // line depends on timing, so both are matched by pattern.
  EXPECT_THAT(lines[0], ::testing::StartsWith("Writing the outcome of a delivered task failed: "));
  EXPECT_THAT(lines[1],
              ::testing::MatchesRegex("Writing the outcome of a delivered task works again, after [0-9]+ failures"));
}

TEST_F(SchedulerTest, ARepeatingReminderIsStoredAgainAtItsNextOccurrenceOnTheMembersClock) {
  // Bob lives in New York; his daily 9:00 reminder fell due the Saturday
  // before the spring change (14:00 UTC) and is delivered late.
  ASSERT_TRUE(reminders_->SetMemberZone(discord::Snowflake::Parse(kBob).value(), "America/New_York"));
  const postgres::Task inserted = Insert("stretch");
  // Replaces the 2020 trigger from Insert, as the next occurrence is worked out from this time.
  db_.Exec("UPDATE tasks SET trigger_time = '2027-03-13 14:00:00' WHERE id = " + std::to_string(inserted.ID));
  db_.Exec("INSERT INTO task_repeats (task_id, every_count, every_unit) VALUES (" + std::to_string(inserted.ID) +
           ", 1, 'day')");
  // The scheduler's clock stands on the Saturday evening: the next
  // occurrence is Sunday's, the first day of summer time.
  const auto at = [](std::chrono::sys_days day) {
    // The offset is the distance from the real now to 20:00 UTC on the given day, so the clock
    // starts there and runs on at normal speed.
    return Clock{.Offset = day + 20h - std::chrono::system_clock::now()};
  };
  const Clock saturday = at(std::chrono::year(2027) / 3 / 13);
  auto claimed = ClaimAll(std::chrono::minutes(2), saturday);
  ASSERT_EQ(claimed.size(), 1u);
  processTask(claimed.at(inserted.ID), *session_, *store_, *reminders_, saturday, failures_);
  ASSERT_EQ(BotMessages().size(), 1u);
  EXPECT_EQ(State(inserted.ID), "true false");
  // The next occurrence is a new waiting task holding the repetition: 9:00
  // in New York on Sunday, 13:00 UTC.
  const std::string next = db_.Query("SELECT max(id)::text FROM tasks");
  // Had nothing been stored, max(id) would still be the delivered task, and the checks below would
  // look at the wrong row.
  ASSERT_NE(next, std::to_string(inserted.ID));
  EXPECT_EQ(State(std::stoll(next)), "false false");
  // Saturday's 9:00 was 14:00 UTC at five hours behind; on Sunday New York is four hours behind,
  // so 9:00 is 13:00 UTC. The step is 23 hours, and adding a plain 24 would give 14:00.
  EXPECT_EQ(
      db_.Query("SELECT to_char(trigger_time, 'YYYY-MM-DD HH24:MI') || ' ' || content FROM tasks WHERE id = " + next),
      "2027-03-14 13:00 stretch");
  // The repetition now belongs to the new task and no longer to the delivered one.
  EXPECT_EQ(db_.Query("SELECT task_id::text FROM task_repeats"), next);
  // Across a restart the chain goes on from the database alone. A second
  // run finishing the same claim (its lease ran out while the first was
  // still at it) returns the first one's message and stores nothing more.
  const Clock sunday = at(std::chrono::year(2027) / 3 / 14);
  auto again = ClaimAll(std::chrono::minutes(2), sunday);
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(std::to_string(again.begin()->first), next);
  // A copy of the claimed record, since both runs below must work from the same claim.
  const postgres::Task second = again.begin()->second;
  processTask(second, *session_, *store_, *reminders_, sunday, failures_);
  processTask(second, *session_, *store_, *reminders_, sunday, failures_);
  EXPECT_EQ(BotMessages().size(), 2u);
  // The one open task is Monday's. A second run that stored an occurrence of its own would make it
  // two.
  EXPECT_EQ(db_.Query("SELECT count(*) FROM tasks WHERE completed IS false"), "1");
  EXPECT_EQ(db_.Query("SELECT count(*) FROM task_repeats"), "1");
  // Both days are in summer time, so this step is a full 24 hours and the UTC time stays at 13:00.
  EXPECT_EQ(db_.Query("SELECT to_char(trigger_time, 'YYYY-MM-DD HH24:MI') FROM tasks WHERE completed IS false"),
            "2027-03-15 13:00");
}

TEST_F(SchedulerTest, ACancelledRepeatingReminderEndsItsChain) {
  // Bob left: his repeating reminder cannot be delivered, and nothing takes
  // its place.
  ASSERT_TRUE(discord_.World().MemberLeave(kGuild, kBob));
  const postgres::Task inserted = Insert("water the plants");
  db_.Exec("INSERT INTO task_repeats (task_id, every_count, every_unit) VALUES (" + std::to_string(inserted.ID) +
           ", 1, 'week')");
  auto claimed = ClaimAll();
  ASSERT_EQ(claimed.size(), 1u);
  ::testing::internal::CaptureStderr();
  processTask(claimed.at(inserted.ID), *session_, *store_, *reminders_, Clock{}, failures_);
  static_cast<void>(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(State(inserted.ID), "true true");
  // Still only the cancelled row, so no next occurrence was stored despite the weekly repetition.
  EXPECT_EQ(db_.Query("SELECT count(*) FROM tasks"), "1");
}

}  // namespace
}  // namespace halcy::events
