/*
 * Decides whether one member outranks another, using the guild and members the session returns and
 * role positions from its state cache. Ownership is settled first, before any member is looked up;
 * after that the highest positions are compared. An unparsable user ID gives the same error as a
 * failed member fetch.
 */
#include "tessara/role-hierarchy.hpp"

#include <limits>
#include <optional>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"

namespace tessara {

namespace discord = halcy::discord;

namespace {

// The highest position among the member's roles; nothing when the member has
// no roles. A role the cache does not know counts as the lowest rank.
std::optional<long long> highestPosition(const discord::Session& session, discord::Snowflake guild,
                                         const discord::Member& member) {
  if (member.Roles.empty()) return std::nullopt;
  // A member whose roles are all uncached keeps this lowest value, which still differs from having
  // no roles.
  long long best = std::numeric_limits<long long>::min();
  for (auto role_id : member.Roles) {
    if (auto role = session.State().GetRole(guild, role_id)) best = std::max<long long>(best, role->Position);
  }
  return best;
}

halcy::Result<discord::Member> fetchMember(discord::Session& session, discord::Snowflake guild,
                                           const std::string& user_id) {
  auto id = discord::Snowflake::Parse(user_id);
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
  // Tested before the caller, so an owner who targets themselves gets false.
  if (target_id == owner) return false;
  if (caller_id == owner) return true;

  auto caller = fetchMember(session, *guild_key, caller_id);
  if (!caller) return halcy::Fail("can't find caller member");
  auto target = fetchMember(session, *guild_key, target_id);
  if (!target) return halcy::Fail("can't find target member");

  auto caller_top = highestPosition(session, *guild_key, *caller);
  // Comes before the target's test, so two members without roles give false.
  if (!caller_top) return false;
  auto target_top = highestPosition(session, *guild_key, *target);
  if (!target_top) return true;
  // Strict: equal positions, or a member compared with themselves, give false.
  return *caller_top > *target_top;
}

}  // namespace tessara
