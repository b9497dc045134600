#pragma once
// The message log: an embed in the guild's logging channel for every edit
// and deletion of a cached message of a person (not a bot), the deleter
// named from the audit log where it tells.
#include "discord/model/events.hpp"
#include "discord/session.hpp"
#include "internal/postgres/guild_settings_store.hpp"

namespace halcy::events {

// MESSAGE_UPDATE. An update without content (Discord's link previews and
// embeds) leaves the text as it was.
void OnMessageUpdate(discord::Session& session, const discord::MessageUpdate& event,
                     const postgres::GuildSettingsStore& settings);
// MESSAGE_DELETE.
void OnMessageDelete(discord::Session& session, const discord::MessageDelete& event,
                     const postgres::GuildSettingsStore& settings);

}  // namespace halcy::events
