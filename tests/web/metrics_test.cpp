// The series as a scrape shows them: commands counted by outcome, labels
// kept bounded, statements named by their store operation, and a scrape of
// every family that Prometheus's own promtool accepts.
#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include <prometheus/text_serializer.h>

#include "metrics/series_text.hpp"
#include "tests/support/scrape_sample.hpp"

namespace halcy::metrics {
namespace {

using namespace std::chrono_literals;

using halcy::testing::Sample;

// Counts the lines that begin with the prefix. The line break in front keeps out HELP and TYPE
// lines, which begin with #, and the first line of the scrape is not counted either. Moving one
// place on after each find keeps the loop from finding the same line forever.
std::size_t Count(const std::string& scrape, const std::string& prefix) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = scrape.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(MetricsTest, CommandsAreCountedByOutcomeWhenTheirLastContextGoes) {
  Metrics metrics;
  metrics.KnowCommands(std::vector<std::string>{"ping", "tag"});
  // Lies two seconds back so that the duration falls into a known bucket without the test having
  // to sleep. Up to 2.5 s it stays in that bucket, which leaves half a second for a slow machine.
  const auto start = std::chrono::steady_clock::now() - 2s;
  {
    auto record = metrics.StartCommand("ping", Invocation::Prefix, start);
    record->Replied();
    auto copy = record;  // an error record's copy, say
    // One copy is still alive, so the scrape below must read 0. The command is counted only when
    // the block ends and the copy goes too.
    record.reset();
    EXPECT_EQ(Sample(metrics.Scrape(), R"(halcy_commands_total{command="ping",invocation="prefix",outcome="ok"})"), 0);
  }
  // The handle is a temporary: it goes at the end of this statement, and the command is counted as
  // an error right here.
  metrics.StartCommand("ping", Invocation::Slash, start)->Failed();
  {
    auto refused = metrics.StartCommand("tag", Invocation::Prefix, start);
    refused->Failed();  // a refusal reports its error too: it counts as refused
    refused->Refused();
  }
  // Nothing is called on the handle, and the word is not among those given to KnowCommands. It
  // still counts, with the outcome ok.
  metrics.StartCommand("unknown-word", Invocation::Prefix, start);

  const std::string scrape = metrics.Scrape();
  struct Case {
    std::string series;
    double value;
  };
  for (const Case& c : std::vector<Case>{
           {R"(halcy_commands_total{command="ping",invocation="prefix",outcome="ok"})", 1},
           {R"(halcy_commands_total{command="ping",invocation="prefix",outcome="error"})", 0},
           {R"(halcy_commands_total{command="ping",invocation="slash",outcome="error"})", 1},
           {R"(halcy_commands_total{command="tag",invocation="prefix",outcome="refused"})", 1},
           {R"(halcy_commands_total{command="tag",invocation="prefix",outcome="error"})", 0},
           {R"(halcy_commands_total{command="unknown-word",invocation="prefix",outcome="ok"})", 1},
           {R"(halcy_command_duration_seconds_count{command="ping",invocation="prefix"})", 1},
           // Two seconds before the reply: past the 1 s bucket, within 2.5 s.
           {R"(halcy_command_duration_seconds_bucket{command="ping",invocation="prefix",le="1"})", 0},
           {R"(halcy_command_duration_seconds_bucket{command="ping",invocation="prefix",le="2.5"})", 1},
       }) {
    EXPECT_EQ(Sample(scrape, c.series), c.value) << c.series;
  }
}

// Event types, routes and scopes come from outside, and each new label value would otherwise make
// a series that stays. Past a bound, further values are counted under a shared one, so a thousand
// names may not make a thousand series.
TEST(MetricsTest, LabelsFromOutsideStayBounded) {
  Metrics metrics;
  for (int i = 0; i < 1000; ++i) metrics.GatewayEvent(0, "EVENT_" + std::to_string(i));
  for (int i = 0; i < 1000; ++i) metrics.RestAnswered("GET /made/up/" + std::to_string(i), 200);
  for (int i = 0; i < 1000; ++i) metrics.RateLimited("scope" + std::to_string(i));
  const std::string scrape = metrics.Scrape();
  EXPECT_LE(Count(scrape, "halcy_gateway_events_total{"), 97u);
  // Each name came once. If at most 97 series exist and one of them is "other", at least 1000 - 96
  // = 904 events must have landed there.
  EXPECT_GT(Sample(scrape, R"(halcy_gateway_events_total{shard="0",type="other"})"), 800);
  // A route can have a series for each status class, so its bound is multiplied: 97 * 6 = 582.
  EXPECT_LE(Count(scrape, "halcy_rest_requests_total{"), 97u * 6);
  EXPECT_LE(Count(scrape, "halcy_rest_rate_limited_total{"), 17u);
}

// Lookups take no lock: threads that bring the same values at once, past
// the bound too, each get one series per value, every count kept.
TEST(MetricsTest, SeriesMadeWhileOtherThreadsRecordCountEveryEvent) {
  Metrics metrics;
  constexpr int kThreads = 8;
  constexpr int kTypes = 120;  // past a shard's bound of event types
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&metrics, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kTypes; ++i) {
          // Each thread starts 7 types further on, so the threads meet new values in different
          // orders. The remainder still takes each type exactly once a round: thread 3 starts at
          // 21 and reaches 0 at i = 99.
          const int type = (i + t * 7) % kTypes;
          // Even threads use shard 0 and odd ones shard 1, so four threads compete on each shard.
          metrics.GatewayEvent(t % 2, "EVENT_" + std::to_string(type));
          // Only ten routes, few enough to keep a series each, so their counts can be checked one
          // by one below.
          metrics.RestAnswered("GET /r/" + std::to_string(type % 10), 200);
        }
      }
    });
  }
  // All threads must be done before the scrape, or the totals would be short.
  for (auto& thread : threads) thread.join();
  const std::string scrape = metrics.Scrape();
  double events = 0;
  // Group 1 is the sample's value, which may be written with an exponent. The sum takes in the
  // "other" series, so events past the bound are part of it.
  const std::regex sample(R"(\nhalcy_gateway_events_total\{[^}]*\} ([0-9.e+]+))");
  for (std::sregex_iterator it(scrape.begin(), scrape.end(), sample), end; it != end; ++it) {
    events += std::stod((*it)[1]);
  }
  // 8 * 50 * 120 = 48000. Whole numbers of this size are exact in a double, so plain equality will
  // do.
  EXPECT_EQ(events, double(kThreads) * kRounds * kTypes);
  EXPECT_LE(Count(scrape, "halcy_gateway_events_total{"), 2u * 97);
  EXPECT_GT(Sample(scrape, R"(halcy_gateway_events_total{shard="1",type="other"})"), 0);
  // Each route gets 12 of the 120 types in a round: 8 * 50 * 12 = 4800 requests.
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(
        Sample(scrape, "halcy_rest_requests_total{route=\"GET /r/" + std::to_string(r) + "\",status_class=\"2xx\"}"),
        double(kThreads) * kRounds * kTypes / 10)
        << r;
  }
}

