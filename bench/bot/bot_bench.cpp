// Commands per second, latency and what the real halcy process pays for them.
//
//   bot_bench [options] [COMMANDS [WINDOW...]]
//     --commands N   commands in each measured run (default 20000)
//     --window W     a run keeping at most W commands unanswered (repeatable)
//     --rate R       a run posting R commands a second, whatever the answers (repeatable)
//     --burst N      a run posting N commands at once (repeatable)
//     --floor        after each halcy, the minimal bot of the same shape
//                    (bench/floor/floor_bot) through the same runs, and a
//                    table of the two side by side at the end
//     --lookups L,.. each bot once with HALCY_LOOKUPS=L for each L given
//                    ("rest,cache"); unset: as the environment says
//     --halcy PATH   this halcy binary instead of the build's (an older build, say)
//     --discord-limit  keep the bot's global limit at Discord's 50 requests/s
//     --syscalls     after each run, the same run again with the bot's system
//                    calls and context switches counted by perf (or strace);
//                    CPU and latency are from the uncounted run
//     --metrics-ab N N rounds of a bot without and a bot with its metrics endpoint
//                    (HALCY_METRICS_ADDR, scraped once a second as Prometheus would),
//                    one after the other (off first in odd rounds, on first in even
//                    ones), each running every run
//     --scrape-every MS  with metrics, fetch /metrics every MS milliseconds
//                    (default 1000; 0: never, to tell the recording from the scrape)
//   Without a run given: --window 32 --rate 200.
//
// The stand-in (with the sandbox guild) posts messages "Hy.solve i + 1" as
// tester. Latency is the bot's own: from the stand-in handing MESSAGE_CREATE
// to its gateway to the bot's Create Message arriving at its REST server.
// CPU time is the bot process's user + system time (/proc/PID/stat), context
// switches the voluntary and involuntary ones of all its threads
// (/proc/PID/task/*/status), RSS its VmRSS at the end of the run. The
// stand-in's route limits are lifted, and unless --discord-limit so is the
// bot's own global limit, so that the bot itself is measured. Uses
// DATABASE_URL, or a private PostgreSQL server of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "support/child_process.hpp"
#include "bench/postgres/bench_server.hpp"
#include "bench/support/proc_stats.hpp"
#include "cmd/halcy-sandbox/database.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"

