#pragma once
// A message of a channel, as the gateway and the REST answers give it.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "discord/model/embed.hpp"
#include "discord/model/member.hpp"
#include "discord/model/snowflake.hpp"
#include "discord/model/timestamp.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct Message {
  Snowflake ID;
  Snowflake ChannelID;
  Snowflake GuildID;  // set by gateway events in a guild; empty otherwise
  discord::User Author;
  // The author's member data (MESSAGE_CREATE / MESSAGE_UPDATE in a guild),
  // without a user inside.
  std::optional<discord::Member> Member;
  std::string Content;
  std::optional<discord::Timestamp> Timestamp;
  std::optional<discord::Timestamp> EditedTimestamp;
  std::vector<discord::User> Mentions;  // in the order Discord lists them
  std::vector<Snowflake> MentionRoles;
  bool MentionEveryone = false;
  std::vector<Embed> Embeds;
  Snowflake WebhookID;
  int Type = 0;

  friend bool operator==(const Message&, const Message&) = default;
};

// Needs "id" and "channel_id". The users of "mentions" may carry a partial
// "member" object; it is not kept.
[[nodiscard]] Result<Message> ParseMessage(const boost::json::value& value);

// `message` with the fields present in `update` (a MESSAGE_UPDATE payload,
// which may be partial) applied; absent fields keep their value. "id" and
// "channel_id" are never changed.
[[nodiscard]] Result<Message> MergedMessage(const Message& message, const boost::json::value& update);
// The same in place; on a malformed field nothing is changed.
[[nodiscard]] Status MergeMessage(Message& message, const boost::json::value& update);

boost::json::value ToJson(const Message& message);

}  // namespace halcy::discord
