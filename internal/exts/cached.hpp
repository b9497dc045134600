#pragma once
// Channels and roles named by the ID text of an argument or a stored setting,
// read from the client's state cache.
#include <string_view>

#include "discord/model/channel.hpp"
#include "discord/model/role.hpp"
#include "discord/model/snowflake.hpp"
#include "support/error.hpp"
#include "tessara/context.hpp"

namespace halcy::exts {

// The cached channel of that ID; an error when the text is no ID or the cache
// holds no such channel.
[[nodiscard]] Result<discord::Channel> CachedChannel(const tessara::Context& context, std::string_view id_text);

// The guild's cached role of that ID; an error when the text is no ID or the
// guild has no such role in the cache.
[[nodiscard]] Result<discord::Role> CachedRole(const tessara::Context& context, discord::Snowflake guild,
                                               std::string_view id_text);

}  // namespace halcy::exts
