/*
 * Parses ID text, then reads the object from the session's state cache, handing back the error of
 * whichever step fails.
 */
#include "internal/exts/cached.hpp"

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"

namespace halcy::exts {

[[nodiscard]] Result<discord::Channel> CachedChannel(const tessara::Context& context, std::string_view id_text) {
  auto id = discord::Snowflake::Parse(id_text);
  if (!id) return std::unexpected(id.error());
  // `context.Session` is dereferenced unchecked, so the caller's context must carry a session.
  return context.Session->State().GetChannel(*id);
}

[[nodiscard]] Result<discord::Role> CachedRole(const tessara::Context& context, discord::Snowflake guild,
                                               std::string_view id_text) {
  auto id = discord::Snowflake::Parse(id_text);
  if (!id) return std::unexpected(id.error());
  return context.Session->State().GetRole(guild, *id);
}

}  // namespace halcy::exts
