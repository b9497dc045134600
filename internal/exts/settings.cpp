/*
 * Stores, clears and shows a guild's logging, welcome and puzzle channels and its puzzle role, and
 * adds the guild itself to the database. Each handler first gets the guild from RequireGuild, then
 * works through the stores it is handed and answers with context.Send, or with Report on failure.
 * The three channel settings share one setter and one getter, which take a constant holding the
 * column and reply texts. Values to be set are looked up and checked before anything is written,
 * and stored IDs are looked up again in the session's state before they are shown.
 * SettingsCommands ties the handlers to their command names and gives them common restrictions.
 */
#include "internal/exts/settings.hpp"

#include <string_view>

#include <fmt/format.h>

#include "discord/cache/permissions.hpp"
#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "internal/exts/arguments.hpp"
#include "internal/exts/cached.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/registration.hpp"
#include "internal/exts/report.hpp"
#include "support/console.hpp"

namespace halcy::exts {

namespace {

// One channel setting: its column and replies.
struct ChannelSetting {
  // The qualified name is the store's own type, not this struct. It is the one field that decides
  // which data is touched; the others are only text.
  postgres::ChannelSetting column;
  std::string_view set_reply;
  // Sent when the command names no channel, so it may differ from set_reply, as it does for the
  // welcomer.
  std::string_view clear_reply;
  std::string_view unset_reply;
  // Formatted through fmt::runtime, so the placeholder is not checked at compile time: a malformed
  // one throws when the reply is built.
  std::string_view current_reply;  // with the channel mention for {}
  // A second reply line when the channel set is one every member can read;
  // empty: none.
  std::string_view open_channel_note = {};
};

// The one setting with an open_channel_note, so setting it also checks whether everyone can view
// the channel.
constexpr ChannelSetting kLogging{
    .column = postgres::ChannelSetting::Logging,
    .set_reply = "Logging Channel Updated.",
    .clear_reply = "Logging Channel Updated.",
    .unset_reply = "The logging channel is not set.",
    .current_reply = "The logging channel is currently {}",
    .open_channel_note =
        "Everyone in this server can read that channel, so edits and deletions in channels "
        "hidden from @everyone are not logged there.",
};

// Leaves open_channel_note at its empty default, which makes setChannel skip the visibility check.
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

// Sets or clears one channel setting, depending on whether ChannelArgument finds an ID in the
// words. The single write comes after the checks, so a refused channel leaves the earlier setting
// as it was.
void setChannel(const postgres::GuildSettingsStore& store, const ChannelSetting& setting,
                const tessara::Context& context, const std::vector<std::string>& words) {
  auto guild = RequireGuild(context);
  // RequireGuild reports its own failure, so the handlers just return here.
  if (!guild) return;
  const discord::Snowflake guild_id = *guild;
  const std::string id = ChannelArgument(words);
  PrintLine(Escape(id));

  // An empty ID means "turn it off". This branch comes before the channel lookup, which would have
  // nothing to look up.
  if (id.empty()) {
    if (auto cleared = store.ClearChannel(setting.column, guild_id); !cleared) {
      Report(context, UpdateFailure(cleared.error(), guild_id), cleared.error());
      return;
    }
    static_cast<void>(context.Send(std::string(setting.clear_reply)));  // logged by the session
    return;
  }

  auto channel = CachedChannel(context, id);
  if (!channel) {
    Report(context, "Can't find that channel.", channel.error());
    return;
  }
  // Keeps a guild from pointing its setting at another guild's channel: a command run in guild 10
  // that names a channel of guild 20 ends here, before the store is called.
  if (channel->GuildID != *guild) {
    Report(context, "The channel passed is not in this guild.");
    return;
  }
  // The cached channel's ID, in canonical decimal form: "0300…" and "300…"
  // name the same channel and are stored alike.
  if (auto updated = store.SetChannel(setting.column, guild_id, channel->ID); !updated) {
    Report(context, UpdateFailure(updated.error(), guild_id), updated.error());
    return;
  }
  std::string reply(setting.set_reply);
  // The setting is already stored by now, so this only affects the reply. The empty-note test
  // comes first and spares the other settings the lookup; if visibility can't be worked out,
  // value_or(false) leaves the note out.
  if (!setting.open_channel_note.empty() &&
      discord::EveryoneCanView(context.Session->State(), channel->ID).value_or(false)) {
    reply += "\n" + std::string(setting.open_channel_note);
  }
  static_cast<void>(context.Send(reply));  // logged by the session
}

// Shows one channel setting. There are four outcomes: the read fails, nothing is set, the stored
// channel can't be found, or the channel is mentioned in the reply.
void getChannel(const postgres::GuildSettingsStore& store, const ChannelSetting& setting,
                const tessara::Context& context) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto row = store.Channel(setting.column, *guild);
  if (!row) {
    PrintLine(row.error().text());
    Report(context, ReadFailure(row.error(), *guild), row.error());
    return;
  }
  const discord::Snowflake stored = *row;
  // A false ID is how the store says that no channel is set, which is a normal answer and not an
  // error.
  if (!stored) {
    static_cast<void>(context.Send(std::string(setting.unset_reply)));  // logged by the session
    return;
  }
  // The row holds only an ID, so the channel may no longer be found. That is reported, and the
  // stored ID is left alone.
  auto channel = context.Session->State().GetChannel(stored);
  if (!channel) {
    PrintLine(Escape(channel.error().text()));
    Report(context, "I got the channel ID but it does not appear to be a valid channel in this guild.",
           channel.error());
    return;
  }
  // Discord's channel mention syntax: ID 42 becomes "<#42>", and the logging reply reads "The
  // logging channel is currently <#42>".
  const std::string mention = fmt::format("<#{}>", channel->ID.ToString());
  static_cast<void>(context.Send(fmt::format(fmt::runtime(setting.current_reply), mention)));  // logged by the session
}

}  // namespace

void loggingChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  setChannel(stores.GuildSettings, kLogging, context, words);
}
// The words are unnamed because the getters ignore them: extra text after the command changes
// nothing.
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

// Follows the same course as setChannel, with two additions: the role must pass PuzzleRoleRefusal,
// and it is registered in the roles store before the setting is written.
void puzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  const discord::Snowflake guild_id = *guild;
  const std::string id = RoleArgument(words);
  PrintLine(Escape(id));

  if (id.empty()) {
    // Clears only the guild's setting; the role's entry in the roles store is not touched here.
    if (auto cleared = stores.GuildSettings.ClearPuzzleRole(guild_id); !cleared) {
      Report(context, UpdateFailure(cleared.error(), guild_id), cleared.error());
      return;
    }
    static_cast<void>(context.Send("Puzzle Role Cleared."));  // logged by the session
    return;
  }

  // The lookup is made within the invoking guild, so there is no separate guild comparison as
  // there is for channels.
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
  const discord::Snowflake role_id = role->ID;
  // Registration comes before the setting that refers to the role. If it fails, the handler
  // returns with the previous puzzle role still in place.
  if (auto inserted = stores.Roles.Register(role_id, guild_id); !inserted) {
    Report(context, UpdateFailure(inserted.error(), guild_id), inserted.error());
    return;
  }
  if (auto updated = stores.GuildSettings.SetPuzzleRole(guild_id, role_id); !updated) {
    Report(context, UpdateFailure(updated.error(), guild_id), updated.error());
    return;
  }
  static_cast<void>(context.Send("Puzzle Role Updated."));  // logged by the session
}

// Decides by the permissions of the user who sets the role, taken from the guild and their member
// record, which may be null. No channel is passed in, so channel overwrites play no part. An empty
// result means the role is accepted.
std::optional<std::string_view> PuzzleRoleRefusal(const discord::Guild& guild, const discord::Member* member,
                                                  discord::Snowflake user, const discord::Role& role) {
  if (discord::MentionPings(role, guild.ID, discord::BasePermissions(guild, member, user))) return std::nullopt;
  return kPuzzleRoleNotMentionable;
}

void getPuzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string>) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto row = stores.GuildSettings.PuzzleRole(*guild);
  if (!row) {
    PrintLine(row.error().text());
    Report(context, ReadFailure(row.error(), *guild), row.error());
    return;
  }
  const std::optional<discord::Snowflake> stored = *row;
  // Unlike the channel getter, "not set" is an empty optional here, not a false ID. It must be
  // tested before *stored is read below.
  if (!stored) {
    static_cast<void>(context.Send("The puzzle role is not set."));  // logged by the session
    return;
  }
  // Roles are looked up by guild and ID together, where channels need the ID alone.
  auto role = context.Session->State().GetRole(*guild, *stored);
  if (!role) {
    PrintLine(Escape(role.error().text()));
    Report(context, "I got the role ID but it does not appear to be a valid role in this guild.", role.error());
    return;
  }
  static_cast<void>(
      context.Send(fmt::format("The puzzle role is currently <@&{}>", role->ID.ToString())));  // logged by the session
}

