// The bot's metrics endpoint end to end: a real bot against the stand-in,
// scraped by the run's private Prometheus, whose HTTP API must then show
// the commands, a 429, a dropped gateway connection and a delivered
// reminder; a scrape that promtool accepts; and /readyz following the
// gateway through a drop and the resume after it.
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/bot_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/http_get.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;
namespace json = boost::json;

std::string ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

class MetricsTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    const char* servers = std::getenv("HALCY_TEST_SERVERS");
    ASSERT_NE(servers, nullptr) << "HALCY_TEST_SERVERS is not set (run the tests through ctest)";
    const std::filesystem::path state = std::filesystem::path(servers) / "test-prometheus";
    prometheus_ = "127.0.0.1:" + ReadLine(state / "port");
    targets_ = ReadLine(state / "targets");
    ASSERT_FALSE(targets_.empty()) << "the run's Prometheus is not running";

    StartBot({{"HALCY_METRICS_ADDR", "127.0.0.1:0"}});
    ProvisionGuild();
    const std::regex serving(R"(^Serving metrics on http://([0-9.]+:[0-9]+)/metrics$)");
    for (const auto& line : bot_->Stdout()) {
      if (std::smatch m; std::regex_match(line, m, serving)) endpoint_ = m[1];
    }
    ASSERT_FALSE(endpoint_.empty()) << "the bot named no metrics address";

    // Prometheus scrapes this bot, its series labelled with the test's name.
    test_ =
        "metrics-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    target_file_ = std::filesystem::path(targets_) / (test_ + ".json");
    const std::string temporary = target_file_.string() + ".tmp";
    std::ofstream(temporary) << json::serialize(json::array{
        json::object{{"targets", json::array{json::string(endpoint_)}}, {"labels", json::object{{"test", test_}}}}});
    std::filesystem::rename(temporary, target_file_);
  }

  void TearDown() override {
    if (!target_file_.empty()) std::filesystem::remove(target_file_);
    BotFixture::TearDown();
  }

  // The value of an instant query on this test's series (the selector gets
  // the test's label), summed over what it matches; none when it matches
  // nothing.
  std::optional<double> Query(const std::string& name, const std::string& labels = "") const {
    const std::string selector = name + "{test=\"" + test_ + "\"" + (labels.empty() ? "" : "," + labels) + "}";
    auto answer = HttpFetch(prometheus_, "/api/v1/query?query=" + QueryEscape("sum(" + selector + ")"));
    if (answer.status != 200) return std::nullopt;
    boost::system::error_code ec;
    auto parsed = json::parse(answer.body, ec);
    if (ec || !parsed.is_object()) return std::nullopt;
    const auto* data = parsed.as_object().if_contains("data");
    if (!data || !data->is_object()) return std::nullopt;
    const auto& result = data->as_object().at("result").as_array();
    if (result.empty()) return std::nullopt;
    return std::stod(std::string(result[0].as_object().at("value").as_array()[1].as_string()));
  }

  // Waits until Prometheus has scraped the series at `expected` or more;
  // the last value seen.
  std::optional<double> WaitForAtLeast(const std::string& name, const std::string& labels, double expected) const {
    std::optional<double> seen;
    Eventually(
        [&] {
          seen = Query(name, labels);
          return seen && *seen >= expected;
        },
        20s, 50ms);
    return seen;
  }

  HttpAnswer Readiness() const { return HttpFetch(endpoint_, "/readyz"); }

  std::string prometheus_, targets_, endpoint_, test_;
  std::filesystem::path target_file_;
};

