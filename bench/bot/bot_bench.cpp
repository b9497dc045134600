// Commands per second, latency and CPU time of the real halcy process.
//
//   bot_bench [COMMANDS [WINDOW...]]     (default: 2000 commands, windows 1 and 32)
//
// The stand-in (with the sandbox guild) posts COMMANDS messages "Hy.solve i + 1"
// as tester, keeping at most WINDOW unanswered at a time. Latency is the bot's
// own: from the stand-in handing MESSAGE_CREATE to its gateway to the bot's
// Create Message arriving at its REST server. CPU time is the bot process's
// user + system time (/proc/PID/stat) over the measured commands. The
// stand-in's and the bot's rate limits are lifted, so that the bot itself is
// measured. Uses DATABASE_URL, or a private PostgreSQL server of its own.
#include <signal.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "support/child_process.hpp"
#include "cmd/halcy-sandbox/database.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"

namespace {

namespace json = boost::json;
namespace hs = halcy::sandbox;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// User + system CPU time of a process.
std::chrono::microseconds cpuTime(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  return std::chrono::microseconds((utime + stime) * 1'000'000 / ticks);
}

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

}  // namespace

int main(int argc, char** argv) {
  int commands = 2000;
  std::vector<int> windows;
  if (argc > 1) commands = std::max(1, std::atoi(argv[1]));
  for (int i = 2; i < argc; ++i) windows.push_back(std::max(1, std::atoi(argv[i])));
  if (windows.empty()) windows = {1, 32};

  // The database.
  std::string conninfo;
  std::filesystem::path pg_state;
  if (const char* url = std::getenv("DATABASE_URL"); url && *url) {
    conninfo = url;
  } else {
    pg_state = std::filesystem::temp_directory_path() / ("halcy-bot-bench-" + std::to_string(getpid()));
    auto started = halcy::RunAndCapture({HALCY_PG_CLUSTER_SCRIPT, "start", pg_state.string()});
    if (!started) {
      std::fprintf(stderr, "bot_bench: %s\n", started.error().text().c_str());
      return 1;
    }
    std::ifstream host(pg_state / "host");
    std::string dir;
    std::getline(host, dir);
    conninfo = "host=" + dir + " user=postgres dbname=postgres";
  }
  int status = 0;
  {
    auto pool = halcy::postgres::Pool::Open(conninfo, {.MaxOpen = 2, .MaxIdle = 1});
    if (!pool) {
      std::fprintf(stderr, "bot_bench: %s\n", pool.error().text().c_str());
      return 1;
    }
    if (auto done = hs::Provision(**pool, {.guild_id = halcy::standin::sandbox::kGuild, .prefixes = {"Hy.", "hy."}, .user_ids = {}});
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
    env["HALCY_GLOBAL_RATE_LIMIT"] = "1000000";
    std::mutex out_mutex;
    std::condition_variable out_changed;
    bool running = false;
    auto bot = halcy::ChildProcess::Start({.program = HALCY_BOT_BINARY,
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
      std::fprintf(stderr, "bot_bench: %s\n", bot.error().text().c_str());
      return 1;
    }
    {
      std::unique_lock lock(out_mutex);
      if (!out_changed.wait_for(lock, 30s, [&] { return running; }) ||
          !discord.Gateway().WaitForLiveSessions(1, 10s)) {
        std::fprintf(stderr, "bot_bench: the bot did not start\n");
        return 1;
      }
    }
    discord.Gateway().WaitForPayloads(3, 1, 5s);

    int next = 0;
    // Posts count commands with at most window unanswered; false on a stall.
    auto run = [&](int count, int window) {
      const int first = next;
      const auto deadline = Clock::now() + 30s + count * 20ms;
      for (int posted = 0; posted < count; ++posted) {
        {
          std::unique_lock lock(tracker.mutex);
          if (!tracker.changed.wait_until(lock, deadline, [&] { return next - tracker.answered < window; })) {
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

    if (!run(100, 8)) {  // warm-up: connections, prepared statements
      std::fprintf(stderr, "bot_bench: the warm-up stalled\n");
      return 1;
    }
    std::printf("%-8s %8s %10s %12s %10s %10s %10s %16s\n", "window", "commands", "seconds", "commands/s", "p50 ms",
                "p99 ms", "max ms", "CPU ms/1000 cmd");
    for (int window : windows) {
      const int first = next;
      const auto cpu_before = cpuTime((*bot)->Pid());
      const auto started = Clock::now();
      if (!run(commands, window)) {
        std::fprintf(stderr, "bot_bench: window %d stalled after %d answers\n", window, tracker.answered);
        status = 1;
        break;
      }
      const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
      const auto cpu = cpuTime((*bot)->Pid()) - cpu_before;
      // The bot's Create Message requests, matched to their commands. The
      // world hands out the bot's message before the REST server logs the
      // request, so the last entries may take a moment to appear.
      std::vector<double> latencies;
      for (int look = 0; look < 100; ++look) {
        latencies.clear();
        std::lock_guard lock(tracker.mutex);
        for (const auto& request : discord.Rest().Requests()) {
          if (request.method != "POST" || request.route != "/channels/{channel_id}/messages") continue;
          boost::system::error_code ec;
          auto body = json::parse(request.body, ec);
          if (ec || !body.is_object() || !body.as_object().contains("content")) continue;
          auto i = indexOf(body.as_object().at("content").as_string(), "The result is: ", 1);
          if (!i || *i < first || *i >= first + commands) continue;
          auto sent = tracker.sent.find(*i);
          if (sent == tracker.sent.end()) continue;
          latencies.push_back(std::chrono::duration<double, std::milli>(request.received - sent->second).count());
        }
        if (static_cast<int>(latencies.size()) >= commands) break;
        std::this_thread::sleep_for(10ms);
      }
      std::printf("%-8d %8d %10.2f %12.0f %10.2f %10.2f %10.2f %16.0f\n", window, commands, elapsed,
                  commands / elapsed, percentile(latencies, 0.5), percentile(latencies, 0.99),
                  percentile(latencies, 1.0), std::chrono::duration<double, std::milli>(cpu).count() * 1000.0 / commands);
      if (static_cast<int>(latencies.size()) != commands) {
        std::fprintf(stderr, "bot_bench: %zu of %d answers matched\n", latencies.size(), commands);
      }
    }
    (*bot)->Signal(SIGTERM);
    (*bot)->WaitExit(10s);
  }
  if (!pg_state.empty()) {
    static_cast<void>(halcy::RunAndCapture({HALCY_PG_CLUSTER_SCRIPT, "stop", pg_state.string()}));
    std::filesystem::remove_all(pg_state);
  }
  return status;
}
