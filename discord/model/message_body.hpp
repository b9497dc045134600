#pragma once
// The bodies of Create Message and Edit Message.
//
// Every body the bot sends is made safe here, in one place:
// - allowed_mentions: user mentions ping, @everyone and @here never do, and
//   a role mention pings only for the roles the body names in AllowedRoles.
//   The text itself is sent exactly as given.
// - lengths: texts are cut to Discord's limits (content 2,000 characters,
//   embed title 256, description 4,096, field name 256, field value 1,024,
//   footer 2,048, author name 256; characters are Unicode code points, as
//   Discord counts them), on a character boundary, ending in "…".
// - texts are made valid UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/embed.hpp"
#include "discord/model/snowflake.hpp"

namespace halcy::discord {

// Discord's limits on what a message carries, in code points.
namespace limits {
inline constexpr std::size_t kContent = 2000;
inline constexpr std::size_t kEmbedTitle = 256;
inline constexpr std::size_t kEmbedDescription = 4096;
inline constexpr std::size_t kEmbedFieldName = 256;
inline constexpr std::size_t kEmbedFieldValue = 1024;
inline constexpr std::size_t kEmbedFooter = 2048;
inline constexpr std::size_t kEmbedAuthorName = 256;
inline constexpr std::size_t kNonce = 25;
}  // namespace limits

// Create Message: text content and/or embeds (Discord takes up to 10).
struct MessageCreate {
  std::string Content;
  std::vector<Embed> Embeds;
  // The roles whose mentions in this message ping (e.g. a puzzle role on a
  // puzzle post); any other role mention shows but pings nobody.
  std::vector<Snowflake> AllowedRoles;
  // Sent as "nonce" with "enforce_nonce": Discord then answers a repeat of
  // the same body within a few minutes with the message it already created.
  // Empty: none (the Session fills it in for every message it sends).
  std::string Nonce;
  // A send that finally fails prints one logger line: the Session's, unless
  // the caller prints its own (then false). Not sent to Discord.
  bool LogFailure = true;
};

// Edit Message: only the parts that are set change.
struct MessageEdit {
  std::optional<std::string> Content;
  std::optional<std::vector<Embed>> Embeds;
  std::vector<Snowflake> AllowedRoles;  // as for MessageCreate
};

// {"content": ..., "embeds": [...], "allowed_mentions": {...}}. Create leaves
// out an empty content when there are embeds and an empty embed list; Edit
// sends exactly what is set. Both always carry allowed_mentions.
boost::json::value ToJson(const MessageCreate& body);
boost::json::value ToJson(const MessageEdit& body);

// The text, made valid UTF-8, cut to at most max code points: a longer one
// keeps its first max - 1 and ends in "…".
std::string CutText(std::string_view text, std::size_t max);

}  // namespace halcy::discord
