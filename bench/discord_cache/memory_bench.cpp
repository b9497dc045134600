// Memory per member of a 100,000-member guild: what the process keeps
// (RSS growth) and what the cache itself holds.
//
// Process memory: the GUILD_CREATE is built as the gateway's text (a
// dispatch frame) and handed, on a thread of its own as on the gateway's I/O
// thread, to the gateway decoder and the state cache, then everything but
// the cache is dropped; the figure is the growth of VmRSS (/proc/self/status)
// from before the text was decoded to after, per member. Each way of
// decoding runs in a child process of its own, forked from a parent whose
// heap was trimmed after building the text, so that no run reuses another's
// freed memory.
//
// Cache bytes: every allocation of this program goes through the counting
// operator new below, which adds up malloc_usable_size of each live block
// (what malloc really hands out, rounding included) and counts the blocks,
// so that glibc's 8-byte chunk header can be added as well. The figure is
// what the cache holds once it has taken the payload in.
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json.hpp>

#include "bench/support/proc_stats.hpp"
#include "discord/cache/state_cache.hpp"
#include "discord/gateway/decode.hpp"
#include "discord/model/padded_text.hpp"
#include "bench/discord_cache/synthetic.hpp"

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> live_blocks{0};

void* Count(void* p) {
  if (!p) throw std::bad_alloc();
  live_bytes += static_cast<long long>(malloc_usable_size(p));
  ++live_blocks;
  return p;
}

