/*
 * Decides rank and permission questions about guild members. The rank check asks the session for
 * the guild and both members but takes role positions from the state cache; the permission check
 * works from the given channel and the cache alone. Both return as soon as one rule settles the
 * answer, so the order of the tests is part of the result.
 */
#include "tessara/checks.hpp"

#include <limits>
#include <optional>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "support/console.hpp"

namespace tessara {

namespace discord = halcy::discord;

namespace {

// The highest position among the member's roles; nothing when the member has
// no roles. A role the cache does not know counts as the lowest rank.
std::optional<long long> highestPosition(const discord::Session& session, discord::Snowflake guild,
                                         const discord::Member& member) {
  if (member.Roles.empty()) return std::nullopt;
  // Starting at the lowest value keeps a member whose roles are all uncached apart from one with
  // no roles, who gets nullopt.
  long long best = std::numeric_limits<long long>::min();
  for (auto role_id : member.Roles) {
    if (auto role = session.State().GetRole(guild, role_id)) best = std::max<long long>(best, role->Position);
  }
  return best;
}

halcy::Result<discord::Member> fetchMember(discord::Session& session, discord::Snowflake guild,
                                           const std::string& user_id) {
  auto id = discord::Snowflake::Parse(user_id);
  // An ID that does not parse looks to the caller like a failed fetch.
  if (!id) return std::unexpected(id.error());
  return session.GetGuildMember(guild, *id);
}

}  // namespace

halcy::Result<bool> HasHigherRole(discord::Session& session, const std::string& guild_id,
                                  const std::string& caller_id, const std::string& target_id) {
  auto guild_key = discord::Snowflake::Parse(guild_id);
  if (!guild_key) return false;
  auto guild = session.GetGuild(*guild_key);
  if (!guild) return false;

  const std::string owner = guild->OwnerID.ToString();
  // Tested before the caller, so that nobody outranks the owner, not even the owner.
  if (target_id == owner) return false;
  if (caller_id == owner) return true;

  auto caller = fetchMember(session, *guild_key, caller_id);
  if (!caller) return halcy::Fail("can't find caller member");
  auto target = fetchMember(session, *guild_key, target_id);
  if (!target) return halcy::Fail("can't find target member");

  auto caller_top = highestPosition(session, *guild_key, *caller);
  // Must come before the target's test: a caller without roles outranks no one, even a target
  // without roles.
  if (!caller_top) return false;
  auto target_top = highestPosition(session, *guild_key, *target);
  if (!target_top) return true;
  // Strictly higher: equal positions give false.
  return *caller_top > *target_top;
}

bool CheckPermissions(const discord::Session& session, const std::string& member_id,
                      const discord::Channel& channel, Permission bits) {
  // Answered before any lookup, so a command without required bits passes even for an unknown
  // member.
  if (bits == 0) return true;
  const auto want = static_cast<std::uint64_t>(bits);
  const auto member_snowflake = discord::Snowflake::Parse(member_id);
  const discord::Snowflake member_key = member_snowflake ? *member_snowflake : discord::Snowflake();

  for (const auto& overwrite : channel.PermissionOverwrites) {
    // An unparsable ID leaves an empty key, which must not match an overwrite.
    if (!member_key || overwrite.ID != member_key) continue;
    // One shared bit is enough, and Allow goes first: with want 6, Allow 2 and Deny 4 the answer
    // is true.
    if (overwrite.Allow & want) return true;
    if (overwrite.Deny & want) return false;
  }

  auto member = session.State().GetMember(channel.GuildID, member_key);
  if (!member) {
    halcy::PrintLine(halcy::Escape(member.error().text()));
    return false;
  }
  // The first role that settles the matter ends the search: a Deny in its overwrite refuses even
  // if a later role would grant the bit.
  for (const auto role_id : member->Roles) {
    auto role = session.State().GetRole(channel.GuildID, role_id);
    // No early exit here: the ID alone is enough to match an overwrite below, and only the role's
    // own bits are out of reach.
    if (!role) halcy::PrintLine(halcy::Escape(role.error().text()));
    for (const auto& overwrite : channel.PermissionOverwrites) {
      if (overwrite.ID != role_id) continue;
      if (overwrite.Allow & want) return true;
      if (overwrite.Deny & want) return false;
    }
    if (role) {
      if (role->Permissions & discord::permission::Administrator) return true;
      if (role->Permissions & want) return true;
    }
  }
  return false;
}

}  // namespace tessara