namespace {

namespace json = boost::json;
namespace hs = halcy::sandbox;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// "Hy.solve 41 + 1" -> 41; "The result is: 42" -> 41.
std::optional<int> indexOf(std::string_view content, std::string_view head, int offset) {
  if (!content.starts_with(head)) return std::nullopt;
  content.remove_prefix(head.size());
  int value = 0;
  auto [at, ec] = std::from_chars(content.data(), content.data() + content.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value - offset;
}

struct Tracker {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, Clock::time_point> sent;  // MESSAGE_CREATE of command i handed to the gateway
  int answered = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The full path of a program on PATH, or empty.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Counts the system calls and context switches of a process (all its
// threads, also those started later) from construction to Finish: with
// `perf stat` when there is perf, else with `strace -c -f`, which slows the
// process down a great deal.
class SyscallCounter {
 public:
  explicit SyscallCounter(int pid) {
    std::string program = findProgram("perf");
    tool_ = program.empty() ? "strace" : "perf";
    if (program.empty()) program = findProgram("strace");
    output_ = std::filesystem::temp_directory_path() / fmt::format("halcy-bot-bench-{}.{}", getpid(), tool_);
    std::vector<std::string> args;
    if (tool_ == "perf") {
      args = {
          "stat",          "-x", ",", "-e", "raw_syscalls:sys_enter,context-switches", "-p", std::to_string(pid), "-o",
          output_.string()};
    } else {
      args = {"-c", "-f", "-q", "-p", std::to_string(pid), "-o", output_.string()};
    }
    auto started = halcy::ChildProcess::Start({.program = program,
                                               .args = args,
                                               .env = halcy::CurrentEnvironment(),
                                               .on_stdout = {},
                                               .on_stderr = {},
                                               .own_process_group = true});
    if (started) process_ = std::move(*started);
    std::this_thread::sleep_for(500ms);  // attached before the run starts
  }

  const std::string& Tool() const { return tool_; }

  struct Counts {
    long long syscalls = -1;
    long long switches = -1;  // perf only
  };

  Counts Finish() {
    Counts counts;
    if (!process_) return counts;
    process_->Signal(SIGINT);
    process_->WaitExit(30s);
    std::ifstream in(output_);
    std::string line;
    while (std::getline(in, line)) {
      if (tool_ == "perf") {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        const long long value = std::atoll(line.c_str());
        if (line.find("raw_syscalls:sys_enter") != std::string::npos) counts.syscalls = value;
        if (line.find("context-switches") != std::string::npos) counts.switches = value;
      } else if (line.find("total") != std::string::npos) {
        // "100.00    0.123456           3     41234      1234 total"
        std::istringstream fields(line);
        std::string percent, seconds, usecs;
        fields >> percent >> seconds >> usecs >> counts.syscalls;
      }
    }
    std::filesystem::remove(output_);
    return counts;
  }

 private:
  std::string tool_;
  std::filesystem::path output_;
  std::unique_ptr<halcy::ChildProcess> process_;
};

// A GET of target on "host:port" over HTTP/1.0, the answer read and dropped.
void getAndDiscard(const std::string& address, const std::string& target) {
  const auto colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) return;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    }
  }
  close(fd);
}

struct RunSpec {
  int window = 0;   // at most this many unanswered (0: no bound)
  double rate = 0;  // commands a second (0: as fast as the window allows)
  int count = 0;    // commands in the run (0: --commands)
  std::string Name() const {
    if (rate > 0) return fmt::format("{:g}/s", rate);
    if (window == 0) return fmt::format("burst {}", count);
    return fmt::format("{} in flight", window);
  }
};

// One bot process of the comparison: halcy, or the minimal bot of its shape.
struct BotSpec {
  bool floor = false;
  std::string lookups;  // HALCY_LOOKUPS; empty: as the environment says
  int metrics = -1;     // -1: as the environment says, 0: off, 1: on
  std::string Label() const {
    // "off" and "on" alone for --metrics-ab's bots, as its figures name them.
    if (!floor && lookups.empty() && metrics >= 0) return metrics ? "on" : "off";
    std::string label = floor ? "floor" : "halcy";
    if (!lookups.empty()) label += " " + lookups;
    if (metrics >= 0) label += metrics ? " metrics on" : " metrics off";
    return label;
  }
};

// A run's figures per command, for the table at the end.
struct Figures {
  std::string bot;
  std::string lookups;
  std::string run;
  double cpu_ms = 0;
  double switches = 0;
  double syscalls = -1;
  double counted_switches = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int commands = 20000;
  std::vector<RunSpec> runs;
  bool discord_limit = false;
  bool count_syscalls = false;
  int metrics_rounds = 0;
  int scrape_every_ms = 1000;
  bool floor = false;
  std::string halcy_binary = HALCY_BOT_BINARY;
  std::vector<std::string> lookups;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bot_bench: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--commands") {
      commands = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--window") {
      runs.push_back({.window = std::max(1, std::atoi(value().c_str())), .rate = 0});
    } else if (arg == "--rate") {
      runs.push_back({.window = 0, .rate = std::max(0.1, std::atof(value().c_str()))});
    } else if (arg == "--burst") {
      runs.push_back({.window = 0, .rate = 0, .count = std::max(1, std::atoi(value().c_str()))});
    } else if (arg == "--halcy") {
      halcy_binary = value();
    } else if (arg == "--floor") {
      floor = true;
    } else if (arg == "--lookups") {
      std::istringstream list(value());
      std::string setting;
      while (std::getline(list, setting, ',')) {
        if (!setting.empty()) lookups.push_back(setting);
      }
    } else if (arg == "--discord-limit") {
      discord_limit = true;
    } else if (arg == "--syscalls") {
      count_syscalls = true;
    } else if (arg == "--metrics-ab") {
      metrics_rounds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--scrape-every") {
      scrape_every_ms = std::max(0, std::atoi(value().c_str()));
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "bot_bench: unknown option %s\n", arg.c_str());
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  // The older form: COMMANDS WINDOW...
  if (!positional.empty()) commands = std::max(1, std::atoi(positional[0].c_str()));
  for (std::size_t i = 1; i < positional.size(); ++i) {
    runs.push_back({.window = std::max(1, std::atoi(positional[i].c_str())), .rate = 0});
  }
  if (runs.empty()) runs = {{.window = 32, .rate = 0}, {.window = 0, .rate = 200}};

