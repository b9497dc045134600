/*
 * Reads and writes one guild's row in the guilds table through the shared DB handle and answers
 * through the invoking context. The six channel handlers only pick a ChannelSetting and go through
 * setChannel or getChannel; the puzzle role has its own pair because it is cleared with NULL and
 * also needs a row in roles. The setters use UPDATE, which changes existing rows only, so
 * addGuildCommand must have inserted the guild's row before a setting can be kept. Every Report is
 * followed by a return, so a command gives one answer.
 */
#include "internal/exts/guild.hpp"

#include <string_view>

#include <fmt/format.h>

#include "internal/exts/arguments.hpp"
#include "internal/exts/cached.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/report.hpp"
#include "internal/postgres/database.hpp"
#include "support/console.hpp"

namespace halcy::exts {

using postgres::DB;

namespace {

// One channel setting: its statements and replies.
struct ChannelSetting {
  // setChannel binds the parameters by position: $1 is the channel and $2 the guild.
  std::string_view set_statement;
  // Here the guild is $1, as there is no channel to bind. The empty text it writes is what
  // getChannel takes as unset.
  std::string_view clear_statement;
  std::string_view set_reply;
  std::string_view clear_reply;
  // The channel must be the first selected column, because getChannel reads column 0.
  std::string_view query;
  std::string_view unset_reply;
  std::string_view current_reply;  // with the channel mention for {}
};

constexpr ChannelSetting kLogging{
    .set_statement = "UPDATE guilds SET logging_channel=$1 WHERE id=$2;",
    .clear_statement = "UPDATE guilds SET logging_channel='' WHERE id=$1;",
    .set_reply = "Logging Channel Updated.",
    .clear_reply = "Logging Channel Updated.",
    .query = "SELECT logging_channel FROM guilds where id=$1",
    .unset_reply = "The logging channel is not set.",
    .current_reply = "The logging channel is currently {}",
};

// Clearing this one has a reply of its own, since a guild without a welcome channel counts as
// having the welcomer off.
constexpr ChannelSetting kWelcome{
    .set_statement = "UPDATE guilds SET welcome_channel=$1 WHERE id=$2;",
    .clear_statement = "UPDATE guilds SET welcome_channel='' WHERE id=$1;",
    .set_reply = "Welcome Channel Updated.",
    .clear_reply = "Welcomer Disabled.",
    .query = "SELECT welcome_channel FROM guilds where id=$1",
    .unset_reply = "The welcomer is disabled.",
    .current_reply = "The welcome channel is currently {}",
};

constexpr ChannelSetting kPuzzle{
    .set_statement = "UPDATE guilds SET puzzle_channel=$1 WHERE id=$2;",
    .clear_statement = "UPDATE guilds SET puzzle_channel='' WHERE id=$1;",
    .set_reply = "Puzzle Channel Updated.",
    .clear_reply = "Puzzle Channel Updated.",
    .query = "SELECT puzzle_channel FROM guilds where id=$1",
    .unset_reply = "The puzzle channel is not set.",
    .current_reply = "The puzzle channel is currently {}",
};

// Clears the setting when the words name no channel; otherwise checks the channel and stores it.
// Both checks come before the write, so a rejected channel leaves the old value in place.
void setChannel(const ChannelSetting& setting, const tessara::Context& context,
                const std::vector<std::string>& words) {
  // RequireGuild has already reported a missing guild when it returns nothing, so the handlers
  // just leave.
  auto guild = RequireGuild(context);
  if (!guild) return;
  const std::string guild_id = guild->ToString();
  const std::string id = ChannelArgument(words);
  PrintLine(id);

  if (id.empty()) {
    if (auto cleared = DB->Exec(setting.clear_statement, guild_id); !cleared) {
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
  // The lookup above goes by channel ID alone, so finding a channel does not show that it belongs
  // to this guild.
  if (channel->GuildID != *guild) {
    Report(context, "The channel passed is not in this guild.");
    return;
  }
  if (auto updated = DB->Exec(setting.set_statement, id, guild_id); !updated) {
    Report(context, "Error Updating Database", updated.error());
    return;
  }
  context.Send(std::string(setting.set_reply));
}

// Looks the stored ID up again before showing it, since the channel may have gone since it was
// set. A failed lookup is reported and the stored value stays as it is.
void getChannel(const ChannelSetting& setting, const tessara::Context& context) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto row = DB->QueryRow(setting.query, guild->ToString());
  if (!row) {
    PrintLine(row.error().text());
    Report(context, "Error getting data from the database.", row.error());
    return;
  }
  const std::string stored = row->String(0);
  if (stored.empty()) {
    context.Send(std::string(setting.unset_reply));
    return;
  }
  auto channel = CachedChannel(context, stored);
  if (!channel) {
    PrintLine(channel.error().text());
    Report(context, "I got the channel ID but it does not appear to be a valid channel in this guild.",
           channel.error());
    return;
  }
  const std::string mention = fmt::format("<#{}>", channel->ID.ToString());
  // The template is chosen at run time, so fmt cannot check it while compiling and needs
  // fmt::runtime. It gets one argument: channel 123 becomes "<#123>", and the logging reply reads
  // "The logging channel is currently <#123>". A second {} in a template would throw when
  // formatted.
  context.Send(fmt::format(fmt::runtime(setting.current_reply), mention));
}

}  // namespace

// The setters and getters differ only in the setting they pass on; the getters ignore their words.
void loggingChannel(tessara::Context context, std::vector<std::string> words) { setChannel(kLogging, context, words); }
void getLoggingChannel(tessara::Context context, std::vector<std::string>) { getChannel(kLogging, context); }
void welcomeChannel(tessara::Context context, std::vector<std::string> words) { setChannel(kWelcome, context, words); }
void getWelcomeChannel(tessara::Context context, std::vector<std::string>) { getChannel(kWelcome, context); }
void puzzleChannel(tessara::Context context, std::vector<std::string> words) { setChannel(kPuzzle, context, words); }
void getPuzzleChannel(tessara::Context context, std::vector<std::string>) { getChannel(kPuzzle, context); }

// Follows the steps of setChannel, with one more write so that the role is listed in roles before
// the guild's row names it.
void puzzleRole(tessara::Context context, std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  const std::string guild_id = guild->ToString();
  const std::string id = RoleArgument(words);
  PrintLine(id);

  if (id.empty()) {
    // The cleared value is NULL, not the empty text used for channels, and getPuzzleRole relies on
    // that to tell that no role is set.
    if (auto cleared = DB->Exec("UPDATE guilds SET puzzle_role=NULL WHERE id=$1;", guild_id); !cleared) {
      Report(context, "Error Updating Database", cleared.error());
      return;
    }
    context.Send("Puzzle Role Cleared.");
    return;
  }

  // The guild is part of this lookup, so there is no separate comparison of guilds as there is for
  // channels.
  auto role = CachedRole(context, *guild, id);
  if (!role) {
    Report(context, "Can't find that Role.", role.error());
    return;
  }
  const std::string role_id = role->ID.ToString();
  // A role may be listed already, for example when the same puzzle role is set twice; ON CONFLICT
  // DO NOTHING lets that pass as success and the update still runs.
  if (auto inserted = DB->Exec("INSERT INTO roles (id, guild_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", role_id,
                               guild_id);
      !inserted) {
    Report(context, "Error Updating Database", inserted.error());
    return;
  }
  if (auto updated = DB->Exec("UPDATE guilds SET puzzle_role=$1 WHERE id=$2;", role_id, guild_id); !updated) {
    Report(context, "Error Updating Database", updated.error());
    return;
  }
  context.Send("Puzzle Role Updated.");
}

void getPuzzleRole(tessara::Context context, std::vector<std::string>) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto row = DB->QueryRow("SELECT puzzle_role FROM guilds where id=$1", guild->ToString());
  if (!row) {
    PrintLine(row.error().text());
    Report(context, "Error getting data from the database.", row.error());
    return;
  }
  const std::optional<std::string> stored = row->OptionalText(0);
  // Only a missing value counts as unset here; an empty text would go on to the role lookup.
  if (!stored) {
    context.Send("The puzzle role is not set.");
    return;
  }
  auto role = CachedRole(context, *guild, *stored);
  if (!role) {
    PrintLine(role.error().text());
    Report(context, "I got the role ID but it does not appear to be a valid role in this guild.", role.error());
    return;
  }
  context.Send(fmt::format("The puzzle role is currently <@&{}>", role->ID.ToString()));
}

void addGuildCommand(tessara::Context context, std::vector<std::string>) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  const std::string guild_id = guild->ToString();
  // Only a lookup that succeeds stops the command. Any error, including one for a missing row,
  // leads on to the insert, whose own error is then reported.
  if (auto existing = DB->QueryRow("SELECT id FROM guilds where id=$1", guild_id)) {
    Report(context, "This guild is already in my database");
    return;
  }
  // Only the ID is given, so the settings columns start at the defaults of the table.
  if (auto inserted = DB->Exec("INSERT INTO guilds (id) VALUES ($1)", guild_id); !inserted) {
    PrintLine(inserted.error().text());
    Report(context, "There was a problem inserting this guild into the database", inserted.error());
    return;
  }
  context.Send("This guild has been added.");
}

}  // namespace halcy::exts