void Uncount(void* p) {
  if (!p) return;
  live_bytes -= static_cast<long long>(malloc_usable_size(p));
  --live_blocks;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Count(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return Count(std::malloc(n ? n : 1)); }
void* operator new(std::size_t n, std::align_val_t a) {
  return Count(std::aligned_alloc(static_cast<std::size_t>(a),
                                  (n + static_cast<std::size_t>(a) - 1) & ~(static_cast<std::size_t>(a) - 1)));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { Uncount(p); }
void operator delete[](void* p) noexcept { Uncount(p); }
void operator delete(void* p, std::size_t) noexcept { Uncount(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncount(p); }
void operator delete(void* p, std::align_val_t) noexcept { Uncount(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Uncount(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Uncount(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Uncount(p); }

namespace {

using halcy::discord::Snowflake;
using halcy::discord::StateCache;
using halcy::discord::bench::Synthetic;

constexpr std::uint64_t kGuild = 100000000000000000ULL;

struct Snapshot {
  long long bytes = live_bytes.load();
  long long blocks = live_blocks.load();
};

void Report(const char* how, int members, const Snapshot& before, const Snapshot& after) {
  double bytes = static_cast<double>(after.bytes - before.bytes);
  double blocks = static_cast<double>(after.blocks - before.blocks);
  std::printf("%-28s members=%d  cache=%.1f MB  %.1f bytes/member  (%.1f with malloc headers, %.2f blocks/member)\n",
              how, members, bytes / 1e6, bytes / members, (bytes + 8 * blocks) / members, blocks / members);
}

// The peak RSS (VmHWM) starts again from the current RSS.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

enum class Decoder {
  Parse,               // boost::json::parse into malloc's heap, as the gateway read messages before
  ParseTrim,           // the same, then malloc_trim(0)
  GatewayDecoder,      // the gateway's decoder (an arena for large messages), no trim
  GatewayDecoderTrim,  // the gateway's decoder and its trim after a large message: what the shard does
  Streamed,            // no tree: the cache reads the text of "d" member by member (ApplyGuildCreate), then the trim
};

struct Way {
  Decoder decoder;
  const char* name;
};

constexpr Way kWays[] = {
    {Decoder::Parse, "json::parse"},
    {Decoder::ParseTrim, "json::parse + malloc_trim"},
    {Decoder::GatewayDecoder, "decoder, no trim"},
    {Decoder::GatewayDecoderTrim, "decoder + trim"},
    {Decoder::Streamed, "streamed (the shard)"},
};

// The frame's "d" in place: its text runs from after "d": to the frame's
// closing brace, and the rest of the padded buffer follows it.
halcy::discord::PaddedView DataOf(const halcy::discord::PaddedText& frame) {
  const std::string_view text = frame.View();
  const std::size_t at = text.find("\"d\":") + 4;
  const std::string_view data = text.substr(at, text.size() - 1 - at);
  return halcy::discord::PaddedView(data, frame.Padded().Capacity() - at);
}

// In a child process: decodes the frame, applies its "d" to a new cache on
// a thread of its own, drops everything but the cache, and reports.
int MeasureProcess(const Way& way, const halcy::discord::PaddedText& padded, int members) {
  const std::string_view frame = padded.View();
  Snapshot before;
  const long rss_before = halcy::bench::SelfStatusField("VmRSS");
  ResetPeak();
  StateCache* cache = nullptr;
  std::string failure;
  double read_cpu_ms = 0;
  std::thread reader([&] {
    timespec cpu_start{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
    if (way.decoder == Decoder::Streamed) {
      halcy::discord::gateway::FixHeapThresholds();  // as the shard does for a large message
      cache = new StateCache();
      auto result = cache->ApplyGuildCreate(DataOf(padded));
      if (!result) failure = result.error().text();
      timespec cpu_end{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
      read_cpu_ms = static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 +
                    static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6;
      return;
    }
    boost::system::error_code ec;
    // Constructed, never assigned: assignment would copy into the target's storage.
    const bool plain = way.decoder == Decoder::Parse || way.decoder == Decoder::ParseTrim;
    boost::json::value parsed =
        plain ? boost::json::parse(frame, ec) : halcy::discord::gateway::DecodeMessage(frame, ec);
    if (ec || !parsed.is_object()) {
      failure = "the frame does not parse";
      return;
    }
    boost::json::value* d = parsed.as_object().if_contains("d");
    boost::json::value data = d ? boost::json::value(std::move(*d)) : boost::json::value();
    cache = new StateCache();
    auto result = cache->Apply("GUILD_CREATE", data);
    if (!result) failure = result.error().text();
    result = halcy::Result<halcy::discord::CacheEvent>();
    data = nullptr;
    parsed = nullptr;  // the message gone, as when the shard's handler returns
    timespec cpu_end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
    read_cpu_ms = static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 +
                  static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6;
  });
  reader.join();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  const auto trim_start = std::chrono::steady_clock::now();
  if (way.decoder == Decoder::ParseTrim) malloc_trim(0);
  if ((way.decoder == Decoder::GatewayDecoderTrim || way.decoder == Decoder::Streamed) &&
      halcy::discord::gateway::IsLargeMessage(frame.size())) {
    halcy::discord::gateway::ReturnFreedHeap();
  }
  const std::chrono::duration<double, std::milli> trim_time = std::chrono::steady_clock::now() - trim_start;
  const long rss_after = halcy::bench::SelfStatusField("VmRSS");
  const long peak = halcy::bench::SelfStatusField("VmHWM");
  Snapshot after;
  const double growth = static_cast<double>(rss_after - rss_before) * 1024.0;
  const double cache_bytes = static_cast<double>(after.bytes - before.bytes);
  std::printf(
      "%-28s members=%d  RSS growth=%.1f MB  %.1f bytes/member  (cache %.1f bytes/member; peak RSS +%.0f MB; "
      "decode + apply %.0f ms of CPU, trim %.1f ms)\n",
      way.name, members, growth / 1e6, growth / members, cache_bytes / members,
      static_cast<double>(peak - rss_before) * 1024.0 / 1e6, read_cpu_ms, trim_time.count());
  std::fflush(stdout);
  delete cache;
  return 0;
}

// The process figures: the frame built once, each way in a child.
int MeasureProcesses(int members) {
  halcy::discord::PaddedText frame;
  {
    Synthetic synthetic(kGuild);
    boost::json::object dispatch{{"op", 0}, {"s", 1}, {"t", "GUILD_CREATE"}, {"d", synthetic.GuildCreate(members)}};
    frame.Assign(boost::json::serialize(dispatch));
  }
  malloc_trim(0);  // the building's own freed memory
  std::printf("GUILD_CREATE frame of %.1f MB through the gateway decoder and the cache, on one thread:\n",
              static_cast<double>(frame.Size()) / 1e6);
  std::fflush(stdout);
  int status = 0;
  for (const Way& way : kWays) {
    pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) std::_Exit(MeasureProcess(way, frame, members));
    int code = 0;
    waitpid(child, &code, 0);
    if (!WIFEXITED(code) || WEXITSTATUS(code) != 0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int members = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (MeasureProcesses(members) != 0) return 1;
  std::printf("\nCache bytes, the payload applied as a parsed value:\n");

  // One GUILD_CREATE carrying every member.
  {
    Synthetic synthetic(kGuild);
    boost::json::value payload = synthetic.GuildCreate(members);
    Snapshot before;
    auto* cache = new StateCache();
    auto result = cache->Apply("GUILD_CREATE", payload);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().text().c_str());
      return 1;
    }
    result = halcy::Result<halcy::discord::CacheEvent>();  // drop the returned guild
    Snapshot after;
    Report("GUILD_CREATE", members, before, after);
    auto stats = cache->Stats();
    std::printf("  held: %zu members, %zu users\n", stats.Members, stats.Users);
    delete cache;
  }

  // An empty GUILD_CREATE, then GUILD_MEMBERS_CHUNK of 1,000 members each.
  {
    Synthetic synthetic(kGuild);
    boost::json::value guild = synthetic.GuildCreate(0);
    std::vector<boost::json::value> chunks;
    for (int first = 0; first < members; first += 1000) {
      boost::json::array list;
      for (int i = first; i < std::min(members, first + 1000); ++i) {
        list.push_back(synthetic.Member(Synthetic::kFirstUser + static_cast<std::uint64_t>(i)));
      }
      chunks.push_back(boost::json::object{{"guild_id", std::to_string(kGuild)}, {"members", std::move(list)}});
    }
    Snapshot before;
    auto* cache = new StateCache();
    (void)cache->Apply("GUILD_CREATE", guild);
    for (const auto& chunk : chunks) (void)cache->Apply("GUILD_MEMBERS_CHUNK", chunk);
    Snapshot after;
    Report("GUILD_MEMBERS_CHUNK x1000", members, before, after);
    delete cache;
  }
  return 0;
}