TEST_F(MetricsTest, PrometheusSeesCommandsA429ADroppedConnectionAndAReminder) {
  // Three commands, the first reply of one of them answered 429 first.
  discord_->Rest().faults().FailRoute(
      "POST", "/channels/{channel_id}/messages", 429,
      json::object{{"message", "You are being rate limited."}, {"retry_after", 0.05}, {"global", false}, {"code", 0}},
      1, {{"X-RateLimit-Scope", "user"}});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Ask(kBob, "Hy.ping").empty());
  // A command the checks refuse: Bob may not kick.
  Ask(kBob, "Hy.kick <@" + std::string(kTester) + ">");
  // The gateway connection dropped: the bot resumes.
  discord_->Gateway().DropConnections();
  ASSERT_TRUE(discord_->Gateway().WaitForLiveSessions(1, 10s));
  // A reminder long due, and one whose claim a process that went away left
  // behind long ago.
  db_->Exec(std::string("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES "
                        "('Reminder', 'stretch', '") +
            kGuild + "', '" + kGeneral + "', '" + kBob + "', '2020-01-01 00:00:00')");
  db_->Exec(std::string("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, processing, "
                        "claimed_at) VALUES ('Reminder', 'left behind', '") +
            kGuild + "', '" + kGeneral + "', '" + kBob + "', '2020-01-01 00:00:00', true, '2020-01-01 00:00:00')");

  struct Case {
    std::string name, labels;
    double at_least;
  };
  const std::vector<Case> cases = {
      {"up", "", 1},
      {"halcy_build_info", "", 1},
      {"halcy_commands_total", R"(command="ping",invocation="prefix",outcome="ok")", 3},
      {"halcy_commands_total", R"(command="kick",invocation="prefix",outcome="refused")", 1},
      {"halcy_command_duration_seconds_count", R"(command="ping",invocation="prefix")", 3},
      {"halcy_rest_rate_limited_total", R"(scope="user")", 1},
      {"halcy_rest_requests_total", R"(route="POST /channels/{channel_id}/messages",status_class="4xx")", 1},
      {"halcy_rest_requests_total", R"(route="POST /channels/{channel_id}/messages",status_class="2xx")", 5},
      {"halcy_rest_bucket_wait_seconds_count", "", 5},
      {"halcy_gateway_events_total", R"(shard="0",type="MESSAGE_CREATE")", 4},
      {"halcy_gateway_events_total", R"(shard="0",type="READY")", 1},
      {"halcy_gateway_reconnects_total", R"(shard="0",reason="connection_lost")", 1},
      {"halcy_gateway_resumes_total", R"(shard="0",reason="connection_lost")", 1},
      {"halcy_gateway_shard_state", R"(shard="0",state="resumed")", 1},
      {"halcy_reminders_total", R"(event="claimed")", 2},
      {"halcy_reminders_total", R"(event="due")", 1},
      {"halcy_reminders_total", R"(event="reclaimed")", 1},
      {"halcy_reminders_total", R"(event="delivered")", 2},
      {"halcy_reminder_delivery_lag_seconds_count", "", 2},
      {"halcy_db_pool_connections", R"(state="idle")", 1},
      {"halcy_db_listener_up", "", 1},
      {"halcy_prefix_cache_misses_total", "", 1},
      {"halcy_prefix_cache_hits_total", "", 1},
      {"process_start_time_seconds", "", 1},
      {"process_resident_memory_bytes", "", 1e6},
  };
  for (const Case& c : cases) {
    auto seen = WaitForAtLeast(c.name, c.labels, c.at_least);
    EXPECT_TRUE(seen && *seen >= c.at_least)
        << c.name << "{" << c.labels << "}: " << (seen ? std::to_string(*seen) : std::string("no series"));
  }
  // Exact where the test decides the count.
  EXPECT_EQ(Query("halcy_rest_rate_limited_total", R"(scope="user")"), 1);
  EXPECT_EQ(Query("halcy_commands_total", R"(command="ping",outcome="error")"), 0);
  // Both reminders years late.
  EXPECT_EQ(Query("halcy_reminder_delivery_lag_seconds_bucket", R"(le="3600")"), 0);
  EXPECT_EQ(Query("halcy_reminder_delivery_lag_seconds_bucket", R"(le="+Inf")"), 2);
  EXPECT_EQ(Query("halcy_reminders_total", R"(event=~"cancelled|failed")"), 0);
}

TEST_F(MetricsTest, AScrapePassesPromtool) {
  EXPECT_FALSE(Ask(kBob, "Hy.ping").empty());
  const auto scrape = HttpFetch(endpoint_, "/metrics");
  ASSERT_EQ(scrape.status, 200);
  const auto file = std::filesystem::path(targets_).parent_path() / (test_ + ".scrape");
  std::ofstream(file) << scrape.body;
  const std::string report = file.string() + ".out";
  const int status = std::system(("promtool check metrics < " + file.string() + " > " + report + " 2>&1").c_str());
  std::ifstream in(report);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  std::filesystem::remove(report);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");
}

TEST_F(MetricsTest, ReadinessFollowsTheGateway) {
  EXPECT_EQ(HttpFetch(endpoint_, "/healthz").status, 200);
  ASSERT_TRUE(Eventually([&] { return Readiness().status == 200; }, 20s));
  EXPECT_EQ(Readiness().body, "ready\n");

  // The gateway drops the connection and refuses new ones: not ready, with
  // the reason; healthy all the same.
  discord_->Gateway().RefuseConnections(true);
  discord_->Gateway().DropConnections();
  ASSERT_TRUE(Eventually([&] { return Readiness().status == 503; }, 20s));
  EXPECT_EQ(Readiness().body, "gateway shard 0 not ready\n");
  EXPECT_EQ(HttpFetch(endpoint_, "/healthz").status, 200);

  // Let in again: the session resumes and the bot is ready.
  discord_->Gateway().RefuseConnections(false);
  ASSERT_TRUE(discord_->Gateway().WaitForLiveSessions(1, 30s));
  ASSERT_TRUE(Eventually([&] { return Readiness().status == 200; }, 30s));
  const auto resumes = WaitForAtLeast("halcy_gateway_resumes_total", R"(shard="0")", 1);
  EXPECT_TRUE(resumes && *resumes >= 1);
}

}  // namespace
}  // namespace halcy::testing
