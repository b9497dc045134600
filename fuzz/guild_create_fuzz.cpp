// GUILD_CREATE's two readers on the same bytes: the input as the "d" of a
// GUILD_CREATE, applied as a parsed tree (StateCache::Apply) and as text
// (StateCache::ApplyGuildCreate, simdjson On-Demand), each to a cache that
// already holds a guild sharing users with it. Checks: both refuse it (with
// the same error when the input is JSON) or both take it, and then the
// caches hold the same guild, roles, channels, threads, members and users
// (tests/discord_cache/guild_create_diff.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "tests/discord_cache/guild_create_diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string differs = halcy::discord::testing::CompareGuildCreate(text);
  if (!differs.empty()) std::fprintf(stderr, "%s\n", differs.c_str());
  FUZZ_CHECK(differs.empty());
  return 0;
}
