#pragma once
// Who registers the guilds and members the bot serves: the operator (with
// halcy-admin, or the owner's addGuild), or the bot itself.
//
// With the operator's provisioning a guild the bot serves but nobody
// registered is silent, which is puzzling; the first message there gets one
// logger line per guild saying what to run. With the bot's own, a guild is
// registered with the default prefixes when the bot sees it (GUILD_CREATE,
// at every connection and on joining) or when its first message finds it
// without prefixes, whichever comes first.
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/guild_settings_store.hpp"
#include "internal/postgres/provisioning_store.hpp"

namespace halcy {

// HALCY_PROVISION: operator (the default) or auto.
enum class ProvisionMode { Operator, Auto };

// The prefixes of a guild the bot registers itself.
std::vector<std::string> DefaultPrefixes();

// Safe for concurrent use.
class GuildProvisioning {
 public:
  GuildProvisioning(ProvisionMode mode, const postgres::ProvisioningStore& store,
                    const postgres::GuildSettingsStore& guilds)
      : mode_(mode), store_(store), guilds_(guilds) {}
  GuildProvisioning(const GuildProvisioning&) = delete;
  GuildProvisioning& operator=(const GuildProvisioning&) = delete;

  ProvisionMode Mode() const { return mode_; }

  // The bot sees the guild (GUILD_CREATE). Registers it in auto mode; a
  // failure is logged.
  void Seen(discord::Snowflake guild_id);

  // The prefixes to use for a message in a guild whose list came back empty.
  // Auto: the defaults, after registering the guild (once per process).
  // Operator: none, and the first time for the guild a logger line naming it
  // and the commands that register it.
  std::vector<std::string> WithoutPrefixes(discord::Snowflake guild_id);

  // Registers again the guilds whose registration failed (the database not
  // ready when the bot saw them): once the tables are in place.
  void RetryFailed();

 private:
  void registerGuild(discord::Snowflake guild_id);
  void tellOperator(discord::Snowflake guild_id);
  // Whether the guild is seen here for the first time.
  bool firstTime(discord::Snowflake guild_id);

  const ProvisionMode mode_;
  const postgres::ProvisioningStore& store_;
  const postgres::GuildSettingsStore& guilds_;
  std::mutex mutex_;
  std::unordered_set<discord::Snowflake> handled_;
  std::unordered_set<discord::Snowflake> failed_;  // registrations to try again
};

}  // namespace halcy
