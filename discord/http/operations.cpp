/*
 * Builds the requests for Discord's REST calls and hands them to the Client, which does the
 * sending. On starts a request from a route and its path parameters, and the other helpers take it
 * by value, set one more thing and return it, so they can be nested in one expression. The public
 * functions differ mostly in the form of their answer: parsed JSON, the answer as text, or a bare
 * Status when the caller needs no content. No state is kept here between calls, and failures come
 * back to the caller as the Client reported them.
 */
#include "discord/http/operations.hpp"

namespace halcy::discord::http {
namespace {

// A request on route with its path parameters; the rest is set by the caller.
Request On(const Route& route, std::vector<std::string> params = {}) {
  // The members are set by position, so this line must change together with the member order of
  // Request. Interactive is the priority of every operation that does not go through At. The
  // parameters must come in the order of the placeholders in the route's path.
  Request request{route, std::move(params), {}, std::nullopt, {}, false, Priority::Interactive};
  return request;
}

// Replaces the Interactive that On put in; the rest of the request passes through untouched.
Request At(Priority priority, Request request) {
  request.priority = priority;
  return request;
}

Request WithBody(Request request, boost::json::object body) {
  request.body = boost::json::value(std::move(body));
  return request;
}

// The reason travels beside the body, so it can also be given on a request that has none. An empty
// reason is set as it is.
Request WithReason(Request request, const std::string& reason) {
  request.audit_log_reason = reason;
  return request;
}

// Drops the answer's JSON and keeps just success or the error, which is moved out whole, so the
// caller still sees its code and status.
[[nodiscard]] Status Done(Result<boost::json::value> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// The application command and interaction routes. Interaction webhooks are
// limited per interaction token.
namespace interaction_routes {
// The third member names one of the path's placeholders, without the braces, and must be spelled
// as in the path. It is empty here because a global command list belongs to no guild.
constexpr Route kGetGlobalCommands{Method::kGet, "/applications/{application_id}/commands", ""};
constexpr Route kPutGlobalCommands{Method::kPut, "/applications/{application_id}/commands", ""};
constexpr Route kGetGuildCommands{Method::kGet, "/applications/{application_id}/guilds/{guild_id}/commands",
                                  "guild_id"};
constexpr Route kPutGuildCommands{Method::kPut, "/applications/{application_id}/guilds/{guild_id}/commands",
                                  "guild_id"};
// The path starts with the interaction's id, but the token is the parameter named for the limit,
// as in the webhook routes below.
constexpr Route kCallback{Method::kPost, "/interactions/{interaction_id}/{interaction_token}/callback",
                          "interaction_token"};
// "@original" is a fixed part of the path, so this route takes two parameters where kEditFollowup
// takes three.
constexpr Route kEditOriginal{Method::kPatch, "/webhooks/{application_id}/{interaction_token}/messages/@original",
                              "interaction_token"};
constexpr Route kFollowup{Method::kPost, "/webhooks/{application_id}/{interaction_token}", "interaction_token"};
constexpr Route kEditFollowup{Method::kPatch, "/webhooks/{application_id}/{interaction_token}/messages/{message_id}",
                              "interaction_token"};
}  // namespace interaction_routes

}  // namespace

// Background work can pass a priority of its own here, while GetUser and GetCurrentUser below go
// out as Interactive.
[[nodiscard]] Result<boost::json::value> GetChannel(Client& client, const std::string& channel_id, Priority priority) {
  return client.Send(At(priority, On(routes::kGetChannel, {channel_id})));
}

[[nodiscard]] Result<boost::json::value> GetGuild(Client& client, const std::string& guild_id, Priority priority) {
  return client.Send(At(priority, On(routes::kGetGuild, {guild_id})));
}

// Both ids are plain strings, so the compiler does not notice a swap: the guild comes first, then
// the user.
[[nodiscard]] Result<boost::json::value> GetGuildMember(Client& client, const std::string& guild_id,
                                                        const std::string& user_id, Priority priority) {
  return client.Send(At(priority, On(routes::kGetGuildMember, {guild_id, user_id})));
}

[[nodiscard]] Result<boost::json::value> GetUser(Client& client, const std::string& user_id) {
  return client.Send(On(routes::kGetUser, {user_id}));
}

// The route is sent without path parameters; the bot's token tells Discord which user is meant.
[[nodiscard]] Result<boost::json::value> GetCurrentUser(Client& client) {
  return client.Send(On(routes::kGetCurrentUser));
}

namespace {

// Shared by CreateMessage and CreateMessageText, so that both follow the same rule on repeating.
// The body is copied into the request, and the caller's object stays as it was.
Request CreateMessageRequest(const std::string& channel_id, const boost::json::object& body, Priority priority) {
  Request request = At(priority, WithBody(On(routes::kCreateMessage, {channel_id}), body));
  const auto* enforce = body.if_contains("enforce_nonce");
  // Sending a message twice would normally post it twice. With a nonce and enforce_nonce true,
  // Discord returns the message already created instead, so a repeat does no harm. A body with a
  // nonce alone gives false, and so does enforce_nonce as the string "true"; is_bool must come
  // before get_bool, which requires a boolean.
  request.repeatable = body.contains("nonce") && enforce && enforce->is_bool() && enforce->get_bool();
  return request;
}

}  // namespace

[[nodiscard]] Result<boost::json::value> CreateMessage(Client& client, const std::string& channel_id,
                                                       const boost::json::object& body, Priority priority) {
  return client.Send(CreateMessageRequest(channel_id, body, priority));
}

// The body holds the fields to change; Discord leaves fields that are absent from a PATCH as they
// are.
[[nodiscard]] Result<boost::json::value> EditMessage(Client& client, const std::string& channel_id,
                                                     const std::string& message_id, const boost::json::object& body) {
  return client.Send(WithBody(On(routes::kEditMessage, {channel_id, message_id}), body));
}

// The same request as GetChannel, for a caller that wants the answer's text and not a parsed
// value.
[[nodiscard]] Result<TextAnswer> GetChannelText(Client& client, const std::string& channel_id, Priority priority) {
  return client.SendText(At(priority, On(routes::kGetChannel, {channel_id})));
}

[[nodiscard]] Result<TextAnswer> GetGuildText(Client& client, const std::string& guild_id, Priority priority) {
  return client.SendText(At(priority, On(routes::kGetGuild, {guild_id})));
}

// The first result belongs to the channel and the second to the guild, in the order of the
// arguments below. They are separate results, so one may hold an error while the other holds an
// answer; check both.
[[nodiscard]] std::pair<Result<TextAnswer>, Result<TextAnswer>> GetChannelAndGuildText(Client& client,
                                                                                       const std::string& channel_id,
                                                                                       const std::string& guild_id,
                                                                                       Priority priority) {
  return client.SendBothText(At(priority, On(routes::kGetChannel, {channel_id})),
                             At(priority, On(routes::kGetGuild, {guild_id})));
}

// Goes through CreateMessageRequest, so the nonce rule holds here just as for CreateMessage.
[[nodiscard]] Result<TextAnswer> CreateMessageText(Client& client, const std::string& channel_id,
                                                   const boost::json::object& body, Priority priority) {
  return client.SendText(CreateMessageRequest(channel_id, body, priority));
}

[[nodiscard]] Result<TextAnswer> EditMessageText(Client& client, const std::string& channel_id,
                                                 const std::string& message_id, const boost::json::object& body) {
  return client.SendText(WithBody(On(routes::kEditMessage, {channel_id, message_id}), body));
}

// The emoji is a path parameter like the ids and is handed on as the caller spelled it: a Unicode
// emoji, or name:id for a custom one.
[[nodiscard]] Status CreateReaction(Client& client, const std::string& channel_id, const std::string& message_id,
                                    const std::string& emoji) {
  return Done(client.Send(On(routes::kCreateReaction, {channel_id, message_id, emoji})));
}

// The reason ends up in the guild's audit log, not in a body; this request has none.
[[nodiscard]] Status RemoveGuildMember(Client& client, const std::string& guild_id, const std::string& user_id,
                                       const std::string& reason) {
  return Done(client.Send(WithReason(On(routes::kRemoveGuildMember, {guild_id, user_id}), reason)));
}

[[nodiscard]] Status CreateGuildBan(Client& client, const std::string& guild_id, const std::string& user_id,
                                    const std::string& reason, std::optional<int> delete_message_seconds) {
  // Discord takes a JSON body here even when it is empty.
  boost::json::object body;
  // An absent value, 0 and a negative number all leave the field out, and the body is then {}.
  // With 3600 it is {"delete_message_seconds":3600}, which removes the user's messages of the last
  // hour. No upper bound is checked here.
  if (delete_message_seconds && *delete_message_seconds > 0) {
    body["delete_message_seconds"] = *delete_message_seconds;
  }
  return Done(
      client.Send(WithReason(WithBody(On(routes::kCreateGuildBan, {guild_id, user_id}), std::move(body)), reason)));
}

[[nodiscard]] Result<boost::json::value> GetGuildBans(Client& client, const std::string& guild_id,
                                                      const BanPage& page) {
  Request request = On(routes::kGetGuildBans, {guild_id});
  // The optional is tested, not its number, so a limit of 0 would be sent, while empty ids are
  // left out. A page with limit 1000 and after "42" gives limit=1000 and after=42. To walk through
  // the bans, pass the last user id of one page as after for the next.
  if (page.limit) request.query.emplace_back("limit", std::to_string(*page.limit));
  if (!page.after.empty()) request.query.emplace_back("after", page.after);
  if (!page.before.empty()) request.query.emplace_back("before", page.before);
  return client.Send(request);
}

// A user who is not banned comes back as an error with code json_code::kUnknownBan, not as an
// empty value, so a caller asking whether a ban exists must tell that code from other failures.
[[nodiscard]] Result<boost::json::value> GetGuildBan(Client& client, const std::string& guild_id,
                                                     const std::string& user_id) {
  return client.Send(On(routes::kGetGuildBan, {guild_id, user_id}));
}

[[nodiscard]] Status RemoveGuildBan(Client& client, const std::string& guild_id, const std::string& user_id) {
  // Discord's schema gives this DELETE an (empty) JSON body.
  return Done(client.Send(WithBody(On(routes::kRemoveGuildBan, {guild_id, user_id}), {})));
}

// The order is guild, user, role, as in the path. Discord answers without content, so there is
// nothing to return but the Status.
[[nodiscard]] Status AddGuildMemberRole(Client& client, const std::string& guild_id, const std::string& user_id,
                                        const std::string& role_id) {
  return Done(client.Send(On(routes::kAddGuildMemberRole, {guild_id, user_id, role_id})));
}

[[nodiscard]] Status RemoveGuildMemberRole(Client& client, const std::string& guild_id, const std::string& user_id,
                                           const std::string& role_id) {
  return Done(client.Send(On(routes::kRemoveGuildMemberRole, {guild_id, user_id, role_id})));
}

[[nodiscard]] Result<boost::json::value> GetGuildAuditLog(Client& client, const std::string& guild_id,
                                                          const AuditLogQuery& query) {
  Request request = On(routes::kGetGuildAuditLog, {guild_id});
  if (!query.user_id.empty()) request.query.emplace_back("user_id", query.user_id);
  // Tested as an optional, so that an action type of 0 would still be sent as a filter; the text
  // filters count as unset when empty.
  if (query.action_type) {
    request.query.emplace_back("action_type", std::to_string(*query.action_type));
  }
  if (!query.before.empty()) request.query.emplace_back("before", query.before);
  if (query.limit) request.query.emplace_back("limit", std::to_string(*query.limit));
  return client.Send(request);
}

[[nodiscard]] Result<boost::json::value> GetGlobalApplicationCommands(Client& client,
                                                                      const std::string& application_id) {
  return client.Send(On(interaction_routes::kGetGlobalCommands, {application_id}));
}

// Discord replaces the whole global list with this array: a command missing from it is deleted,
// and an empty array removes them all. Pass the full set, not just the changes.
[[nodiscard]] Result<boost::json::value> BulkOverwriteGlobalApplicationCommands(Client& client,
                                                                                const std::string& application_id,
                                                                                const boost::json::array& body) {
  Request request = On(interaction_routes::kPutGlobalCommands, {application_id});
  request.body = boost::json::value(body);
  return client.Send(request);
}

[[nodiscard]] Result<boost::json::value> GetGuildApplicationCommands(Client& client, const std::string& application_id,
                                                                     const std::string& guild_id) {
  return client.Send(On(interaction_routes::kGetGuildCommands, {application_id, guild_id}));
}

// Replaces the commands of this one guild in the same way; the global list is not touched.
[[nodiscard]] Result<boost::json::value> BulkOverwriteGuildApplicationCommands(Client& client,
                                                                               const std::string& application_id,
                                                                               const std::string& guild_id,
                                                                               const boost::json::array& body) {
  Request request = On(interaction_routes::kPutGuildCommands, {application_id, guild_id});
  request.body = boost::json::value(body);
  return client.Send(request);
}

[[nodiscard]] Result<boost::json::value> CreateInteractionResponse(Client& client, const std::string& interaction_id,
                                                                   const std::string& token,
                                                                   const boost::json::object& body) {
  Request request = WithBody(On(interaction_routes::kCallback, {interaction_id, token}), body);
  // Without this, Discord answers the callback with an empty 204; with it, the answer describes
  // the interaction and the message it created.
  request.query.emplace_back("with_response", "true");
  return client.Send(request);
}

// Addressed by application id and token, unlike the callback, which takes the interaction's id. No
// message id is needed for the first response.
[[nodiscard]] Result<boost::json::value> EditOriginalInteractionResponse(Client& client,
                                                                         const std::string& application_id,
                                                                         const std::string& token,
                                                                         const boost::json::object& body) {
  return client.Send(WithBody(On(interaction_routes::kEditOriginal, {application_id, token}), body));
}

[[nodiscard]] Result<boost::json::value> CreateFollowupMessage(Client& client, const std::string& application_id,
                                                               const std::string& token,
                                                               const boost::json::object& body) {
  Request request = WithBody(On(interaction_routes::kFollowup, {application_id, token}), body);
  // Asks Discord to answer with the created message, whose id EditFollowupMessage needs.
  request.query.emplace_back("wait", "true");
  return client.Send(request);
}

[[nodiscard]] Result<boost::json::value> EditFollowupMessage(Client& client, const std::string& application_id,
                                                             const std::string& token, const std::string& message_id,
                                                             const boost::json::object& body) {
  return client.Send(WithBody(On(interaction_routes::kEditFollowup, {application_id, token, message_id}), body));
}

[[nodiscard]] Result<boost::json::value> GetGatewayBot(Client& client) {
  return client.Send(On(routes::kGetGatewayBot));
}

}  // namespace halcy::discord::http
