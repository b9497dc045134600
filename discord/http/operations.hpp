#pragma once
// One function per Discord REST operation the bot uses, named as Discord's
// documentation names them. Each returns Discord's JSON answer as it came
// (a later layer turns it into records), or for operations Discord answers
// with 204 No Content, success or the error.
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "discord/http/client.hpp"
#include "support/error.hpp"

namespace halcy::discord::http {

// priority: Background for work nobody waits on (see RateLimiter).
[[nodiscard]] Result<boost::json::value> GetChannel(Client& client, const std::string& channel_id,
                                                    Priority priority = Priority::Interactive);
[[nodiscard]] Result<boost::json::value> GetGuild(Client& client, const std::string& guild_id,
                                                  Priority priority = Priority::Interactive);
[[nodiscard]] Result<boost::json::value> GetGuildMember(Client& client, const std::string& guild_id,
                                                        const std::string& user_id,
                                                        Priority priority = Priority::Interactive);
[[nodiscard]] Result<boost::json::value> GetUser(Client& client, const std::string& user_id);
[[nodiscard]] Result<boost::json::value> GetCurrentUser(Client& client);

// body: Discord's message create parameters, e.g. {"content": "hi"} or
// {"embeds": [{...}]}. Returns the created message.
[[nodiscard]] Result<boost::json::value> CreateMessage(Client& client, const std::string& channel_id,
                                                       const boost::json::object& body,
                                                       Priority priority = Priority::Interactive);
// body: the fields to change, e.g. {"content": "Pong! 42ms"}.
[[nodiscard]] Result<boost::json::value> EditMessage(Client& client, const std::string& channel_id,
                                                     const std::string& message_id, const boost::json::object& body);
// The same four requests with the answer left as its text (Client::SendText),
// for readers that fill records straight from it: AnswerJson(route, answer)
// is what the functions above give.
[[nodiscard]] Result<TextAnswer> GetChannelText(Client& client, const std::string& channel_id,
                                                Priority priority = Priority::Interactive);
[[nodiscard]] Result<TextAnswer> GetGuildText(Client& client, const std::string& guild_id,
                                              Priority priority = Priority::Interactive);
// Get Channel and Get Guild sent at once (Client::SendBothText).
[[nodiscard]] std::pair<Result<TextAnswer>, Result<TextAnswer>> GetChannelAndGuildText(
    Client& client, const std::string& channel_id, const std::string& guild_id,
    Priority priority = Priority::Interactive);
[[nodiscard]] Result<TextAnswer> CreateMessageText(Client& client, const std::string& channel_id,
                                                   const boost::json::object& body,
                                                   Priority priority = Priority::Interactive);
[[nodiscard]] Result<TextAnswer> EditMessageText(Client& client, const std::string& channel_id,
                                                 const std::string& message_id, const boost::json::object& body);

// emoji: a Unicode emoji ("👍") or a custom one as "name:id"; URL-encoded here.
[[nodiscard]] Status CreateReaction(Client& client, const std::string& channel_id, const std::string& message_id,
                                    const std::string& emoji);

// Kick. reason goes to the audit log (empty: none).
[[nodiscard]] Status RemoveGuildMember(Client& client, const std::string& guild_id, const std::string& user_id,
                                       const std::string& reason);

inline constexpr int kSevenDaysInSeconds = 7 * 24 * 3600;

// delete_message_seconds: how much of the user's recent messages to delete
// (kSevenDaysInSeconds for a plain ban), or none.
[[nodiscard]] Status CreateGuildBan(Client& client, const std::string& guild_id, const std::string& user_id,
                                    const std::string& reason, std::optional<int> delete_message_seconds);
// One page of the guild's bans, each {"reason": ..., "user": {...}}, in the
// order of the users' IDs. Discord gives at most 1,000 a page.
struct BanPage {
  std::optional<int> limit{};  // 1 to 1000; Discord's default is 1000
  std::string after{};         // users after this ID only (empty: from the first)
  std::string before{};        // users before this ID only (empty: up to the last)
};
[[nodiscard]] Result<boost::json::value> GetGuildBans(Client& client, const std::string& guild_id,
                                                      const BanPage& page = {});
// The ban of one user; 404 with code 10026 (Unknown Ban) when there is none.
[[nodiscard]] Result<boost::json::value> GetGuildBan(Client& client, const std::string& guild_id,
                                                     const std::string& user_id);
[[nodiscard]] Status RemoveGuildBan(Client& client, const std::string& guild_id, const std::string& user_id);

[[nodiscard]] Status AddGuildMemberRole(Client& client, const std::string& guild_id, const std::string& user_id,
                                        const std::string& role_id);
[[nodiscard]] Status RemoveGuildMemberRole(Client& client, const std::string& guild_id, const std::string& user_id,
                                           const std::string& role_id);

struct AuditLogQuery {
  std::optional<int> action_type{};  // e.g. 20 MEMBER_KICK, 72 MESSAGE_DELETE
  std::optional<int> limit{};        // 1 to 100
  std::string user_id{};             // entries by this user only (empty: all)
  std::string before{};              // entries before this ID (empty: newest)
};
[[nodiscard]] Result<boost::json::value> GetGuildAuditLog(Client& client, const std::string& guild_id,
                                                          const AuditLogQuery& query);

// Application commands. body: the whole list of commands (an array); the
// answer is the list as Discord now holds it.
[[nodiscard]] Result<boost::json::value> GetGlobalApplicationCommands(Client& client,
                                                                      const std::string& application_id);
[[nodiscard]] Result<boost::json::value> BulkOverwriteGlobalApplicationCommands(Client& client,
                                                                                const std::string& application_id,
                                                                                const boost::json::array& body);
[[nodiscard]] Result<boost::json::value> GetGuildApplicationCommands(Client& client, const std::string& application_id,
                                                                     const std::string& guild_id);
[[nodiscard]] Result<boost::json::value> BulkOverwriteGuildApplicationCommands(Client& client,
                                                                               const std::string& application_id,
                                                                               const std::string& guild_id,
                                                                               const boost::json::array& body);

// Interactions. The callback is asked for its resource (with_response), so a
// message response comes back as {"interaction": ..., "resource": {"type": 4,
// "message": {...}}}; a deferral answers the same without the message.
[[nodiscard]] Result<boost::json::value> CreateInteractionResponse(Client& client, const std::string& interaction_id,
                                                                   const std::string& token,
                                                                   const boost::json::object& body);
[[nodiscard]] Result<boost::json::value> EditOriginalInteractionResponse(Client& client,
                                                                         const std::string& application_id,
                                                                         const std::string& token,
                                                                         const boost::json::object& body);
// A follow-up message; returns the created message.
[[nodiscard]] Result<boost::json::value> CreateFollowupMessage(Client& client, const std::string& application_id,
                                                               const std::string& token,
                                                               const boost::json::object& body);
[[nodiscard]] Result<boost::json::value> EditFollowupMessage(Client& client, const std::string& application_id,
                                                             const std::string& token, const std::string& message_id,
                                                             const boost::json::object& body);

// {"url": "wss://gateway.discord.gg", "shards": 1, "session_start_limit": {...}}
[[nodiscard]] Result<boost::json::value> GetGatewayBot(Client& client);

}  // namespace halcy::discord::http
