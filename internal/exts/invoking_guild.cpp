/*
 * Gives commands the ID of the guild they were invoked in; when the context has none, RequireGuild
 * reports the error and returns nothing, so the caller can just stop.
 */
#include "internal/exts/invoking_guild.hpp"

#include "internal/exts/report.hpp"

namespace halcy::exts {

[[nodiscard]] Result<discord::Snowflake> InvokingGuild(const tessara::Context& context) {
  if (!context.Guild) return Fail("the server of this message could not be fetched from Discord");
  return context.Guild->ID;
}

std::optional<discord::Snowflake> RequireGuild(const tessara::Context& context) {
  auto guild = InvokingGuild(context);
  if (!guild) {
    Report(context, kNoGuildMessage, guild.error());
    return std::nullopt;
  }
  return *guild;
}

}  // namespace halcy::exts
