#include "internal/exts/roles.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "internal/exts/arguments.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/postgres/database.hpp"
#include "support/console.hpp"
#include "tessara/command-manager.hpp"

namespace halcy::exts {

namespace discord = halcy::discord;
using postgres::DB;

namespace {

void report(const tessara::Context& context, std::string_view message, Error error) {
  context.CommandManager->ReportError(context, std::string(message), std::move(error));
}

// The role the words name, from the guild's cache; reported as "Can't find
// that Role." when there is none.
std::optional<discord::Role> resolveRole(const tessara::Context& context, discord::Snowflake guild,
                                         const std::vector<std::string>& words) {
  const std::vector<discord::Role> no_roles;
  const auto& guild_roles = context.Guild ? context.Guild->Roles : no_roles;
  const std::string id_text = ResolveRoleID(words, guild_roles);
  PrintLine(id_text);

  Result<discord::Role> role = [&]() -> Result<discord::Role> {
    if (id_text.empty()) return context.Session->State().GetRole(guild, discord::Snowflake());
    auto id = discord::Snowflake::Parse(id_text);
    if (!id) return std::unexpected(id.error());
    return context.Session->State().GetRole(guild, *id);
  }();
  if (!role) {
    report(context, "Can't find that Role.", role.error());
    return std::nullopt;
  }
  return *role;
}

// Marks or unmarks the role the words name.
void setSelfAssignable(const tessara::Context& context, const std::vector<std::string>& words, bool assignable) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto role = resolveRole(context, *guild, words);
  if (!role) return;

  const std::string_view statement =
      assignable ? "INSERT INTO roles (id, guild_id, self_assignable) VALUES ($1, $2, true) ON CONFLICT (id) DO "
                   "UPDATE SET self_assignable=true"
                 : "INSERT INTO roles (id, guild_id, self_assignable) VALUES ($1, $2, false) ON CONFLICT (id) DO "
                   "UPDATE SET self_assignable=false";
  if (auto done = DB->Exec(statement, role->ID.ToString(), guild->ToString()); !done) {
    report(context, "Error Updating Database", done.error());
    return;
  }
  context.Send(assignable ? fmt::format("{} is now self assignable", role->Name)
                          : fmt::format("{}'s self assignability has been removed.", role->Name));
}

// The guild of giverole and removerole: outside a server they answer that
// they work only there; when the server could not be fetched, that is
// reported.
std::optional<discord::Snowflake> memberGuild(const tessara::Context& context) {
  if (context.Message->GuildID.Empty() || !context.Member) {
    context.Send(std::string(kServerOnlyReply));
    return std::nullopt;
  }
  return RequireGuild(context);
}

Result<bool> selfAssignable(const discord::Role& role) {
  auto row = DB->QueryRow("SELECT self_assignable FROM roles where id=$1", role.ID.ToString());
  if (!row) return std::unexpected(row.error());
  return row->Bool(0);
}

}  // namespace

bool memberHasRole(const discord::Member& member, discord::Snowflake role) {
  return std::find(member.Roles.begin(), member.Roles.end(), role) != member.Roles.end();
}

void makeRoleSelfAssignable(tessara::Context context, std::vector<std::string> words) {
  setSelfAssignable(context, words, true);
}

void removeSelfAssignableRole(tessara::Context context, std::vector<std::string> words) {
  setSelfAssignable(context, words, false);
}

void selfAssignRole(tessara::Context context, std::vector<std::string> words) {
  auto guild = memberGuild(context);
  if (!guild) return;
  auto role = resolveRole(context, *guild, words);
  if (!role) return;

  if (memberHasRole(*context.Member, role->ID)) {
    context.Send(fmt::format("You already have the {} role silly...", role->Name));
    return;
  }
  auto assignable = selfAssignable(*role);
  if (!assignable) {
    report(context, "Error Updating Database", assignable.error());
    return;
  }
  if (!*assignable) {
    context.Send(fmt::format("You aren't allowed to assign yourself the {} role", role->Name));
    return;
  }
  if (auto added = context.Session->AddGuildMemberRole(*guild, context.User->ID, role->ID); !added) {
    report(context, "There was a problem adding that role to you.", added.error());
    return;
  }
  context.Send(fmt::format("Congratulations! The {} role has been added to your... Ummm... Thing.", role->Name));
}

void unAssignRole(tessara::Context context, std::vector<std::string> words) {
  auto guild = memberGuild(context);
  if (!guild) return;
  auto role = resolveRole(context, *guild, words);
  if (!role) return;

  if (!memberHasRole(*context.Member, role->ID)) {
    context.Send(fmt::format("I can't remove the {} role from you because you don't have it...", role->Name));
    return;
  }
  auto assignable = selfAssignable(*role);
  if (!assignable) {
    report(context, "Error Updating Database", assignable.error());
    return;
  }
  if (!*assignable) {
    context.Send(fmt::format("You aren't allowed to remove the {} role from yourself", role->Name));
    return;
  }
  if (auto removed = context.Session->RemoveGuildMemberRole(*guild, context.User->ID, role->ID); !removed) {
    report(context, "There was a problem removing that role from you.", removed.error());
    return;
  }
  context.Send(fmt::format("Sad to see you go... but the {} role has been removed.", role->Name));
}

}  // namespace halcy::exts