// The kept texts of series that did not move make the same exposition as
// the serializer writing everything: through counters, gauges, histograms
// and untyped series that change, stay, come and go, families that come
// and go, labels with characters to escape, and values without a decimal.
TEST(MetricsTest, KeptSeriesTextsMakeTheSerializersOwnExposition) {
  using prometheus::ClientMetric;
  using prometheus::MetricFamily;
  using prometheus::MetricType;
  // Seeded with a constant, so every run goes through the same rounds.
  std::mt19937 random(7);
  // Makes one family for one round. The number f fixes its name, help and type, so a family that
  // comes back is recognisably the same, while the random draws decide which series it has and
  // which values moved. Eight families over four types give each type twice.
  auto family = [&](int f, int round) {
    const MetricType types[] = {MetricType::Counter, MetricType::Gauge, MetricType::Histogram, MetricType::Untyped};
    MetricFamily made{.name = "family_" + std::to_string(f),
                      .help = f == 1 ? "A help with \\ and\na new line." : "Help " + std::to_string(f) + ".",
                      .type = types[f % 4],
                      .metric = {}};
    // A series now and then missing: the others move up a place.
    for (int m = 0; m < 6; ++m) {
      // A text kept by position alone would be wrong after this, since the next series now stands
      // in the missing one's place.
      if (random() % 6 == 0) continue;
      ClientMetric metric;
      // The series with m == 2 carries a quote, a backslash and a line break, which the exposition
      // has to escape.
      metric.label = {{"command", "c" + std::to_string(m)}, {"text", m == 2 ? "quote \" and \\ and \n" : "plain"}};
      // Most series stay from round to round; some move, each field by itself.
      auto next = [&](double base) { return random() % 3 == 0 ? round * 1.5 + base : base * 1e-3; };
      // One draw in three moves with the round, the others give the same small number each time.
      // For f = 2 in round 4 that is 4 * 1.5 + 2 = 8 or 0.002, a value without decimals and one
      // with.
      const double value = next(f);  // the same for every series of the family, but for their labels
      // Only the type's own fields, as a collector fills them.
      switch (made.type) {
        case MetricType::Counter:
          metric.counter.value = value;
          break;
        case MetricType::Gauge:
          metric.gauge.value = -value;
          break;
        case MetricType::Untyped:
          // Scaled up so that very large numbers are written too.
          metric.untyped.value = value * 1e12;
          break;
        default:
          metric.histogram.sample_count = static_cast<std::uint64_t>(value * 10);
          metric.histogram.sample_sum = value;
          // Each bucket draws for itself, so one bucket can change while its neighbours stay. The
          // counts need not rise with the bounds, as only the written text is compared.
          for (double bound : {0.005, 0.5, 10.0, std::numeric_limits<double>::infinity()}) {
            metric.histogram.bucket.push_back(
                {.cumulative_count = static_cast<std::uint64_t>(next(f) * 100), .upper_bound = bound});
          }
      }
      made.metric.push_back(std::move(metric));
    }
    return made;
  };
  // Lives through all the rounds, because the texts it keeps from one round to the next are what
  // is being tested. A new one each round would have nothing to reuse.
  SeriesText kept;
  for (int round = 0; round < 40; ++round) {
    std::vector<MetricFamily> families;
    for (int f = 0; f < 8; ++f) {
      // A family is left out in about one round of five, so kept texts must also survive its
      // absence and return.
      if (random() % 5 != 0) families.push_back(family(f, round));
    }
    // A new serializer writes everything from scratch and so gives the text to match, byte for
    // byte.
    const std::string whole = prometheus::TextSerializer().Serialize(families);
    EXPECT_EQ(kept.Serialize(families), whole) << "round " << round;
  }
}

