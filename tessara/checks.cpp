/*
 * Decides whether a member may act, by permission bits in a channel or by role rank in a guild.
 * The permission check reads only the state cache and stops at the first overwrite or role that
 * settles the question, so the order of its steps is part of its result. The rank check asks the
 * session for the guild and both members, but takes role positions from the cache.
 */
#include "tessara/checks.hpp"

#include <limits>
#include <optional>

#include "discord/cache/permissions.hpp"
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
  // Unknown roles leave this minimum in place, which still differs from nullopt: such a member has
  // roles, and outranks one who has none.
  long long best = std::numeric_limits<long long>::min();
  for (auto role_id : member.Roles) {
    if (auto role = session.State().GetRole(guild, role_id)) best = std::max<long long>(best, role->Position);
  }
  return best;
}

}  // namespace

[[nodiscard]] halcy::Result<bool> HasHigherRole(discord::Session& session, discord::Snowflake guild_id,
                                                discord::Snowflake caller_id, discord::Snowflake target_id) {
  if (!guild_id) return false;
  auto guild = session.GetGuild(guild_id);
  if (!guild) return false;

  if (target_id == guild->OwnerID) return false;
  if (caller_id == guild->OwnerID) return true;

  auto caller = session.GetGuildMember(guild_id, caller_id);
  if (!caller) return halcy::Fail("can't find caller member");
  auto target = session.GetGuildMember(guild_id, target_id);
  if (!target) return halcy::Fail("can't find target member");

  auto caller_top = highestPosition(session, guild_id, *caller);
  // Tested before the target's roles, so of two members without roles neither outranks the other;
  // equal positions also give false below.
  if (!caller_top) return false;
  auto target_top = highestPosition(session, guild_id, *target);
  if (!target_top) return true;
  return *caller_top > *target_top;
}

bool CheckPermissions(const discord::Session& session, discord::Snowflake member_key, const discord::Channel& channel,
                      Permission bits) {
  if (bits == 0) return true;
  const auto want = static_cast<std::uint64_t>(bits);
  // Inside a thread the parent's overwrites apply; a parent the cache lacks
  // grants nothing.
  auto source = discord::OverwritesChannel(session.State(), channel);
  if (!source) {
    halcy::PrintLine(halcy::Escape(source.error().text()));
    return false;
  }
  const auto& overwrites = source->PermissionOverwrites;

  for (const auto& overwrite : overwrites) {
    // This runs before the member lookup, so an overwrite can decide for a member the cache lacks.
    // One shared bit is enough: with want 6, an Allow of 2 grants even if Deny holds 4.
    if (!member_key || overwrite.ID != member_key) continue;
    if (overwrite.Allow & want) return true;
    if (overwrite.Deny & want) return false;
  }

  auto member = session.State().GetMember(channel.GuildID, member_key);
  if (!member) {
    halcy::PrintLine(halcy::Escape(member.error().text()));
    return false;
  }
  for (const auto role_id : member->Roles) {
    auto role = session.State().GetRole(channel.GuildID, role_id);
    if (!role) halcy::PrintLine(halcy::Escape(role.error().text()));
    // Matching needs just the role's ID, so overwrites count even when the role is not cached. The
    // first role to allow or deny ends the search.
    for (const auto& overwrite : overwrites) {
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
