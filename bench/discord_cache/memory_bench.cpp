// Cache bytes per member of a 100,000-member guild.
//
// Every allocation of this program goes through the counting operator new
// below, which adds up malloc_usable_size of each live block (what malloc
// really hands out, rounding included) and counts the blocks, so that glibc's
// 8-byte chunk header can be added as well. The guild's payload is built
// first; the figure is what the cache holds once it has taken the payload in.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include <boost/json.hpp>

#include "discord/cache/state_cache.hpp"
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
  return Count(std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) & ~(static_cast<std::size_t>(a) - 1)));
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

}  // namespace

int main(int argc, char** argv) {
  int members = argc > 1 ? std::atoi(argv[1]) : 100000;

  // One GUILD_CREATE carrying every member.
  {
    Synthetic synthetic(kGuild);
    boost::json::value payload = synthetic.GuildCreate(members);
    Snapshot before;
    auto* cache = new StateCache();
    auto result = cache->Apply("GUILD_CREATE", payload);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message.c_str());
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
