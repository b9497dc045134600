// Process memory per member of a 100,000-member guild, end to end: the
// GUILD_CREATE comes over a WebSocket from the stand-in's gateway, through a
// real Shard (transport, read buffer, decoder) into the state cache, as the
// bot's session applies it on the gateway's I/O thread.
//
// The program starts the stand-in's gateway, then runs itself again as the
// client (a process of its own, so that the server's memory is not counted):
// the client reads VmRSS before it connects and once the guild is in the
// cache, and prints the growth per member.
//
// The client runs four times: with plain text frames and with zlib-stream
// transport compression, each with the tree reader (every dispatch parsed
// into a tree, on_dispatch) and with the streamed one (the session's: a
// large GUILD_CREATE read by the cache from the message's text,
// on_guild_create).
//
//   discord_cache_shard_memory [members]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <zlib.h>

#include "bench/support/proc_stats.hpp"
#include "bench/discord_cache/synthetic.hpp"
#include "support/child_process.hpp"
#include "discord/cache/state_cache.hpp"
#include "discord/gateway/shard.hpp"
#include "standin/gateway/gateway_server.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using halcy::discord::StateCache;
using halcy::discord::bench::Synthetic;

constexpr std::uint64_t kGuild = 100000000000000000ULL;
constexpr std::string_view kToken = "bench-token";

class IoThread {
 public:
  IoThread() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    guard_.reset();
    io_.stop();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::jthread thread_;
};

int RunClient(const std::string& url, int members, bool zlib_stream, bool streamed) {
  IoThread io;
  StateCache cache;
  std::atomic<bool> applied{false};
  std::atomic<bool> failed{false};
  std::size_t frame_members = 0;

  halcy::discord::gateway::ShardSettings settings;
  settings.token = std::string(kToken);
  settings.url = url;
  settings.allow_plain_text = true;
  settings.intents = 1 | 2;  // guilds, guild members
  settings.open_timeout = 120s;
  if (zlib_stream) settings.compression = halcy::discord::gateway::GatewayCompression::ZlibStream;
  settings.log = [](std::string_view line) { std::fprintf(stderr, "shard: %.*s\n", int(line.size()), line.data()); };
  halcy::discord::gateway::ShardCallbacks callbacks;
  // What the session does on the I/O thread: the cache takes the event.
  callbacks.on_dispatch = [&](std::string_view type, json::value data) {
    if (type == "GUILD_CREATE") {
      if (const auto* list = data.as_object().if_contains("members"); list && list->is_array())
        frame_members = list->as_array().size();
    }
    auto result = cache.Apply(type, data);
    if (!result) failed = true;
    if (type == "GUILD_CREATE") applied = true;
  };
  // What the session does with a large GUILD_CREATE: the cache reads it from
  // the message's text, member by member.
  if (streamed) {
    callbacks.on_guild_create = [&](halcy::discord::PaddedView data) {
      auto result = cache.ApplyGuildCreate(data);
      if (!result) {
        std::fprintf(stderr, "%s\n", result.error().text().c_str());
        failed = true;
      }
      frame_members = cache.Stats().Members;
      applied = true;
    };
  }

  const long rss_before = halcy::bench::SelfStatusField("VmRSS");
  halcy::discord::gateway::Shard shard(io.io(), settings, callbacks);
  if (auto opened = shard.Open(); !opened) {
    std::fprintf(stderr, "Open failed: %s\n", opened.error().text().c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!applied && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!applied || failed) {
    std::fprintf(stderr, "the GUILD_CREATE did not reach the cache\n");
    return 1;
  }
  // Whatever the shard does once the message is handled (the heap's trim,
  // posted behind it) has run by then.
  std::this_thread::sleep_for(500ms);
  const long rss_after = halcy::bench::SelfStatusField("VmRSS");
  const long peak = halcy::bench::SelfStatusField("VmHWM");
  const auto stats = cache.Stats();
  const double growth = static_cast<double>(rss_after - rss_before) * 1024.0;
  std::printf(
      "%-28s members=%zu  RSS growth=%.1f MB  %.1f bytes/member  (peak RSS +%.0f MB; %d sent, %zu in the frame)\n",
      (std::string(streamed ? "streamed" : "tree") + (zlib_stream ? ", zlib-stream" : "")).c_str(), stats.Members,
      growth / 1e6, growth / static_cast<double>(stats.Members), static_cast<double>(peak - rss_before) * 1024.0 / 1e6,
      members, frame_members);
  std::fflush(stdout);
  (void)shard.Close(1000);
  return 0;
}

int RunServer(const char* self, int members) {
  json::object guild;
  {
    Synthetic synthetic(kGuild);
    guild = synthetic.GuildCreate(members);
  }
  {
    // What zlib-stream puts on the wire for it (the stand-in's compression level).
    const std::string text = json::serialize(guild);
    uLongf packed = compressBound(static_cast<uLong>(text.size()));
    std::string out(packed, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &packed, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    std::printf("GUILD_CREATE of %.1f MB (%.1f MB with zlib) from the stand-in's gateway:\n",
                static_cast<double>(text.size()) / 1e6, static_cast<double>(packed) / 1e6);
  }
  std::fflush(stdout);
  IoThread io;
  halcy::standin::GatewayHooks hooks;
  hooks.bot_user = [] {
    return json::object{{"id", "1"}, {"username", "Halcy"}, {"discriminator", "0"}, {"bot", true}};
  };
  hooks.guild_creates = [&guild] { return std::vector<json::object>{guild}; };
  hooks.token_valid = [](std::string_view token) { return token == kToken; };
  hooks.members = [](std::string) { return std::vector<json::object>{}; };
  halcy::standin::GatewayServer server(io.io(), std::move(hooks));

  const std::string count = std::to_string(members);
  const std::string url = server.Url();
  int status = 0;
  for (const auto& [mode, reader] : {std::pair{"none", "tree"}, std::pair{"zlib-stream", "tree"},
                                     std::pair{"none", "streamed"}, std::pair{"zlib-stream", "streamed"}}) {
    // Each client measures in a fresh process of its own.
    auto ran = halcy::RunAndCapture({self, count, "--client", url, mode, reader});
    if (!ran) {
      std::fprintf(stderr, "client (%s): %s\n", mode, ran.error().text().c_str());
      status = 1;
      continue;
    }
    std::fputs(ran->c_str(), stdout);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int members = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (argc > 5 && std::string_view(argv[2]) == "--client") {
    return RunClient(argv[3], members, std::string_view(argv[4]) == "zlib-stream",
                     std::string_view(argv[5]) == "streamed");
  }
  return RunServer("/proc/self/exe", members);
}
