// One member's reminders falling due all at once, and another member's
// command beside them: how long the other member waits, how fast and how
// exactly the reminders are delivered, and what the real halcy process pays.
//
//   flood_bench [options]
//     --reminders N    reminders of one member falling due together in each flood (default 1500)
//     --rounds R       floods, each between two quiet phases (default 3)
//     --ping-every MS  the other member's `Hy.ping` period, in milliseconds (default 20)
//     --quiet S        seconds of each quiet phase (default 3)
//     --discord-limit  keep the bot's global limit at Discord's 50 requests/s
//     --bot PATH       the halcy binary to run (repeatable: each runs every phase,
//                      one after the other, against the same stand-in and database;
//                      default: this build's)
//
// One bot process runs the whole time, and so does the other member's ping:
// quiet, flood, quiet, flood, ..., quiet, so that the quiet and the flood
// figures come from the same minutes of a shared machine. Before each flood
// the bench stores the reminders of member Bob in #general through
// TasksStore::AddReminderWithin, the call the `remind` command stores a
// reminder with, all at the same trigger time a moment ahead (2 s, or 1 ms
// a reminder for more than 2,000); the bot's
// member cap (HALCY_REMINDER_CAP) is raised to the flood's size, and the
// bench passes the same cap. A flood phase runs from the first reminder
// posted to the last one posted with no reminder of Bob left waiting.
//
// Alice's ping is posted in #general too, where the reminders go, so its
// reply shares their channel's bucket. Latency is the bot's own: from the
// stand-in handing the ping's MESSAGE_CREATE to its gateway to the bot's
// "Pong!" posted (reply), and to its edit with the time taken (edit), on
// the stand-in's clock. Pings are matched to replies in order (a member's
// replies in a channel follow their commands). The stand-in's route limits
// are lifted, and unless --discord-limit so is the bot's global limit.
//
// Each reminder is counted as Discord holds it: a message of the bot whose
// embed describes it. Duplicates are the posts beyond the first, missing
// those never posted, counted again at the end of the run. CPU time is the
// bot process's user + system time (/proc/PID/stat) over the phase, RSS the
// highest VmRSS sampled every 20 ms during the phase. Uses DATABASE_URL, or
// a private PostgreSQL server of its own.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "bench/postgres/bench_server.hpp"
#include "bench/support/proc_stats.hpp"
#include "cmd/halcy-sandbox/database.hpp"
#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "internal/postgres/reminders_store.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "support/child_process.hpp"

namespace {

namespace json = boost::json;
namespace hs = halcy::sandbox;
namespace sandbox = halcy::standin::sandbox;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBetween = -1;  // a ping sent outside any measured phase

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "flood 2 17" -> {2, 17}.
std::optional<std::pair<int, int>> floodReminder(std::string_view text) {
  int round = 0, index = 0;
  if (std::sscanf(std::string(text).c_str(), "flood %d %d", &round, &index) != 2) return std::nullopt;
  return std::pair{round, index};
}

struct Phase {
  bool flood = false;
  int round = 0;
  Clock::time_point start{}, end{};
  std::chrono::microseconds cpu{0};
  long long rss_max_kb = 0;
  long long rss_end_kb = 0;
};

// What the stand-in saw, filled from its dispatches.
struct Tracker {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> phase{kBetween};      // the phase a ping posted now belongs to
  std::vector<Clock::time_point> pings;  // Alice's pings, in order
  std::vector<int> ping_phase;
  std::vector<Clock::time_point> replies;  // the bot's "Pong!", in order
  std::vector<Clock::time_point> edits;    // their edits with the time taken
  int other_bot_messages = 0;
  // Posts of each flood reminder, by round and index, and when each round's
  // posts came.
  std::map<std::pair<int, int>, int> posts;
  std::map<int, std::vector<Clock::time_point>> posted_at;
};

struct Options {
  int reminders = 1500;
  int rounds = 3;
  std::chrono::milliseconds ping_every{20};
  std::chrono::milliseconds quiet{3000};
  bool discord_limit = false;
  std::vector<std::string> bots;  // the bot binaries, run one after the other
};

Options readOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "flood_bench: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--reminders") {
      options.reminders = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--rounds") {
      options.rounds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--ping-every") {
      options.ping_every = std::chrono::milliseconds(std::max(1, std::atoi(value().c_str())));
    } else if (arg == "--quiet") {
      options.quiet = std::chrono::milliseconds(static_cast<long>(std::max(0.1, std::atof(value().c_str())) * 1000));
    } else if (arg == "--discord-limit") {
      options.discord_limit = true;
    } else if (arg == "--bot") {
      options.bots.push_back(value());
    } else {
      std::fprintf(stderr, "flood_bench: unknown option %s\n", arg.c_str());
      std::exit(2);
    }
  }
  if (options.bots.empty()) options.bots.push_back(HALCY_BOT_BINARY);
  return options;
}