TEST(MetricsTest, GatewaySeriesFollowTheShard) {
  Metrics metrics;
  metrics.SetShardState(3, ShardState::Ready);
  metrics.Reconnecting(3, "heartbeat_timeout");
  metrics.Resumed(3);
  metrics.HeartbeatAcknowledged(3, 40ms);
  metrics.GatewayEvent(3, "MESSAGE_CREATE");
  metrics.GatewayEvent(3, "MESSAGE_CREATE");
  const std::string scrape = metrics.Scrape();
  for (const auto& [series, value] : std::vector<std::pair<std::string, double>>{
           {R"(halcy_gateway_shard_state{shard="3",state="resumed"})", 1},
           {R"(halcy_gateway_shard_state{shard="3",state="ready"})", 0},
           {R"(halcy_gateway_shard_state{shard="3",state="disconnected"})", 0},
           {R"(halcy_gateway_reconnects_total{reason="heartbeat_timeout",shard="3"})", 1},
           {R"(halcy_gateway_resumes_total{reason="heartbeat_timeout",shard="3"})", 1},
           {R"(halcy_gateway_heartbeat_rtt_seconds_bucket{shard="3",le="0.05"})", 1},
           {R"(halcy_gateway_heartbeat_rtt_seconds_bucket{shard="3",le="0.025"})", 0},
           {R"(halcy_gateway_events_total{shard="3",type="MESSAGE_CREATE"})", 2},
       }) {
    EXPECT_EQ(Sample(scrape, series), value) << series;
  }
}

