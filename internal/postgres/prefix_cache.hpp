#pragma once
// Each guild's command prefixes, kept in memory and reloaded when they change.
//
// A guild's list is read from the database the first time it is asked for
// and then served from memory for as long as the listener on the prefix
// tables vouches for it. The tables' trigger notifies the guild's ID on every
// change of its prefixes (an empty payload: every guild), which marks its
// entry for reloading; so does every (re)connection of the listener, since
// notifications may have been missed while it was down. While the listener is
// down nothing is served from memory: each lookup asks the database.
//
// When the database cannot answer, the guild's last-known list stands in (an
// entry marked for reloading keeps its list for this, and Preload reads every
// guild's at start); a guild never loaded has none.
//
// Safe for concurrent use: lookups share a lock, the listener's events take
// it alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/postgres/listener.hpp"
#include "internal/postgres/prefixes_store.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

struct PrefixLookup {
  // The guild's prefixes; none when the database failed and the guild's list
  // was never loaded.
  std::optional<std::vector<std::string>> Prefixes;
  // The database's error, when it was asked and failed.
  std::optional<Error> Failure;
};

struct PrefixCacheStats {
  std::int64_t Hits = 0;           // lookups answered from memory
  std::int64_t Loads = 0;          // lookups the database answered
  std::int64_t Fallbacks = 0;      // failed lookups answered with the last-known list
  std::int64_t Invalidations = 0;  // changes and (re)connections taken in
  std::size_t Entries = 0;         // guilds with a list in memory
  bool Listening = false;          // entries can be served from memory
};

class PrefixCache {
 public:
  explicit PrefixCache(const PrefixesStore& store) : store_(store) {}
  PrefixCache(const PrefixCache&) = delete;
  PrefixCache& operator=(const PrefixCache&) = delete;

  PrefixLookup GuildPrefixes(discord::Snowflake guild_id);

  // Reads every guild's prefixes at once, as last-known lists for an outage
  // that comes before a guild's first message. They are not served from
  // memory: each guild's first lookup still asks the database, so the order of
  // its list is the one its own query gives. Guilds already in memory keep
  // their entries.
  [[nodiscard]] Status Preload();

  // The listener's events: LISTEN is in effect (again); the prefixes of a
  // guild changed (empty: of any guild); the listening connection broke.
  void Listening();
  void Changed(std::string_view guild_id);
  void Lost();

  PrefixCacheStats Stats() const;

 private:
  struct Entry {
    std::vector<std::string> prefixes;
    bool fresh = false;  // loaded while listening, and nothing changed since
  };

  const PrefixesStore& store_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<discord::Snowflake, Entry> entries_;
  // Bumped by every change and every (re)connection: a load that saw it move
  // may have read the rows from before the change, so its list is not fresh.
  std::uint64_t generation_ = 0;
  bool listening_ = false;
  std::atomic<std::int64_t> hits_{0}, loads_{0}, fallbacks_{0}, invalidations_{0};
};

// A listener on the prefix tables' notification channel that keeps the
// cache current. It must end before the cache does.
std::unique_ptr<Listener> ListenForPrefixChanges(std::string conninfo, PrefixCache& cache,
                                                 ListenerOptions options = {});

}  // namespace halcy::postgres
