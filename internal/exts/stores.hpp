#pragma once
// The stores the chat commands read and write. The process builds them over
// its pool and hands them to the registration; the commands keep references.
#include "internal/events/log_event.hpp"
#include "internal/postgres/guild_settings_store.hpp"
#include "internal/postgres/provisioning_store.hpp"
#include "internal/postgres/roles_store.hpp"
#include "internal/postgres/tags_store.hpp"
#include "internal/postgres/tasks_store.hpp"

namespace halcy::exts {

struct Stores {
  const postgres::GuildSettingsStore& GuildSettings;
  const postgres::RolesStore& Roles;
  const postgres::TagsStore& Tags;
  const postgres::TasksStore& Tasks;
  // The moderation commands put their reports here.
  events::LoggingChannel& Logging;
  // Set when the bot registers members itself (HALCY_PROVISION=auto): a
  // member is registered on first use of a command that stores a row naming
  // them. Unset, members are the operator's to register.
  const postgres::ProvisioningStore* Registrar = nullptr;
};

}  // namespace halcy::exts
