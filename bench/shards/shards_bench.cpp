// Commands per second and CPU per command of the real halcy binary with its
// gateway sharded: 1, 2 and 4 shards in one process, and 2 processes of 2
// shards each on one database.
//
//   shards_bench [COMMANDS [WINDOW]]     (default: 2000 commands, window 8)
//
// The stand-in holds four guilds, one on each shard of four (with 1 or 2
// shards they share connections). It posts COMMANDS messages "Hy.solve i + 1",
// round robin over the guilds, keeping at most WINDOW unanswered, and counts
// the bot's answers. CPU is the user + system time of every bot process
// (/proc/PID/stat) over the measured commands. The stand-in's and the bot's
// rate limits are lifted, so that the bot itself is measured. Uses
// DATABASE_URL, or a private PostgreSQL server of its own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "bench/postgres/bench_server.hpp"
#include "bench/support/proc_stats.hpp"
#include "cmd/halcy-sandbox/database.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "support/child_process.hpp"

namespace {

namespace json = boost::json;
namespace hs = halcy::sandbox;
namespace sandbox = halcy::standin::sandbox;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A guild on each shard of four ((id >> 22) % 4), as an ID and as the
// stand-in's text, and its channel.
halcy::discord::Snowflake guildIDOn(int shard) {
  return halcy::discord::Snowflake((std::uint64_t{3000} + shard) << 22);
}
std::string guildOn(int shard) { return guildIDOn(shard).ToString(); }
std::string channelOn(int shard) { return std::to_string(((std::uint64_t{3000} + shard) << 22) + 1); }

// One bot process is started for each entry of processes, and the entries together must cover
// shards 0 to shards - 1: with 4 shards, "0-1" and "2-3".
struct Setup {
  const char* name;
  int shards;                          // HALCY_SHARDS
  std::vector<std::string> processes;  // HALCY_SHARD_IDS of each process
};

// ok starts out false, so an early return of {} from measure reads as a failed setup.
struct Figures {
  double seconds = 0;
  std::chrono::microseconds cpu{0};
  bool ok = false;
};

Figures measure(const Setup& setup, const std::string& conninfo, int commands, int window) {
  halcy::standin::StandInOptions options;
  options.rest.default_bucket_limit = 1'000'000;
  options.gateway_bot = {.shards = setup.shards, .max_concurrency = 16};
  halcy::standin::StandIn discord(options);
  auto& world = discord.World();
  if (!halcy::standin::BuildSandboxWorld(world)) return {};
  for (int shard = 0; shard < 4; ++shard) {
    if (!world.AddGuild({.id = guildOn(shard), .name = fmt::format("g{}", shard), .owner_id = sandbox::kOwner}) ||
        !world.AddChannel(guildOn(shard), {.id = channelOn(shard), .name = "general"}) ||
        !world.AddMember(guildOn(shard), {.user_id = sandbox::kTester}) ||
        !world.AddMember(guildOn(shard), {.user_id = world.BotUserId()})) {
      return {};
    }
  }
  const std::string bot_id = world.BotUserId();
  std::mutex mutex;
  std::condition_variable changed;
  int answered = 0;
  discord.ObserveDispatch([&](const std::string& type, const json::object& data) {
    // The author check keeps the tester's own commands from counting as answers.
    if (type != "MESSAGE_CREATE" || data.at("author").as_object().at("id").as_string() != bot_id) return;
    std::lock_guard lock(mutex);
    ++answered;
    changed.notify_all();
  });

  std::vector<std::unique_ptr<halcy::ChildProcess>> bots;
  int running = 0;
  for (const auto& ids : setup.processes) {
    auto env = halcy::CurrentEnvironment();
    env["DISCORD_TOKEN"] = discord.Token();
    env["DATABASE_URL"] = conninfo;
    env["HALCY_DISCORD_API"] = discord.ApiBase();
    env["HALCY_OWNER_ID"] = sandbox::kTester;
    env["HALCY_GLOBAL_RATE_LIMIT"] = "1000000";
    env["HALCY_SHARDS"] = std::to_string(setup.shards);
    env["HALCY_SHARD_IDS"] = ids;
    // The environment starts as a copy of this process's, so a mail host set there would otherwise
    // reach the bot.
    env.erase("HALCY_IMAP_HOST");
    auto bot = halcy::ChildProcess::Start({.program = HALCY_BOT_BINARY,
                                           .args = {},
                                           .env = env,
                                           .on_stdout =
                                               [&](const std::string& line) {
                                                 std::lock_guard lock(mutex);
                                                 // The start-up wait below counts these lines, one
                                                 // from each process, so the text must match the
                                                 // bot's exactly.
                                                 if (line == "The Bot is now running.") ++running;
                                                 changed.notify_all();
                                               },
                                           .on_stderr = {},
                                           .own_process_group = true});
    if (!bot) {
      std::fprintf(stderr, "shards_bench: %s\n", bot.error().text().c_str());
      return {};
    }
    bots.push_back(std::move(*bot));
  }
  Figures figures;
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 60s, [&] { return running == static_cast<int>(bots.size()); })) return {};
  }
  // A process may hold several shards, so this waits for sessions, not processes: 4 of them for 2
  // processes of 2 shards.
  if (!discord.Gateway().WaitForLiveSessions(static_cast<std::size_t>(setup.shards), 10s)) return {};

  // Neither next nor answered is reset between runs. After a warm-up of 200, a run of 2000 starts
  // with first = 200 and ends when answered reaches 2200.
  int next = 0;
  auto run = [&](int count) {
    const int first = next;
    // One deadline for the whole run, growing with its length: 2000 commands get 30 s + 40 s = 70
    // s.
    const auto deadline = Clock::now() + 30s + count * 20ms;
    for (int posted = 0; posted < count; ++posted) {
      {
        std::unique_lock lock(mutex);
        // With a window of 8, next = 10 and answered = 2 make it wait; a third answer lets the
        // next command go. The lock is released before posting, since the observer needs it to
        // count.
        if (!changed.wait_until(lock, deadline, [&] { return next - answered < window; })) return false;
      }
      const int i = next++;
      if (!world.PostMessage(channelOn(i % 4), sandbox::kTester, fmt::format("Hy.solve {} + 1", i))) return false;
    }
    std::unique_lock lock(mutex);
    // Waiting for the last answers keeps the commands still in flight inside the measured time.
    return changed.wait_until(lock, deadline, [&] { return answered >= first + count; });
  };
  if (run(200)) {  // warm-up: connections, prepared statements
    auto cpu = [&] {
      std::chrono::microseconds total{0};
      for (auto& bot : bots) total += halcy::bench::CpuTime(bot->Pid());
      return total;
    };
    // The CPU readings lie outside the timed span, so reading /proc adds nothing to seconds.
    const auto cpu_before = cpu();
    const auto started = Clock::now();
    figures.ok = run(commands);
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Must come before the bots are stopped: CpuTime gives zero for a process whose stat file is
    // gone.
    figures.cpu = cpu() - cpu_before;
  }
  // All are signalled before the first wait, so that their shutdowns overlap.
  for (auto& bot : bots) bot->Signal(SIGTERM);
  for (auto& bot : bots) bot->WaitExit(10s);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int commands = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int window = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;

  const std::string conninfo = halcy::bench::OpenDatabase();
  int status = 0;
  {
    auto pool = halcy::postgres::Pool::Open(conninfo, {.MaxOpen = 2, .MaxIdle = 1});
    if (!pool) {
      std::fprintf(stderr, "shards_bench: %s\n", pool.error().text().c_str());
      return 1;
    }
    for (int shard = 0; shard < 4; ++shard) {
      if (auto done = hs::Provision(**pool, {.guild_id = guildIDOn(shard), .prefixes = {"Hy."}, .user_ids = {}});
          !done) {
        std::fprintf(stderr, "shards_bench: %s\n", done.error().text().c_str());
        return 1;
      }
    }
    const Setup setups[] = {
        {"1 shard, 1 process", 1, {"0"}},
        {"2 shards, 1 process", 2, {"0-1"}},
        {"4 shards, 1 process", 4, {"0-3"}},
        {"4 shards, 2 processes", 4, {"0-1", "2-3"}},
    };
    std::printf("%-24s %8s %8s %10s %12s %16s\n", "setup", "window", "commands", "seconds", "commands/s",
                "CPU ms/1000 cmd");
    for (const auto& setup : setups) {
      const Figures f = measure(setup, conninfo, commands, window);
      if (!f.ok) {
        std::fprintf(stderr, "shards_bench: %s stalled\n", setup.name);
        status = 1;
        continue;
      }
      std::printf("%-24s %8d %8d %10.2f %12.0f %16.0f\n", setup.name, window, commands, f.seconds, commands / f.seconds,
                  std::chrono::duration<double, std::milli>(f.cpu).count() * 1000.0 / commands);
      std::fflush(stdout);
    }
  }
  halcy::bench::StopServer();
  return status;
}