// Adds a row for the invoking guild and refuses when one is found already. The limit to the owner
// is not checked here but comes from OwnerOnly in the command's record.
void addGuildCommand(const Stores& stores, tessara::Context context, std::vector<std::string>) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  const discord::Snowflake guild_id = *guild;
  // Only a successful lookup stops the command. After a failed one the insert is still tried, and
  // its own error is what gets reported.
  if (auto existing = stores.GuildSettings.FindGuild(guild_id)) {
    Report(context, "This guild is already in my database");
    return;
  }
  if (auto inserted = stores.GuildSettings.AddGuild(guild_id); !inserted) {
    PrintLine(inserted.error().text());
    Report(context, "There was a problem inserting this guild into the database", inserted.error());
    return;
  }
  static_cast<void>(context.Send("This guild has been added."));  // logged by the session
}

Family SettingsCommands(const Stores& stores, const Settings&) {
  using namespace permission_bits;
  using slash::Need;
  // Shared by the three set-channel commands. It is optional because leaving the channel out is
  // how a setting is cleared.
  const tessara::CommandOption channel =
      slash::Channel("channel", "The channel (leave out to turn it off)", Need::Optional);
  // Every settings command needs a guild and reads the database.
  auto setting = [&](tessara::Command command) {
    // These assignments overwrite whatever the record held, so a different permission written in
    // an entry below would be lost. Other fields, such as OwnerOnly on addGuild, pass through
    // unchanged.
    command.RequiredPermissions = kManageGuild;
    command.GuildOnly = true;
    command.Defers = true;
    return command;
  };
  // Designated initializers must follow the order in which the fields are declared, so a new entry
  // has to keep the field order used here. Commands that take an argument list it in Options; the
  // getters and addGuild, whose handlers ignore the words, have none.
  return Family{
      .Title = "Server settings",
      .File = FamilyFile(),
      .Commands =
          {
              setting({.Name = "set-logging-channel",
                       .Aliases = {"slc"},
                       .Description = "Set the channel logging messages will be sent to.",
                       .Usage = "[#channel]",
                       .Invoke = WithStores(stores, loggingChannel),
                       .Options = {channel}}),
              setting({.Name = "get-logging-channel",
                       .Aliases = {"glc"},
                       .Description = "Gets the channel logging messages will be sent to.",
                       .Invoke = WithStores(stores, getLoggingChannel)}),
              setting({.Name = "set-welcome-channel",
                       .Aliases = {"swc"},
                       .Description = "Set the channel welcome messages will be sent to.",
                       .Usage = "[#channel]",
                       .Invoke = WithStores(stores, welcomeChannel),
                       .Options = {channel}}),
              setting({.Name = "get-welcome-channel",
                       .Aliases = {"gwc"},
                       .Description = "Gets the channel welcome messages will be sent to.",
                       .Invoke = WithStores(stores, getWelcomeChannel)}),
              setting({.Name = "addGuild",
                       .Description = "Adds the current guild to the database",
                       .OwnerOnly = true,
                       .Invoke = WithStores(stores, addGuildCommand)}),
              setting({.Name = "set-puzzle-channel",
                       .Aliases = {"spc"},
                       .Description = "Set the channel puzzle messages will be sent to.",
                       .Usage = "[#channel]",
                       .Invoke = WithStores(stores, puzzleChannel),
                       .Options = {channel}}),
              setting({.Name = "get-puzzle-channel",
                       .Aliases = {"gpc"},
                       .Description = "Gets the channel puzzle messages will be sent to.",
                       .Invoke = WithStores(stores, getPuzzleChannel)}),
              setting({.Name = "set-puzzle-role",
                       .Aliases = {"spr"},
                       .Description = "Set the role to be pinged when there is a new puzzle",
                       .Usage = "[@role or role ID]",
                       .Invoke = WithStores(stores, puzzleRole),
                       .Options = {slash::Role("role", "The role (leave out to turn it off)", Need::Optional)}}),
              setting({.Name = "get-puzzle-role",
                       .Aliases = {"gpr"},
                       .Description = "Get the role that will be pinged when there is a new puzzle",
                       .Invoke = WithStores(stores, getPuzzleRole)}),
          },
  };
}

}  // namespace halcy::exts
