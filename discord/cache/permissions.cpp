/*
 * Folds role grants and then channel overwrites into one 64-bit permission mask. For a member, the
 * guild-wide bits come first and the channel's overwrites are layered on top; for @everyone, the
 * role whose ID equals the guild's stands alone. The functions that take the cache find the
 * channel whose overwrites count and its roles, then follow the @everyone path.
 */
#include "discord/cache/permissions.hpp"

#include <algorithm>

#include "discord/cache/state_cache.hpp"
#include "discord/model/permissions.hpp"

namespace halcy::discord {
namespace {

std::uint64_t rolePermissions(std::span<const Role> roles, Snowflake id) {
  auto role = std::find_if(roles.begin(), roles.end(), [&](const Role& r) { return r.ID == id; });
  // A role ID missing from the list grants nothing, so a stale ID on a member is harmless.
  return role == roles.end() ? 0 : role->Permissions;
}

bool holds(const Member* member, Snowflake role) {
  return member && std::find(member->Roles.begin(), member->Roles.end(), role) != member->Roles.end();
}

}  // namespace

std::uint64_t BasePermissions(const Guild& guild, const Member* member, Snowflake user) {
  if (!user.Empty() && user == guild.OwnerID) return kAllPermissions;
  // Applies even with a null member, who then has the @everyone bits alone.
  std::uint64_t bits = rolePermissions(guild.Roles, guild.ID);
  if (member) {
    for (const auto& role : member->Roles) bits |= rolePermissions(guild.Roles, role);
  }
  if (bits & permission::Administrator) return kAllPermissions;
  return bits;
}

std::uint64_t ChannelPermissions(const Guild& guild, const Channel& channel, const Member* member, Snowflake user) {
  std::uint64_t bits = BasePermissions(guild, member, user);
  // Owners and administrators stop here, so no overwrite can take bits from them.
  if (bits == kAllPermissions) return bits;
  const auto& overwrites = channel.PermissionOverwrites;
  for (const auto& o : overwrites) {
    if (o.Type == OverwriteType::Role && o.ID == guild.ID) bits = (bits & ~o.Deny) | o.Allow;
  }
  // Role overwrites are gathered before being applied, so their order is irrelevant and an allow
  // beats a deny: if one role denies 0x400 and another allows it, the bit ends up set. The
  // member's own overwrite comes later and outranks both.
  std::uint64_t allow = 0, deny = 0;
  for (const auto& o : overwrites) {
    if (o.Type == OverwriteType::Role && o.ID != guild.ID && holds(member, o.ID)) {
      allow |= o.Allow;
      deny |= o.Deny;
    }
  }
  bits = (bits & ~deny) | allow;
  for (const auto& o : overwrites) {
    if (o.Type == OverwriteType::Member && !user.Empty() && o.ID == user) bits = (bits & ~o.Deny) | o.Allow;
  }
  // Without ViewChannel every other bit is dropped too.
  if (!(bits & permission::ViewChannel)) return 0;
  return bits;
}

std::uint64_t EveryonePermissions(std::span<const Role> roles, const Channel& channel) {
  std::uint64_t bits = rolePermissions(roles, channel.GuildID);
  if (bits & permission::Administrator) return kAllPermissions;
  for (const auto& o : channel.PermissionOverwrites) {
    if (o.Type == OverwriteType::Role && o.ID == channel.GuildID) bits = (bits & ~o.Deny) | o.Allow;
  }
  return bits;
}

bool EveryoneCanView(std::span<const Role> roles, const Channel& channel) {
  return (EveryonePermissions(roles, channel) & permission::ViewChannel) != 0;
}

bool MentionPings(const Role& role, Snowflake guild, std::uint64_t sender_permissions) {
  if (sender_permissions & permission::MentionEveryone) return true;
  // Mentionable is ignored for @everyone, which needs the sender's MentionEveryone bit.
  return role.Mentionable && role.ID != guild;
}

Result<Channel> OverwritesChannel(const StateCache& cache, const Channel& channel) {
  if (!channel_type::IsThread(channel.Type)) return channel;
  return cache.GetChannel(channel.ParentID);
}

// An empty result means the cache lacks the channel, its parent or the roles, which differs from
// false. Private threads are answered before the parent lookup, so they need no cached parent.
std::optional<bool> EveryoneCanView(const StateCache& cache, Snowflake channel_id) {
  auto channel = cache.GetChannel(channel_id);
  if (!channel) return std::nullopt;
  if (channel->Type == channel_type::PrivateThread) return false;
  auto source = OverwritesChannel(cache, *channel);
  if (!source) return std::nullopt;
  auto roles = cache.GetRoles(source->GuildID);
  if (!roles) return std::nullopt;
  return EveryoneCanView(*roles, *source);
}

}  // namespace halcy::discord
