/*
 * Answers prefix lookups from memory when it may, and otherwise from the store. A lookup checks
 * its entry under the shared lock, queries with no lock held, then takes the exclusive lock to
 * save the result. The listener's events move a generation counter, which a lookup compares across
 * its query to tell whether the list it got can be served again.
 */
#include "internal/postgres/prefix_cache.hpp"

#include <mutex>

namespace halcy::postgres {

PrefixLookup PrefixCache::GuildPrefixes(discord::Snowflake guild_id) {
  std::uint64_t generation = 0;
  bool listening = false;
  {
    std::shared_lock lock(mutex_);
    if (listening_) {
      auto found = entries_.find(guild_id);
      if (found != entries_.end() && found->second.fresh) {
        hits_.fetch_add(1, std::memory_order_relaxed);
        return {found->second.prefixes, std::nullopt};
      }
    }
    generation = generation_;
    listening = listening_;
  }

  // No lock is held while the database works, so events and other lookups go on meanwhile. Two
  // lookups of one guild may both load it; the later to lock overwrites the entry.
  auto loaded = store_.GuildPrefixes(guild_id);
  std::unique_lock lock(mutex_);
  if (loaded) {
    loads_.fetch_add(1, std::memory_order_relaxed);
    Entry& entry = entries_[guild_id];
    entry.prefixes = *loaded;
    // Example: a load starts at generation 4 and Changed moves it to 5 before the rows arrive. The
    // list is returned and kept as last known, but the next lookup asks the database again.
    entry.fresh = listening && listening_ && generation_ == generation;
    return {std::move(*loaded), std::nullopt};
  }
  auto known = entries_.find(guild_id);
  if (known == entries_.end()) return {std::nullopt, std::move(loaded.error())};
  fallbacks_.fetch_add(1, std::memory_order_relaxed);
  return {known->second.prefixes, std::move(loaded.error())};
}

Status PrefixCache::Preload() {
  auto guilds = store_.AllGuildPrefixes();
  if (!guilds) return std::unexpected(guilds.error());
  std::unique_lock lock(mutex_);
  for (auto& [guild, prefixes] : *guilds) entries_.try_emplace(guild, Entry{std::move(prefixes), false});
  return Ok();
}

void PrefixCache::Listening() {
  std::unique_lock lock(mutex_);
  ++generation_;
  for (auto& [guild, entry] : entries_) entry.fresh = false;
  listening_ = true;
  invalidations_.fetch_add(1, std::memory_order_relaxed);
}

void PrefixCache::Changed(std::string_view guild_id) {
  std::unique_lock lock(mutex_);
  ++generation_;
  if (guild_id.empty()) {
    for (auto& [guild, entry] : entries_) entry.fresh = false;
  } else if (auto id = discord::Snowflake::Parse(guild_id)) {
    // A payload that is no ID names no guild a message comes from.
    if (auto found = entries_.find(*id); found != entries_.end()) found->second.fresh = false;
  }
  invalidations_.fetch_add(1, std::memory_order_relaxed);
}

void PrefixCache::Lost() {
  std::unique_lock lock(mutex_);
  ++generation_;
  // The fresh flags may stay set here: a lookup tests listening_ first, and Listening clears them
  // before it sets listening_ again.
  listening_ = false;
}

PrefixCacheStats PrefixCache::Stats() const {
  std::shared_lock lock(mutex_);
  return {.Hits = hits_.load(),
          .Loads = loads_.load(),
          .Fallbacks = fallbacks_.load(),
          .Invalidations = invalidations_.load(),
          .Entries = entries_.size(),
          .Listening = listening_};
}

std::unique_ptr<Listener> ListenForPrefixChanges(std::string conninfo, PrefixCache& cache, ListenerOptions options) {
  return std::make_unique<Listener>(
      std::move(conninfo), std::string(kPrefixesChannel),
      ListenerEvents{.Listening = [&cache] { cache.Listening(); },
                     .Notified = [&cache](std::string_view payload) { cache.Changed(payload); },
                     .Lost = [&cache] { cache.Lost(); }},
      options);
}

}  // namespace halcy::postgres