  // The database.
  const std::string conninfo = halcy::bench::OpenDatabase();
  int status = 0;
  {
    auto pool = halcy::postgres::Pool::Open(conninfo, {.MaxOpen = 2, .MaxIdle = 1});
    if (!pool) {
      std::fprintf(stderr, "bot_bench: %s\n", pool.error().text().c_str());
      return 1;
    }
    // The stand-in names its guild by text, as Discord's JSON does.
    auto guild_id = halcy::discord::Snowflake::Parse(halcy::standin::sandbox::kGuild);
    if (auto done = guild_id
                        ? hs::Provision(**pool, {.guild_id = *guild_id, .prefixes = {"Hy.", "hy."}, .user_ids = {}})
                        : halcy::Status(std::unexpected(guild_id.error()));
        !done) {
      std::fprintf(stderr, "bot_bench: %s\n", done.error().text().c_str());
      return 1;
    }

    halcy::standin::StandInOptions options;
    options.rest.default_bucket_limit = 1'000'000;
    halcy::standin::StandIn discord(options);
    if (!halcy::standin::BuildSandboxWorld(discord.World())) return 1;
    const std::string bot_id = discord.World().BotUserId();
    Tracker tracker;
    discord.ObserveDispatch([&](const std::string& type, const json::object& data) {
      if (type != "MESSAGE_CREATE") return;
      const auto now = Clock::now();
      const auto& author = data.at("author").as_object().at("id").as_string();
      const std::string_view content = data.at("content").as_string();
      std::lock_guard lock(tracker.mutex);
      if (author == bot_id) {
        ++tracker.answered;
        tracker.changed.notify_all();
      } else if (auto i = indexOf(content, "Hy.solve ", 0)) {
        tracker.sent[*i] = now;
      }
    });

    auto env = halcy::CurrentEnvironment();
    env["DISCORD_TOKEN"] = discord.Token();
    env["DATABASE_URL"] = conninfo;
    env["HALCY_DISCORD_API"] = discord.ApiBase();
    env["HALCY_OWNER_ID"] = halcy::standin::sandbox::kTester;
    if (discord_limit) {
      env.erase("HALCY_GLOBAL_RATE_LIMIT");
    } else {
      env["HALCY_GLOBAL_RATE_LIMIT"] = "1000000";
    }
    // Each bot: without metrics, or with them when asked (--metrics-ab: in
    // turns, off first in the first round, on first in the second, and so
    // on, so that neither side is always the later one); for each lookup
    // setting asked for; the minimal bot after each halcy with the same
    // setting.
    std::vector<int> modes;  // -1: as the environment says, 0: off, 1: on
    if (metrics_rounds == 0) modes = {-1};
    for (int round = 0; round < metrics_rounds; ++round) {
      modes.push_back(round % 2);
      modes.push_back(1 - round % 2);
    }
    if (lookups.empty()) lookups = {""};
    std::vector<BotSpec> bots;
    for (const auto& setting : lookups) {
      for (const int mode : modes) bots.push_back({.floor = false, .lookups = setting, .metrics = mode});
      if (floor) bots.push_back({.floor = true, .lookups = setting, .metrics = -1});
    }
    std::vector<Figures> table;
    int next = 0;
    for (const BotSpec& spec_of_bot : bots) {
      const int mode = spec_of_bot.metrics;
      if (mode == 0) env.erase("HALCY_METRICS_ADDR");
      if (mode == 1) env["HALCY_METRICS_ADDR"] = "127.0.0.1:0";
      if (!spec_of_bot.lookups.empty()) env["HALCY_LOOKUPS"] = spec_of_bot.lookups;
      const std::string label = bots.size() == 1 ? "" : " " + spec_of_bot.Label();
      std::mutex out_mutex;
      std::condition_variable out_changed;
      bool running = false;
      std::string metrics_address;
      std::vector<std::string> bot_args;
      if (spec_of_bot.floor) bot_args = {discord.Gateway().Url(), discord.ApiBase(), discord.Token(), "32"};
      auto bot =
          halcy::ChildProcess::Start({.program = spec_of_bot.floor ? std::string(HALCY_FLOOR_BOT_BINARY) : halcy_binary,
                                      .args = bot_args,
                                      .env = env,
                                      .on_stdout =
                                          [&](const std::string& line) {
                                            std::lock_guard lock(out_mutex);
                                            if (line == "The Bot is now running.") running = true;
                                            const std::string serving = "Serving metrics on http://";
                                            if (line.starts_with(serving)) {
                                              metrics_address = line.substr(serving.size());
                                              metrics_address.resize(metrics_address.find('/'));
                                            }
                                            out_changed.notify_all();
                                          },
                                      .on_stderr =
                                          [floor = spec_of_bot.floor](const std::string& line) {
                                            // The minimal bot says only why it stopped.
                                            if (floor) std::fprintf(stderr, "%s\n", line.c_str());
                                          },
                                      .own_process_group = true});
      if (!bot) {
        std::fprintf(stderr, "bot_bench: %s\n", bot.error().text().c_str());
        return 1;
      }
      const int pid = (*bot)->Pid();
      {
        std::unique_lock lock(out_mutex);
        if (!out_changed.wait_for(lock, 30s, [&] { return running; }) ||
            !discord.Gateway().WaitForLiveSessions(1, 10s)) {
          std::fprintf(stderr, "bot_bench: the bot did not start\n");
          return 1;
        }
      }
      if (!spec_of_bot.floor) discord.Gateway().WaitForPayloads(3, 1, 5s);
      // With metrics, a scrape every second (Prometheus's 15 s, sped up), so
      // that the serializing is in the figures too.
      std::jthread scraper;
      if (!metrics_address.empty() && scrape_every_ms > 0) {
        scraper = std::jthread([address = metrics_address, scrape_every_ms](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const auto next = Clock::now() + std::chrono::milliseconds(scrape_every_ms);
            getAndDiscard(address, "/metrics");
            while (!stop.stop_requested() && Clock::now() < next) {
              std::this_thread::sleep_for(std::min<Clock::duration>(50ms, next - Clock::now()));
            }
          }
        });
      }

      // Posts count commands, with at most spec.window unanswered or at
      // spec.rate a second; false on a stall.
      auto run = [&](int count, const RunSpec& spec) {
        const int first = next;
        const auto started = Clock::now();
        const auto deadline =
            started + 60s + count * 20ms +
            (spec.rate > 0
                 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count / spec.rate))
                 : Clock::duration::zero());
        for (int posted = 0; posted < count; ++posted) {
          if (spec.rate > 0) {
            std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(posted / spec.rate)));
          }
          if (spec.window > 0) {
            std::unique_lock lock(tracker.mutex);
            if (!tracker.changed.wait_until(lock, deadline, [&] { return next - tracker.answered < spec.window; })) {
              return false;
            }
          }
          const int i = next++;
          if (!discord.World().PostMessage(halcy::standin::sandbox::kGeneral, halcy::standin::sandbox::kTester,
                                           fmt::format("Hy.solve {} + 1", i))) {
            return false;
          }
        }
        std::unique_lock lock(tracker.mutex);
        return tracker.changed.wait_until(lock, deadline, [&] { return tracker.answered >= first + count; });
      };

      if (!run(100, {.window = 8, .rate = 0})) {  // warm-up: connections, prepared statements
        std::fprintf(stderr, "bot_bench: the warm-up stalled\n");
        return 1;
      }
      if (&spec_of_bot == &bots.front()) {
        std::printf("global limit: %s; %d commands a run\n", discord_limit ? "Discord's 50 requests/s" : "lifted",
                    commands);
        std::printf("%-32s %9s %10s %8s %8s %8s %11s %12s %12s %9s\n", "run", "seconds", "commands/s", "p50 ms",
                    "p99 ms", "max ms", "CPU ms/cmd", "switches/cmd", "syscalls/cmd", "RSS MB");
      }
      std::string tool;
      for (const RunSpec& spec : runs) {
        const int count = spec.count > 0 ? spec.count : commands;
        discord.Rest().ClearRequests();
        const int first = next;
        const auto cpu_before = halcy::bench::CpuTime(pid);
        const auto switches_before = halcy::bench::ContextSwitches(pid);
        const auto shares_before = halcy::bench::ThreadShares(pid);
        const auto started = Clock::now();
        if (!run(count, spec)) {
          std::fprintf(stderr, "bot_bench: run %s stalled after %d answers\n", spec.Name().c_str(), tracker.answered);
          status = 1;
          break;
        }
        const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const auto cpu = halcy::bench::CpuTime(pid) - cpu_before;
        long long switches = halcy::bench::ContextSwitches(pid) - switches_before;
        const auto shares_after = halcy::bench::ThreadShares(pid);
        const double rss_mb =
            static_cast<double>(halcy::bench::StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS")) /
            1024.0;
        // The bot's Create Message requests, matched to their commands. The
        // world hands out the bot's message before the REST server logs the
        // request, so the last entries may take a moment to appear.
        std::vector<double> latencies;
        for (int look = 0; look < 100; ++look) {
          latencies.clear();
          const auto requests = discord.Rest().Requests();
          std::lock_guard lock(tracker.mutex);
          for (const auto& request : requests) {
            if (request.method != "POST" || request.route != "/channels/{channel_id}/messages") continue;
            boost::system::error_code ec;
            auto body = json::parse(request.body, ec);
            if (ec || !body.is_object() || !body.as_object().contains("content")) continue;
            auto i = indexOf(body.as_object().at("content").as_string(), "The result is: ", 1);
            if (!i || *i < first || *i >= first + count) continue;
            auto sent = tracker.sent.find(*i);
            if (sent == tracker.sent.end()) continue;
            latencies.push_back(std::chrono::duration<double, std::milli>(request.received - sent->second).count());
          }
          if (static_cast<int>(latencies.size()) >= count) break;
          std::this_thread::sleep_for(10ms);
        }
        // The same run again, counted: perf (or strace) slows the bot down.
        long long syscalls = -1;
        long long counted_switches = -1;
        if (count_syscalls) {
          std::this_thread::sleep_for(1s);
          SyscallCounter counter(pid);
          tool = counter.Tool();
          if (!run(count, spec)) {
            std::fprintf(stderr, "bot_bench: counted run %s stalled\n", spec.Name().c_str());
            status = 1;
            break;
          }
          const auto counts = counter.Finish();
          syscalls = counts.syscalls;
          counted_switches = counts.switches;
        }
        const std::string syscall_text = syscalls >= 0 ? fmt::format("{:.1f}", double(syscalls) / count) : "-";
        std::printf("%-32s %9.2f %10.0f %8.2f %8.2f %8.2f %11.3f %12.1f %12s %9.1f\n", (spec.Name() + label).c_str(),
                    elapsed, count / elapsed, percentile(latencies, 0.5), percentile(latencies, 0.99),
                    percentile(latencies, 1.0), std::chrono::duration<double, std::milli>(cpu).count() / count,
                    double(switches) / count, syscall_text.c_str(), rss_mb);
        table.push_back({.bot = spec_of_bot.floor ? "floor" : "halcy",
                         .lookups = spec_of_bot.lookups,
                         .run = spec.Name(),
                         .cpu_ms = std::chrono::duration<double, std::milli>(cpu).count() / count,
                         .switches = double(switches) / count,
                         .syscalls = syscalls >= 0 ? double(syscalls) / count : -1,
                         .counted_switches = counted_switches >= 0 ? double(counted_switches) / count : -1});
        // Where the CPU went, by thread name (threads that lived through the run).
        std::string by_thread;
        for (const auto& [name, after] : shares_after) {
          const auto before = shares_before.find(name);
          const auto cpu =
              after.cpu - (before == shares_before.end() ? std::chrono::microseconds(0) : before->second.cpu);
          const long long sw = after.switches - (before == shares_before.end() ? 0 : before->second.switches);
          if (cpu.count() == 0 && sw == 0) continue;
          by_thread += fmt::format("  {} {:.3f}/{:.1f}", name,
                                   std::chrono::duration<double, std::milli>(cpu).count() / count, double(sw) / count);
        }
        std::printf("  by thread (CPU ms/cmd, switches/cmd):%s\n", by_thread.c_str());
        std::fflush(stdout);
        if (static_cast<int>(latencies.size()) != count) {
          std::fprintf(stderr, "bot_bench: %zu of %d answers matched\n", latencies.size(), count);
        }
      }
      if (!tool.empty()) {
        std::printf("system calls and context switches counted by %s\n",
                    tool == "perf" ? "perf stat -e raw_syscalls:sys_enter,context-switches -p PID"
                                   : "strace -c -f -p PID (context switches from /proc)");
      }
      scraper = {};
      (*bot)->Signal(SIGTERM);
      (*bot)->WaitExit(10s);
      if (status != 0) break;
    }
    // Side by side: each halcy run beside the minimal bot's with the same
    // lookups; a run given more than once (--burst 5000 --burst 5000), or a
    // bot that ran more than once, is averaged.
    if (floor) {
      auto find = [&](const std::string& bot, const std::string& setting,
                      const std::string& run) -> std::optional<Figures> {
        Figures sum;
        int rows = 0, counted = 0;
        sum.syscalls = 0;
        sum.counted_switches = 0;
        for (const auto& row : table) {
          if (row.bot != bot || row.lookups != setting || row.run != run) continue;
          ++rows;
          sum.cpu_ms += row.cpu_ms;
          sum.switches += row.switches;
          if (row.syscalls >= 0) {
            ++counted;
            sum.syscalls += row.syscalls;
            sum.counted_switches += row.counted_switches;
          }
        }
        if (rows == 0) return std::nullopt;
        sum.cpu_ms /= rows;
        sum.switches /= rows;
        sum.syscalls = counted ? sum.syscalls / counted : -1;
        sum.counted_switches = counted ? sum.counted_switches / counted : -1;
        return sum;
      };
      std::vector<std::string> run_names;
      for (const RunSpec& spec : runs) {
        if (std::find(run_names.begin(), run_names.end(), spec.Name()) == run_names.end()) {
          run_names.push_back(spec.Name());
        }
      }
      auto per = [](double value, const char* format) {
        return value < 0 ? std::string("-") : fmt::format(fmt::runtime(format), value);
      };
      std::printf("\nper command, halcy / minimal bot of the same shape (bench/floor/floor_bot)\n");
      std::printf("%-12s %-8s %10s %10s %7s %16s %16s\n", "run", "lookups", "halcy ms", "floor ms", "ratio",
                  "syscalls h/f", "switches h/f");
      for (const auto& setting : lookups) {
        for (const std::string& name : run_names) {
          const auto h = find("halcy", setting, name);
          const auto f = find("floor", setting, name);
          if (!h || !f) continue;
          std::printf("%-12s %-8s %10.3f %10.3f %7.2f %16s %16s\n", name.c_str(),
                      setting.empty() ? "env" : setting.c_str(), h->cpu_ms, f->cpu_ms,
                      f->cpu_ms > 0 ? h->cpu_ms / f->cpu_ms : 0.0,
                      (per(h->syscalls, "{:.1f}") + " / " + per(f->syscalls, "{:.1f}")).c_str(),
                      (per(h->switches, "{:.1f}") + " / " + per(f->switches, "{:.1f}")).c_str());
        }
      }
      std::printf(
          "CPU: user + system from /proc/PID/stat; switches: voluntary + nonvoluntary of every thread\n"
          "(/proc/PID/task/*/status), both from the uncounted run; syscalls from the counted run\n");
    }
  }
  halcy::bench::StopServer();
  return status;
}
