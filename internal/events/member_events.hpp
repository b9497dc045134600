#pragma once
// The member log: an embed in the guild's logging channel for every member
// who joins or leaves; a leave that was a kick names the moderator and the
// reason from the audit log.
#include "discord/model/events.hpp"
#include "discord/model/member.hpp"
#include "discord/session.hpp"
#include "internal/postgres/guild_settings_store.hpp"

namespace halcy::events {

// GUILD_MEMBER_ADD.
void OnGuildMemberAddLogging(discord::Session& session, const discord::Member& member,
                             const postgres::GuildSettingsStore& settings);
// GUILD_MEMBER_REMOVE.
void OnGuildMemberRemoveLogging(discord::Session& session, const discord::GuildMemberRemove& event,
                                const postgres::GuildSettingsStore& settings);

}  // namespace halcy::events