// The verb is put in lower case and followed by the first table named after FROM, INTO or UPDATE,
// without its alias or the tables after it. A statement with no table gives the verb alone. WITH
// also stops at the verb, although tables follow, and blank text gives "other".
TEST(MetricsTest, StatementsAreNamedByVerbAndTable) {
  struct Case {
    std::string sql, operation;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT prefix FROM prefixes p, x_guilds_prefixes xgp WHERE xgp.guild_id = $1", "select prefixes"},
           {"select content from tags where guild_id = $1 and tag = $2", "select tags"},
           {"INSERT INTO tasks (type, content) VALUES ($1, $2)", "insert tasks"},
           {"  UPDATE tasks SET completed = true WHERE id = $1", "update tasks"},
           {"DELETE FROM x_guilds_roles WHERE role_id = $1", "delete x_guilds_roles"},
           {"SELECT 1", "select"},
           {"SELECT count(*) FROM public.guilds", "select public.guilds"},
           {"LISTEN halcy_prefixes", "listen"},
           {"WITH due AS (SELECT id FROM tasks) UPDATE tasks SET processing = true", "with"},
           {"", "other"},
           {"   ", "other"},
       }) {
    EXPECT_EQ(StatementOperation(c.sql), c.operation) << c.sql;
  }
  // The class is the first two characters of a five-character code. A code that is too short, too
  // long or begins with letters becomes "unknown", so odd input adds no labels of its own.
  for (const auto& [code, cls] : std::vector<std::pair<std::string, std::string>>{{"23505", "23"},
                                                                                  {"08006", "08"},
                                                                                  {"57P01", "57"},
                                                                                  {"", "unknown"},
                                                                                  {"2350", "unknown"},
                                                                                  {"23505x", "unknown"},
                                                                                  {"ab123", "unknown"}}) {
    EXPECT_EQ(SqlstateClass(code), cls) << code;
  }
}

// Readiness rests on this time, so it must move only when the server really spoke. Class 08 is a
// connection failure and leaves it unset, while 23505 is a constraint violation that the server
// itself reported.
TEST(MetricsTest, TheDatabaseAnswersUnlessTheConnectionFailed) {
  Metrics metrics;
  EXPECT_FALSE(metrics.DatabaseLastAnswer());
  metrics.StatementDone("SELECT 1", 1ms, "08006");
  EXPECT_FALSE(metrics.DatabaseLastAnswer());
  metrics.StatementDone("SELECT 1", 1ms, "23505");  // an answer, if a refusal
  ASSERT_TRUE(metrics.DatabaseLastAnswer());
  const std::string scrape = metrics.Scrape();
  EXPECT_EQ(Sample(scrape, R"(halcy_db_errors_total{sqlstate_class="08"})"), 1);
  EXPECT_EQ(Sample(scrape, R"(halcy_db_errors_total{sqlstate_class="23"})"), 1);
  // Both statements are timed, the one whose connection failed included.
  EXPECT_EQ(Sample(scrape, R"(halcy_db_statement_duration_seconds_count{operation="select"})"), 2);
}

