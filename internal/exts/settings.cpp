#include "internal/exts/settings.hpp"

#include <string_view>

#include <fmt/format.h>

#include "discord/cache/permissions.hpp"
#include "discord/session.hpp"
#include "internal/exts/arguments.hpp"
#include "internal/exts/cached.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/report.hpp"
#include "support/console.hpp"

namespace halcy::exts {

namespace {

// One channel setting: its column and replies.
struct ChannelSetting {
  postgres::ChannelSetting column;
  std::string_view set_reply;
  std::string_view clear_reply;
  std::string_view unset_reply;
  std::string_view current_reply;  // with the channel mention for {}
  // A second reply line when the channel set is one every member can read;
  // empty: none.
  std::string_view open_channel_note = {};
};

constexpr ChannelSetting kLogging{
    .column = postgres::ChannelSetting::Logging,
    .set_reply = "Logging Channel Updated.",
    .clear_reply = "Logging Channel Updated.",
    .unset_reply = "The logging channel is not set.",
    .current_reply = "The logging channel is currently {}",
    .open_channel_note = "Everyone in this server can read that channel, so edits and deletions in channels "
                         "hidden from @everyone are not logged there.",
};

constexpr ChannelSetting kWelcome{
    .column = postgres::ChannelSetting::Welcome,
    .set_reply = "Welcome Channel Updated.",
    .clear_reply = "Welcomer Disabled.",
    .unset_reply = "The welcomer is disabled.",
    .current_reply = "The welcome channel is currently {}",
};

constexpr ChannelSetting kPuzzle{
    .column = postgres::ChannelSetting::Puzzle,
    .set_reply = "Puzzle Channel Updated.",
    .clear_reply = "Puzzle Channel Updated.",
    .unset_reply = "The puzzle channel is not set.",
    .current_reply = "The puzzle channel is currently {}",
};

void setChannel(const postgres::GuildSettingsStore& store, const ChannelSetting& setting,
                const tessara::Context& context,
                const std::vector<std::string>& words) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  const std::string guild_id = guild->ToString();
  const std::string id = ChannelArgument(words);
  PrintLine(Escape(id));

  if (id.empty()) {
    if (auto cleared = store.ClearChannel(setting.column, guild_id); !cleared) {
      Report(context, "Error Updating Database", cleared.error());
      return;
    }
    context.Send(std::string(setting.clear_reply));
    return;
  }

  auto channel = CachedChannel(context, id);
  if (!channel) {
    Report(context, "Can't find that channel.", channel.error());
    return;
  }
  if (channel->GuildID != *guild) {
    Report(context, "The channel passed is not in this guild.");
    return;
  }
  // The cached channel's ID, in canonical decimal form: "0300…" and "300…"
  // name the same channel and are stored alike.
  if (auto updated = store.SetChannel(setting.column, guild_id, channel->ID.ToString()); !updated) {
    Report(context, "Error Updating Database", updated.error());
    return;
  }
  std::string reply(setting.set_reply);
  if (!setting.open_channel_note.empty() &&
      discord::EveryoneCanView(context.Session->State(), channel->ID).value_or(false)) {
    reply += "\n" + std::string(setting.open_channel_note);
  }
  context.Send(reply);
}

void getChannel(const postgres::GuildSettingsStore& store, const ChannelSetting& setting,
                const tessara::Context& context) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto row = store.Channel(setting.column, guild->ToString());
  if (!row) {
    PrintLine(row.error().text());
    Report(context, "Error getting data from the database.", row.error());
    return;
  }
  const std::string& stored = *row;
  if (stored.empty()) {
    context.Send(std::string(setting.unset_reply));
    return;
  }
  auto channel = CachedChannel(context, stored);
  if (!channel) {
    PrintLine(Escape(channel.error().text()));
    Report(context, "I got the channel ID but it does not appear to be a valid channel in this guild.",
           channel.error());
    return;
  }
  const std::string mention = fmt::format("<#{}>", channel->ID.ToString());
  context.Send(fmt::format(fmt::runtime(setting.current_reply), mention));
}

}  // namespace

void loggingChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  setChannel(stores.GuildSettings, kLogging, context, words);
}
void getLoggingChannel(const Stores& stores, tessara::Context context, std::vector<std::string>) {
  getChannel(stores.GuildSettings, kLogging, context);
}
void welcomeChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  setChannel(stores.GuildSettings, kWelcome, context, words);
}
void getWelcomeChannel(const Stores& stores, tessara::Context context, std::vector<std::string>) {
  getChannel(stores.GuildSettings, kWelcome, context);
}
void puzzleChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  setChannel(stores.GuildSettings, kPuzzle, context, words);
}
void getPuzzleChannel(const Stores& stores, tessara::Context context, std::vector<std::string>) {
  getChannel(stores.GuildSettings, kPuzzle, context);
}

void puzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  const std::string guild_id = guild->ToString();
  const std::string id = RoleArgument(words);
  PrintLine(Escape(id));

  if (id.empty()) {
    if (auto cleared = stores.GuildSettings.ClearPuzzleRole(guild_id); !cleared) {
      Report(context, "Error Updating Database", cleared.error());
      return;
    }
    context.Send("Puzzle Role Cleared.");
    return;
  }

  auto role = CachedRole(context, *guild, id);
  if (!role) {
    Report(context, "Can't find that Role.", role.error());
    return;
  }
  // RequireGuild has made sure the context carries the guild.
  if (auto refusal = PuzzleRoleRefusal(*context.Guild, context.Member.get(), context.User->ID, *role)) {
    Report(context, *refusal);
    return;
  }
  const std::string role_id = role->ID.ToString();
  if (auto inserted = stores.Roles.Register(role_id, guild_id); !inserted) {
    Report(context, "Error Updating Database", inserted.error());
    return;
  }
  if (auto updated = stores.GuildSettings.SetPuzzleRole(guild_id, role_id); !updated) {
    Report(context, "Error Updating Database", updated.error());
    return;
  }
  context.Send("Puzzle Role Updated.");
}

std::optional<std::string_view> PuzzleRoleRefusal(const discord::Guild& guild, const discord::Member* member,
                                                  discord::Snowflake user, const discord::Role& role) {
  if (discord::MentionPings(role, guild.ID, discord::BasePermissions(guild, member, user))) return std::nullopt;
  return kPuzzleRoleNotMentionable;
}

void getPuzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string>) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto row = stores.GuildSettings.PuzzleRole(guild->ToString());
  if (!row) {
    PrintLine(row.error().text());
    Report(context, "Error getting data from the database.", row.error());
    return;
  }
  const std::optional<std::string>& stored = *row;
  if (!stored) {
    context.Send("The puzzle role is not set.");
    return;
  }
  auto role = CachedRole(context, *guild, *stored);
  if (!role) {
    PrintLine(Escape(role.error().text()));
    Report(context, "I got the role ID but it does not appear to be a valid role in this guild.", role.error());
    return;
  }
  context.Send(fmt::format("The puzzle role is currently <@&{}>", role->ID.ToString()));
}

void addGuildCommand(const Stores& stores, tessara::Context context, std::vector<std::string>) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  const std::string guild_id = guild->ToString();
  if (auto existing = stores.GuildSettings.FindGuild(guild_id)) {
    Report(context, "This guild is already in my database");
    return;
  }
  if (auto inserted = stores.GuildSettings.AddGuild(guild_id); !inserted) {
    PrintLine(inserted.error().text());
    Report(context, "There was a problem inserting this guild into the database", inserted.error());
    return;
  }
  context.Send("This guild has been added.");
}

}  // namespace halcy::exts
