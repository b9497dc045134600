// What the series cost by themselves, apart from the bot: one command's
// recording as the dispatcher does it, the events and REST requests a
// command brings, and a scrape split into its parts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <prometheus/text_serializer.h>

#include "metrics/metrics.hpp"
#include "metrics/process_collector.hpp"

namespace {

using halcy::metrics::Invocation;
using halcy::metrics::Metrics;
using Clock = std::chrono::steady_clock;

// The registry's command names, as the bot knows them.
const std::vector<std::string> kCommands = {"8ball",  "about", "ban",   "help", "kick", "ping",  "poll", "prefix",
                                            "remind", "solve", "stats", "tag",  "tags", "timer", "undo", "weather"};

const char* const kPrefixQuery = "SELECT prefix FROM prefixes WHERE guild_id = $1 ORDER BY position";

// A Metrics object as the bot has it after a while: its commands known, one
// shard, the routes and statements of a command seen.
Metrics& Warm() {
  static Metrics* metrics = [] {
    auto* made = new Metrics();
    made->KnowCommands(kCommands);
    for (const char* type : {"READY", "GUILD_CREATE", "MESSAGE_CREATE", "TYPING_START", "PRESENCE_UPDATE"}) {
      made->GatewayEvent(0, type);
    }
    made->SetShardState(0, halcy::metrics::ShardState::Ready);
    made->HeartbeatAcknowledged(0, std::chrono::milliseconds(40));
    for (const char* route :
         {"GET /channels/{channel_id}", "GET /guilds/{guild_id}", "POST /channels/{channel_id}/messages"}) {
      made->RestAnswered(route, 200);
    }
    made->StatementDone(kPrefixQuery, std::chrono::microseconds(300), {});
    for (const auto& name : kCommands) {
      made->StartCommand(name, Invocation::Prefix)->Replied();
    }
    return made;
  }();
  return *metrics;
}

// One command's own series, as the dispatcher records them: the record made
// when the command starts (its start is the message's arrival, read by the
// dispatcher anyway), the first reply's answer, the outcome at the end.
void BM_CommandRecord(benchmark::State& state) {
  Metrics& metrics = Warm();
  const auto received = Clock::now();
  for (auto _ : state) {
    auto record = metrics.StartCommand("solve", Invocation::Prefix, received);
    record->Replied();
    benchmark::DoNotOptimize(record.get());
  }
}
BENCHMARK(BM_CommandRecord);
BENCHMARK(BM_CommandRecord)->Threads(4);

// A gateway dispatch counted by shard and type (two per command: the
// command's message and the bot's own reply).
void BM_GatewayEvent(benchmark::State& state) {
  Metrics& metrics = Warm();
  for (auto _ : state) metrics.GatewayEvent(0, "MESSAGE_CREATE");
}
BENCHMARK(BM_GatewayEvent);

// A REST request's series: in flight, its bucket wait, its answer by route.
void BM_RestRequest(benchmark::State& state) {
  Metrics& metrics = Warm();
  for (auto _ : state) {
    metrics.RestStarted();
    metrics.BucketWaited(std::chrono::nanoseconds(150));
    metrics.RestAnswered("POST /channels/{channel_id}/messages", 200);
    metrics.RestEnded();
  }
}
BENCHMARK(BM_RestRequest);
BENCHMARK(BM_RestRequest)->Threads(4);

// A database statement's duration by operation.
void BM_Statement(benchmark::State& state) {
  Metrics& metrics = Warm();
  const auto end = Clock::now();
  const auto start = end - std::chrono::microseconds(250);
  for (auto _ : state) metrics.StatementDone(kPrefixQuery, start, end, {});
}
BENCHMARK(BM_Statement);

// Everything a prefixed command that replies once records with the prefixes
// in memory: its two MESSAGE_CREATE events, its record, its Create Message.
void BM_OneCommand(benchmark::State& state) {
  Metrics& metrics = Warm();
  for (auto _ : state) {
    metrics.GatewayEvent(0, "MESSAGE_CREATE");
    {
      auto record = metrics.StartCommand("solve", Invocation::Prefix, Clock::now());
      metrics.RestStarted();
      metrics.BucketWaited(std::chrono::nanoseconds(150));
      metrics.RestAnswered("POST /channels/{channel_id}/messages", 200);
      metrics.RestEnded();
      record->Replied();
    }
    metrics.GatewayEvent(0, "MESSAGE_CREATE");
  }
}
BENCHMARK(BM_OneCommand);
BENCHMARK(BM_OneCommand)->Threads(4);

// The same with cold caches, as in the bot at a steady rate, where a
// command's series were last touched milliseconds before by another core
// and other threads ran in between: before each command a sweep through
// range(0) bytes pushes the series out of the caches; only the recording is
// timed.
// Sweeps `sweep` so that what was cached before is gone.
void evict(std::vector<char>& sweep, char& sink) {
  for (std::size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<char>(sweep[i] + 1 + sink);
  sink = sweep[sweep.size() / 2];
}

void BM_OneCommandCold(benchmark::State& state) {
  Metrics& metrics = Warm();
  std::vector<char> sweep(static_cast<std::size_t>(state.range(0)));
  char sink = 0;
  for (auto _ : state) {
    evict(sweep, sink);
    const auto started = Clock::now();
    metrics.GatewayEvent(0, "MESSAGE_CREATE");
    {
      auto record = metrics.StartCommand("solve", Invocation::Prefix, started);
      metrics.RestStarted();
      metrics.BucketWaited(std::chrono::nanoseconds(150));
      metrics.RestAnswered("POST /channels/{channel_id}/messages", 200);
      metrics.RestEnded();
      record->Replied();
    }
    metrics.GatewayEvent(0, "MESSAGE_CREATE");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_OneCommandCold)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Iterations(400)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

// Of it, the command's own record (its counter and its duration histogram).
void BM_CommandRecordCold(benchmark::State& state) {
  Metrics& metrics = Warm();
  std::vector<char> sweep(static_cast<std::size_t>(state.range(0)));
  char sink = 0;
  for (auto _ : state) {
    evict(sweep, sink);
    const auto started = Clock::now();
    metrics.StartCommand("solve", Invocation::Prefix, started)->Replied();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_CommandRecordCold)->Arg(64 << 20)->Iterations(400)->UseManualTime()->Unit(benchmark::kNanosecond);

// A whole scrape: collecting every family and writing the text (here no
// series moved since the scrape before).
void BM_Scrape(benchmark::State& state) {
  Metrics& metrics = Warm();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = metrics.Scrape();
    bytes = text.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Scrape)->Unit(benchmark::kMicrosecond);

// A scrape after a second of a bot at 500 commands a second: the series of
// one command, its events and its REST route moved, the others did not.
void BM_ScrapeAfterCommands(benchmark::State& state) {
  Metrics& metrics = Warm();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 500; ++i) {
      metrics.GatewayEvent(0, "MESSAGE_CREATE");
      metrics.RestAnswered("POST /channels/{channel_id}/messages", 200);
      metrics.BucketWaited(std::chrono::nanoseconds(150 + i));
      metrics.StartCommand("solve", Invocation::Prefix, Clock::now() - std::chrono::microseconds(i * 20))->Replied();
    }
    state.ResumeTiming();
    bytes = metrics.Scrape().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeAfterCommands)->Unit(benchmark::kMicrosecond);

// Its parts: the registry's families collected, then serialized, and the
// process collector's reads of /proc.
void BM_ScrapeCollectRegistry(benchmark::State& state) {
  Metrics& metrics = Warm();
  for (auto _ : state) benchmark::DoNotOptimize(metrics.Registry().Collect());
}
BENCHMARK(BM_ScrapeCollectRegistry)->Unit(benchmark::kMicrosecond);

void BM_ScrapeSerialize(benchmark::State& state) {
  const auto families = Warm().Registry().Collect();
  for (auto _ : state) benchmark::DoNotOptimize(prometheus::TextSerializer().Serialize(families));
}
BENCHMARK(BM_ScrapeSerialize)->Unit(benchmark::kMicrosecond);

void BM_ScrapeProcess(benchmark::State& state) {
  const auto collector = halcy::metrics::MakeProcessCollector();
  for (auto _ : state) benchmark::DoNotOptimize(collector->Collect());
}
BENCHMARK(BM_ScrapeProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
