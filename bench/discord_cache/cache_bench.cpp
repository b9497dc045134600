// MESSAGE_CREATE dispatches per second on one thread: the raw JSON text
// parsed with Boost.JSON and applied to the state cache (member refresh and
// message ring included), as the gateway reader does it. Also the lookups
// the commands make.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "discord/cache/state_cache.hpp"
#include "bench/discord_cache/synthetic.hpp"

namespace halcy::discord::bench {
namespace {

constexpr std::uint64_t kGuild = 100000000000000000ULL;
constexpr int kChannels = 20;
constexpr int kAuthors = 5000;

// A cache holding a guild of 10,000 members, and 4,096 MESSAGE_CREATE texts
// from 5,000 authors spread over 20 channels.
struct World {
  StateCache cache;
  std::vector<std::string> messages;

  World() {
    Synthetic synthetic(kGuild);
    (void)cache.Apply("GUILD_CREATE", synthetic.GuildCreate(10000, kChannels));
    for (int i = 0; i < 4096; ++i) {
      auto author = Synthetic::kFirstUser + static_cast<std::uint64_t>(i % kAuthors);
      messages.push_back(
          boost::json::serialize(synthetic.MessageCreate(900000000000000000ULL + i, i % kChannels, author)));
    }
  }
};

void BM_MessageCreateParseAndApply(benchmark::State& state) {
  World world;
  std::size_t next = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& text = world.messages[next++ % world.messages.size()];
    bytes += text.size();
    boost::json::value data = boost::json::parse(text);
    auto result = world.cache.Apply("MESSAGE_CREATE", data);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MessageCreateParseAndApply);

void BM_MessageCreateApplyOnly(benchmark::State& state) {
  World world;
  std::vector<boost::json::value> parsed;
  for (const auto& text : world.messages) parsed.push_back(boost::json::parse(text));
  std::size_t next = 0;
  for (auto _ : state) {
    auto result = world.cache.Apply("MESSAGE_CREATE", parsed[next++ % parsed.size()]);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MessageCreateApplyOnly);

void BM_GetMember(benchmark::State& state) {
  World world;
  std::uint64_t next = 0;
  for (auto _ : state) {
    auto member = world.cache.GetMember(Snowflake(kGuild), Snowflake(Synthetic::kFirstUser + next++ % 10000));
    benchmark::DoNotOptimize(member);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GetMember);

void BM_DisplayColour(benchmark::State& state) {
  World world;
  std::uint64_t next = 0;
  for (auto _ : state) {
    auto colour = world.cache.DisplayColour(Snowflake(Synthetic::kFirstUser + next++ % 10000), Snowflake(kGuild + 1));
    benchmark::DoNotOptimize(colour);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DisplayColour);

}  // namespace
}  // namespace halcy::discord::bench

BENCHMARK_MAIN();
