#pragma once
// Discord's own permission arithmetic over cached records: a member's bits in
// the guild and in a channel, and what @everyone may do in a channel.
#include <cstdint>
#include <optional>
#include <span>

#include "discord/model/channel.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/member.hpp"
#include "discord/model/role.hpp"
#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {

class StateCache;

inline constexpr std::uint64_t kAllPermissions = ~std::uint64_t{0};

// The member's bits in the guild: every bit for the owner and for a holder
// of ADMINISTRATOR; otherwise the bits of @everyone (the role whose ID is the
// guild's) and of the member's roles. A null member holds @everyone only; a
// role missing from the guild's list grants nothing.
std::uint64_t BasePermissions(const Guild& guild, const Member* member, Snowflake user);

// The member's bits in one of the guild's channels: the base bits, then the
// channel's overwrites in Discord's order (@everyone's, all of the member's
// roles' at once, the member's own). Without VIEW_CHANNEL nothing is left.
std::uint64_t ChannelPermissions(const Guild& guild, const Channel& channel, const Member* member, Snowflake user);

// What @everyone may do in the channel: @everyone's bits among the roles
// (every bit with ADMINISTRATOR), then the channel's overwrite for
// @everyone. The channel's guild ID names the @everyone role.
std::uint64_t EveryonePermissions(std::span<const Role> roles, const Channel& channel);

// Whether every member of the guild may read the channel.
bool EveryoneCanView(std::span<const Role> roles, const Channel& channel);

// Whether a message that mentions the role pings it when its sender holds
// these bits: a mentionable role pings, any role pings for a holder of
// MENTION_EVERYONE. The guild's @everyone role is never taken as mentionable.
bool MentionPings(const Role& role, Snowflake guild, std::uint64_t sender_permissions);

// The channel whose permission overwrites apply in the channel: a thread's
// parent, as the cache holds it, and any other channel itself. A thread
// whose parent the cache lacks gives the lookup's error: the caller then
// grants nothing rather than guess at the parent's overwrites.
[[nodiscard]] Result<Channel> OverwritesChannel(const StateCache& cache, const Channel& channel);

// The same for a channel of the cache. A thread is read where its parent is,
// a private thread only by those invited to it. Nothing when the cache lacks
// the channel (or a thread's parent) or its guild's roles.
std::optional<bool> EveryoneCanView(const StateCache& cache, Snowflake channel);

}  // namespace halcy::discord