// The callbacks are called at scrape time, so depth going from 3 to 7 shows in the next scrape
// with no call to metrics in between. The gauge holds depth by reference, so depth must outlive
// the last scrape.
TEST(MetricsTest, PulledSeriesAreReadAtEachScrape) {
  Metrics metrics;
  double depth = 3;
  metrics.AddPulledGauge("halcy_queue_depth", "Records waiting in a queue.", {{"queue", "errors"}},
                         [&depth] { return depth; });
  metrics.AddPulledCounter("halcy_prefix_cache_hits_total", "Prefix lookups answered from memory.", {},
                           [] { return 42.0; });
  EXPECT_EQ(Sample(metrics.Scrape(), R"(halcy_queue_depth{queue="errors"})"), 3);
  depth = 7;
  const std::string scrape = metrics.Scrape();
  EXPECT_EQ(Sample(scrape, R"(halcy_queue_depth{queue="errors"})"), 7);
  EXPECT_EQ(Sample(scrape, "halcy_prefix_cache_hits_total"), 42);
  // A pulled counter must be announced as a counter, not as a gauge.
  EXPECT_NE(scrape.find("# TYPE halcy_prefix_cache_hits_total counter"), std::string::npos);
}

// Every family with samples, as promtool's linter reads them: names,
// types, help texts, units and suffixes.
TEST(MetricsTest, AScrapeOfEverySeriesPassesPromtool) {
  const std::string promtool = HALCY_PROMTOOL;
  // Without promtool the test fails rather than being skipped, so a missing tool cannot pass for a
  // good scrape.
  ASSERT_FALSE(promtool.empty()) << "promtool is not installed (package prometheus; run scripts/setup)";
  Metrics metrics(BuildInfo{.version = "1.0", .revision = "abc"});
  metrics.KnowCommands(std::vector<std::string>{"ping"});
  // The temporary handle goes at the end of the statement, so the command families have samples
  // before the scrape.
  metrics.StartCommand("ping", Invocation::Prefix)->Replied();
  metrics.SetShardState(0, ShardState::Ready);
  metrics.HeartbeatAcknowledged(0, 30ms);
  metrics.Reconnecting(0, "connection_lost");
  metrics.Resumed(0);
  metrics.GatewayEvent(0, "READY");
  metrics.IdentifyWaited(0, 5s);
  metrics.RestStarted();
  metrics.RestAnswered("GET /channels/{channel_id}", 200);
  // Status 0 beside the 200, so that the status class for a request without an HTTP status is in
  // the scrape as well.
  metrics.RestAnswered("GET /channels/{channel_id}", 0);
  metrics.RateLimited("user");
  metrics.RestRetried("server_error");
  metrics.BucketWaited(2ms);
  metrics.StatementDone("SELECT 1", 1ms, "");
  // The empty code above counts no error, so this second statement is what gives the error family
  // a sample.
  metrics.StatementDone("SELECT 1", 1ms, "23505");
  metrics.Reminders(ReminderEvent::Due, 2);
  metrics.Reminders(ReminderEvent::Delivered);
  metrics.ReminderLag(1500ms);
  metrics.MailCycle("ok");
  metrics.MailSeen("puzzle");
  metrics.AddPulledGauge("halcy_db_pool_connections", "Database pool connections, in use or idle.", {{"state", "idle"}},
                         [] { return 1.0; });
  metrics.AddPulledCounter("halcy_prefix_cache_hits_total", "Prefix lookups answered from memory.", {},
                           [] { return 1.0; });

  // The process number keeps test runs at the same time from writing to each other's file.
  const auto file = std::filesystem::temp_directory_path() / ("halcy-scrape-" + std::to_string(getpid()));
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before promtool reads it.
  std::ofstream(file) << metrics.Scrape();
  const auto report = file.string() + ".out";
  // The error stream is joined after the output has been redirected, so both end up in the report.
  const int status = std::system((promtool + " check metrics < " + file.string() + " > " + report + " 2>&1").c_str());
  std::ifstream in(report);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both files are removed before the checks, so they do not stay behind when one fails.
  std::filesystem::remove(file);
  std::filesystem::remove(report);
  EXPECT_EQ(status, 0) << said;
  // Silence is required as well as exit status 0, so any remark from the linter fails the test.
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace halcy::metrics