// Stores the round's reminders of Bob, all due at `due`, from 8 threads at
// once; false (with a line) when one is refused or fails.
bool storeFlood(const halcy::postgres::TasksStore& tasks, int round, int count, std::int64_t cap,
                std::chrono::system_clock::time_point due) {
  const auto guild = *halcy::discord::Snowflake::Parse(sandbox::kGuild);
  const auto channel = *halcy::discord::Snowflake::Parse(sandbox::kGeneral);
  const auto bob = *halcy::discord::Snowflake::Parse(sandbox::kBob);
  std::atomic<bool> ok{true};
  std::atomic<int> next{0};
  std::vector<std::jthread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      for (int i = next++; i < count && ok; i = next++) {
        auto added = tasks.AddReminderWithin(fmt::format("flood {} {}", round, i), guild, channel, bob, due, cap);
        if (!added || !*added) {
          std::fprintf(stderr, "flood_bench: reminder %d not stored: %s\n", i,
                       added ? "the member cap refused it" : added.error().text().c_str());
          ok = false;
        }
      }
    });
  }
  writers.clear();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = readOptions(argc, argv);
  const std::string conninfo = halcy::bench::OpenDatabase();
  int status = 0;
  {
    auto pool = halcy::postgres::Pool::Open(conninfo, {.MaxOpen = 8, .MaxIdle = 8});
    if (!pool) {
      std::fprintf(stderr, "flood_bench: %s\n", pool.error().text().c_str());
      return 1;
    }
    if (auto done = hs::Provision(**pool, {.guild_id = *halcy::discord::Snowflake::Parse(sandbox::kGuild),
                                           .prefixes = {"Hy.", "hy."},
                                           .user_ids = {}});
        !done) {
      std::fprintf(stderr, "flood_bench: %s\n", done.error().text().c_str());
      return 1;
    }
    const halcy::postgres::TasksStore tasks(**pool);
    const halcy::postgres::RemindersStore reminders(**pool);

    halcy::standin::StandInOptions standin_options;
    standin_options.rest.default_bucket_limit = 1'000'000;
    halcy::standin::StandIn discord(standin_options);
    if (!halcy::standin::BuildSandboxWorld(discord.World())) return 1;
    const std::string bot_id = discord.World().BotUserId();

    auto env = halcy::CurrentEnvironment();
    env["DISCORD_TOKEN"] = discord.Token();
    env["DATABASE_URL"] = conninfo;
    env["HALCY_DISCORD_API"] = discord.ApiBase();
    env["HALCY_OWNER_ID"] = sandbox::kTester;
    env["HALCY_REMINDER_CAP"] = std::to_string(options.reminders);
    if (options.discord_limit) {
      env.erase("HALCY_GLOBAL_RATE_LIMIT");
    } else {
      env["HALCY_GLOBAL_RATE_LIMIT"] = "1000000";
    }
    for (std::size_t b = 0; b < options.bots.size() && status == 0; ++b) {
      const std::string& program = options.bots[b];
      std::printf("%sbot: %s\n", b == 0 ? "" : "\n", program.c_str());
      Tracker tracker;
      discord.ObserveDispatch([&](const std::string& type, const json::object& data) {
        if (type != "MESSAGE_CREATE" && type != "MESSAGE_UPDATE") return;
        const auto now = Clock::now();
        const auto* author = data.if_contains("author");
        const auto* content = data.if_contains("content");
        if (!author || !content || !content->is_string()) return;
        const std::string_view author_id = author->as_object().at("id").as_string();
        const std::string_view text = content->as_string();
        std::lock_guard lock(tracker.mutex);
        if (type == "MESSAGE_UPDATE") {
          if (author_id == bot_id && text.starts_with("Pong!\n")) tracker.edits.push_back(now);
        } else if (author_id == sandbox::kAlice && text == "Hy.ping") {
          tracker.pings.push_back(now);
          tracker.ping_phase.push_back(tracker.phase.load());
        } else if (author_id == bot_id && text == "Pong!") {
          tracker.replies.push_back(now);
        } else if (author_id == bot_id) {
          const auto* embeds = data.if_contains("embeds");
          std::optional<std::pair<int, int>> reminder;
          if (embeds && embeds->is_array() && !embeds->as_array().empty()) {
            const auto* description = embeds->as_array()[0].as_object().if_contains("description");
            if (description && description->is_string()) reminder = floodReminder(description->as_string());
          }
          if (reminder) {
            ++tracker.posts[*reminder];
            tracker.posted_at[reminder->first].push_back(now);
          } else {
            ++tracker.other_bot_messages;
          }
        }
        tracker.changed.notify_all();
      });

      std::mutex out_mutex;
      std::condition_variable out_changed;
      bool running = false;
      auto bot = halcy::ChildProcess::Start({.program = program,
                                             .args = {},
                                             .env = env,
                                             .on_stdout =
                                                 [&](const std::string& line) {
                                                   std::lock_guard lock(out_mutex);
                                                   if (line == "The Bot is now running.") running = true;
                                                   out_changed.notify_all();
                                                 },
                                             .on_stderr = {},
                                             .own_process_group = true});
      if (!bot) {
        std::fprintf(stderr, "flood_bench: %s\n", bot.error().text().c_str());
        return 1;
      }
      const int pid = (*bot)->Pid();
      {
        std::unique_lock lock(out_mutex);
        if (!out_changed.wait_for(lock, 30s, [&] { return running; }) ||
            !discord.Gateway().WaitForLiveSessions(1, 10s)) {
          std::fprintf(stderr, "flood_bench: the bot did not start\n");
          return 1;
        }
      }
      discord.Gateway().WaitForPayloads(3, 1, 5s);

      auto post_ping = [&] {
        if (!discord.World().PostMessage(sandbox::kGeneral, sandbox::kAlice, "Hy.ping")) {
          std::fprintf(stderr, "flood_bench: the ping could not be posted\n");
        }
      };
      // Warm-up: connections, prepared statements, the member in the cache.
      for (int i = 0; i < 20; ++i) {
        post_ping();
        std::unique_lock lock(tracker.mutex);
        if (!tracker.changed.wait_for(lock, 10s, [&] { return tracker.edits.size() >= tracker.pings.size(); })) {
          std::fprintf(stderr, "flood_bench: the warm-up ping was not answered\n");
          return 1;
        }
      }

      // The RSS sampler and the other member, for the whole run.
      std::atomic<long long> rss_max_kb{0};
      const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
      std::jthread sampler([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
          const long long rss = halcy::bench::StatusField(status_file, "VmRSS");
          long long seen = rss_max_kb.load();
          while (rss > seen && !rss_max_kb.compare_exchange_weak(seen, rss)) {
          }
          std::this_thread::sleep_for(20ms);
        }
      });
      std::jthread pinger([&](std::stop_token stop) {
        const auto started = Clock::now();
        for (long n = 1; !stop.stop_requested(); ++n) {
          post_ping();
          std::this_thread::sleep_until(started + n * options.ping_every);
        }
      });

      std::vector<Phase> phases;
      std::map<std::string, halcy::bench::ThreadShare> quiet_threads, flood_threads;
      auto add_shares = [](std::map<std::string, halcy::bench::ThreadShare>& into,
                           const std::map<std::string, halcy::bench::ThreadShare>& before,
                           const std::map<std::string, halcy::bench::ThreadShare>& after) {
        for (const auto& [name, share] : after) {
          const auto was = before.find(name);
          into[name].cpu += share.cpu - (was == before.end() ? std::chrono::microseconds(0) : was->second.cpu);
        }
      };
      struct Open {
        std::chrono::microseconds cpu;
        std::map<std::string, halcy::bench::ThreadShare> shares;
      };
      auto open_phase = [&](bool flood, int round) {
        Phase phase{.flood = flood, .round = round, .start = Clock::now()};
        rss_max_kb = halcy::bench::StatusField(status_file, "VmRSS");
        Open open{halcy::bench::CpuTime(pid), halcy::bench::ThreadShares(pid)};
        phases.push_back(phase);
        tracker.phase = static_cast<int>(phases.size() - 1);
        return open;
      };
      auto close_phase = [&](const Open& open) {
        tracker.phase = kBetween;
        Phase& phase = phases.back();
        phase.end = Clock::now();
        phase.cpu = halcy::bench::CpuTime(pid) - open.cpu;
        phase.rss_end_kb = halcy::bench::StatusField(status_file, "VmRSS");
        phase.rss_max_kb = std::max(rss_max_kb.load(), phase.rss_end_kb);
        add_shares(phase.flood ? flood_threads : quiet_threads, open.shares, halcy::bench::ThreadShares(pid));
      };
      const auto bob = *halcy::discord::Snowflake::Parse(sandbox::kBob);
      const auto guild = *halcy::discord::Snowflake::Parse(sandbox::kGuild);
      auto waiting = [&]() -> long {
        auto pending = reminders.Pending(guild, bob);
        return pending ? static_cast<long>(pending->size()) : -1;
      };

      std::map<int, double> first_after_ms;  // from the trigger time to the first post
      std::map<int, double> stored_ms;       // storing the round's reminders
      for (int round = 0; round <= options.rounds; ++round) {
        {
          const auto open = open_phase(false, round);
          std::this_thread::sleep_for(options.quiet);
          close_phase(open);
        }
        if (round == options.rounds) break;

        // Stored a moment ahead of their trigger time, so that they all fall
        // due together.
        const auto store_start = Clock::now();
        const auto lead = std::max<Clock::duration>(2s, options.reminders * 1ms);
        const auto due_system = std::chrono::system_clock::now() + lead;
        const auto due = store_start + lead;
        if (!storeFlood(tasks, round, options.reminders, options.reminders, due_system)) {
          status = 1;
          break;
        }
        stored_ms[round] = ms(Clock::now() - store_start);
        if (Clock::now() >= due)
          std::fprintf(stderr, "flood_bench: storing took longer than the lead: they did not fall due together\n");

        // The flood phase opens at the first post.
        {
          std::unique_lock lock(tracker.mutex);
          if (!tracker.changed.wait_until(lock, due + 30s, [&] { return !tracker.posted_at[round].empty(); })) {
            std::fprintf(stderr, "flood_bench: no reminder of round %d was posted\n", round);
            status = 1;
            break;
          }
          first_after_ms[round] = ms(tracker.posted_at[round].front() - due);
        }
        const auto open = open_phase(true, round);
        const auto deadline = Clock::now() + 120s + options.reminders * 200ms;
        for (;;) {
          int distinct = 0;
          {
            std::lock_guard lock(tracker.mutex);
            for (auto it = tracker.posts.lower_bound({round, 0}); it != tracker.posts.end() && it->first.first == round;
                 ++it) {
              ++distinct;
            }
          }
          if (distinct >= options.reminders && waiting() == 0) break;
          if (Clock::now() >= deadline) {
            std::fprintf(stderr, "flood_bench: round %d: %d of %d posted, %ld waiting at the deadline\n", round,
                         distinct, options.reminders, waiting());
            status = 1;
            break;
          }
          std::this_thread::sleep_for(5ms);
        }
        close_phase(open);
        if (status != 0) break;
        std::this_thread::sleep_for(200ms);  // between phases: the last replies of the flood phase come in
      }
      pinger = {};
      {
        std::unique_lock lock(tracker.mutex);
        if (!tracker.changed.wait_for(lock, 30s, [&] { return tracker.edits.size() >= tracker.pings.size(); })) {
          std::fprintf(stderr, "flood_bench: %zu pings, %zu replies, %zu edits\n", tracker.pings.size(),
                       tracker.replies.size(), tracker.edits.size());
          status = 1;
        }
      }
      // Late duplicates would show here.
      std::this_thread::sleep_for(1s);
      sampler = {};
      discord.ObserveDispatch({});

      std::lock_guard lock(tracker.mutex);
      std::printf("global limit: %s; %d reminders of one member per flood, %d floods; a ping every %lld ms\n",
                  options.discord_limit ? "Discord's 50 requests/s" : "lifted", options.reminders, options.rounds,
                  static_cast<long long>(options.ping_every.count()));
      std::printf("%-8s %8s %6s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "phase", "seconds", "pings", "reply p50",
                  "reply p99", "reply max", "edit p50", "edit p99", "edit max", "CPU %", "RSS max", "RSS end");
      struct Latencies {
        std::vector<double> reply, edit;
      };
      std::map<int, Latencies> by_phase;
      for (std::size_t i = 0; i < tracker.pings.size(); ++i) {
        const int phase = tracker.ping_phase[i];
        if (phase == kBetween) continue;
        if (i < tracker.replies.size()) by_phase[phase].reply.push_back(ms(tracker.replies[i] - tracker.pings[i]));
        if (i < tracker.edits.size()) by_phase[phase].edit.push_back(ms(tracker.edits[i] - tracker.pings[i]));
      }
      Latencies quiet_all, flood_all;
      double quiet_seconds = 0, flood_seconds = 0;
      std::chrono::microseconds quiet_cpu{0}, flood_cpu{0};
      long long quiet_rss = 0, flood_rss = 0;
      for (std::size_t p = 0; p < phases.size(); ++p) {
        const Phase& phase = phases[p];
        const Latencies& l = by_phase[static_cast<int>(p)];
        const double seconds = std::chrono::duration<double>(phase.end - phase.start).count();
        std::printf("%-8s %8.2f %6zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.1f %8.1f %8.1f\n",
                    fmt::format("{} {}", phase.flood ? "flood" : "quiet", phase.round + 1).c_str(), seconds,
                    l.reply.size(), percentile(l.reply, 0.5), percentile(l.reply, 0.99), percentile(l.reply, 1),
                    percentile(l.edit, 0.5), percentile(l.edit, 0.99), percentile(l.edit, 1),
                    100.0 * std::chrono::duration<double>(phase.cpu).count() / seconds, phase.rss_max_kb / 1024.0,
                    phase.rss_end_kb / 1024.0);
        Latencies& all = phase.flood ? flood_all : quiet_all;
        all.reply.insert(all.reply.end(), l.reply.begin(), l.reply.end());
        all.edit.insert(all.edit.end(), l.edit.begin(), l.edit.end());
        (phase.flood ? flood_seconds : quiet_seconds) += seconds;
        (phase.flood ? flood_cpu : quiet_cpu) += phase.cpu;
        long long& rss = phase.flood ? flood_rss : quiet_rss;
        rss = std::max(rss, phase.rss_max_kb);
      }
      auto print_all = [](const char* name, const Latencies& l, double seconds, std::chrono::microseconds cpu,
                          long long rss) {
        std::printf("%-8s %8.2f %6zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.1f %8.1f %8s\n", name, seconds,
                    l.reply.size(), percentile(l.reply, 0.5), percentile(l.reply, 0.99), percentile(l.reply, 1),
                    percentile(l.edit, 0.5), percentile(l.edit, 0.99), percentile(l.edit, 1),
                    seconds > 0 ? 100.0 * std::chrono::duration<double>(cpu).count() / seconds : 0.0, rss / 1024.0, "");
      };
      print_all("quiet", quiet_all, quiet_seconds, quiet_cpu, quiet_rss);
      print_all("flood", flood_all, flood_seconds, flood_cpu, flood_rss);
      const double reply_ratio = percentile(flood_all.reply, 0.99) / std::max(1e-9, percentile(quiet_all.reply, 0.99));
      const double edit_ratio = percentile(flood_all.edit, 0.99) / std::max(1e-9, percentile(quiet_all.edit, 0.99));
      std::printf("p99 flood / quiet: reply %.2fx, edit %.2fx\n", reply_ratio, edit_ratio);
      if (tracker.pings.size() != tracker.replies.size() || tracker.pings.size() != tracker.edits.size()) {
        std::printf("unanswered: %zu pings, %zu replies, %zu edits\n", tracker.pings.size(), tracker.replies.size(),
                    tracker.edits.size());
      }

      std::printf("\n%-6s %10s %12s %10s %12s %12s %6s %8s %10s\n", "flood", "stored ms", "first after", "posted",
                  "seconds", "reminders/s", "dups", "missing", "CPU ms/rem");
      int all_posts = 0, all_dups = 0, all_missing = 0;
      for (const Phase& phase : phases) {
        if (!phase.flood) continue;
        const int round = phase.round;
        int posts = 0, dups = 0, distinct = 0;
        for (auto it = tracker.posts.lower_bound({round, 0}); it != tracker.posts.end() && it->first.first == round;
             ++it) {
          ++distinct;
          posts += it->second;
          dups += it->second - 1;
        }
        const auto& at = tracker.posted_at[round];
        const double seconds = at.size() > 1 ? std::chrono::duration<double>(at.back() - at.front()).count() : 0;
        const int missing = options.reminders - distinct;
        all_posts += posts;
        all_dups += dups;
        all_missing += missing;
        std::printf("%-6d %10.0f %10.0f ms %10d %12.2f %12.0f %6d %8d %10.3f\n", round + 1, stored_ms[round],
                    first_after_ms[round], posts, seconds, seconds > 0 ? (posts - 1) / seconds : 0.0, dups, missing,
                    ms(phase.cpu) / options.reminders);
      }
      std::printf("all    %d posts of %d reminders: %d duplicates, %d missing; %d other messages of the bot\n",
                  all_posts, options.reminders * options.rounds, all_dups, all_missing, tracker.other_bot_messages);

      auto print_threads = [](const char* name, const std::map<std::string, halcy::bench::ThreadShare>& shares,
                              double seconds) {
        std::string line;
        for (const auto& [thread, share] : shares) {
          const double percent = 100.0 * std::chrono::duration<double>(share.cpu).count() / seconds;
          if (percent >= 0.05) line += fmt::format("  {} {:.1f}", thread, percent);
        }
        std::printf("CPU %% by thread, %s:%s\n", name, line.c_str());
      };
      print_threads("quiet", quiet_threads, quiet_seconds);
      print_threads("flood", flood_threads, flood_seconds);
      if (all_dups != 0 || all_missing != 0) status = 1;
      std::fflush(stdout);

      (*bot)->Signal(SIGTERM);
      (*bot)->WaitExit(10s);
    }
  }
  halcy::bench::StopServer();
  return status;
}
