#pragma once
// REST routes: method, path template and the major parameter that splits a
// route's rate limit by top-level resource.
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::discord::http {

enum class Method { kGet, kPost, kPut, kPatch, kDelete };

std::string_view MethodName(Method method);

// Whether a request may be sent again after a server error or a lost
// connection without risk of doing its work twice.
bool SafeToRepeat(Method method);

struct Route {
  Method method;
  std::string_view path;   // template, e.g. "/channels/{channel_id}/messages"
  std::string_view major;  // "channel_id", "guild_id", "webhook_id" or empty
  // One request at a time per bucket and major parameter: the next goes
  // once the one before has its answer, so that they arrive in the order
  // they were made (a channel's messages), also across a window's reset.
  bool in_order = false;
};

// "GET /channels/{channel_id}": the name rate-limit state is learnt under.
std::string RouteId(const Route& route);

// A filled route: the request path (each parameter percent-encoded) and the
// value of the major parameter.
struct FilledRoute {
  std::string path;
  std::string major_value;
};

// Fills the template's placeholders, in order, from params. Fails when the
// count differs, or when a parameter is empty, "." or "..": those would change
// the shape of the path.
[[nodiscard]] Result<FilledRoute> FillRoute(const Route& route, std::span<const std::string> params);

// The operations the bot uses. Names follow Discord's documentation.
namespace routes {
inline constexpr Route kGetChannel{Method::kGet, "/channels/{channel_id}", "channel_id"};
inline constexpr Route kGetGuild{Method::kGet, "/guilds/{guild_id}", "guild_id"};
inline constexpr Route kGetGuildMember{Method::kGet, "/guilds/{guild_id}/members/{user_id}", "guild_id"};
inline constexpr Route kGetUser{Method::kGet, "/users/{user_id}", ""};
inline constexpr Route kGetCurrentUser{Method::kGet, "/users/@me", ""};
inline constexpr Route kCreateMessage{Method::kPost, "/channels/{channel_id}/messages", "channel_id", true};
inline constexpr Route kEditMessage{Method::kPatch, "/channels/{channel_id}/messages/{message_id}", "channel_id"};
inline constexpr Route kCreateReaction{
    Method::kPut, "/channels/{channel_id}/messages/{message_id}/reactions/{emoji_name}/@me", "channel_id"};
inline constexpr Route kRemoveGuildMember{Method::kDelete, "/guilds/{guild_id}/members/{user_id}", "guild_id"};
inline constexpr Route kCreateGuildBan{Method::kPut, "/guilds/{guild_id}/bans/{user_id}", "guild_id"};
inline constexpr Route kGetGuildBan{Method::kGet, "/guilds/{guild_id}/bans/{user_id}", "guild_id"};
inline constexpr Route kGetGuildBans{Method::kGet, "/guilds/{guild_id}/bans", "guild_id"};
inline constexpr Route kRemoveGuildBan{Method::kDelete, "/guilds/{guild_id}/bans/{user_id}", "guild_id"};
inline constexpr Route kAddGuildMemberRole{Method::kPut, "/guilds/{guild_id}/members/{user_id}/roles/{role_id}",
                                           "guild_id"};
inline constexpr Route kRemoveGuildMemberRole{Method::kDelete, "/guilds/{guild_id}/members/{user_id}/roles/{role_id}",
                                              "guild_id"};
inline constexpr Route kGetGuildAuditLog{Method::kGet, "/guilds/{guild_id}/audit-logs", "guild_id"};
inline constexpr Route kGetGatewayBot{Method::kGet, "/gateway/bot", ""};
}  // namespace routes

}  // namespace halcy::discord::http
