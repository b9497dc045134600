#include "discord/model/message.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {
namespace {

// Reads every field but the identity ones; used by both parse and merge.
void ReadFields(FieldReader& r, Message& message) {
  r.Optional("guild_id", message.GuildID);
  r.Nested("author", message.Author, ParseUser);
  r.Nested("member", message.Member, ParseMember);
  r.Optional("content", message.Content);
  r.Optional("timestamp", message.Timestamp);
  // Has without Find picks out a key that is present but null. In a merge that clears the old edit
  // time, while an absent key fails the Has test and leaves it alone.
  if (r.Has("edited_timestamp") && !r.Find("edited_timestamp")) message.EditedTimestamp.reset();
  r.Optional("edited_timestamp", message.EditedTimestamp);
  r.List("mentions", message.Mentions, ParseUser);
  r.Optional("mention_roles", message.MentionRoles);
  r.Optional("mention_everyone", message.MentionEveryone);
  r.List("embeds", message.Embeds, ParseEmbed);
  r.Optional("webhook_id", message.WebhookID);
  r.Optional("type", message.Type);
}

}  // namespace

[[nodiscard]] Result<Message> ParseMessage(const boost::json::value& value) {
  Message message;
  FieldReader r(value, "message");
  r.Required("id", message.ID);
  r.Required("channel_id", message.ChannelID);
  ReadFields(r, message);
  return r.Finish(std::move(message));
}

[[nodiscard]] Result<Message> MergedMessage(const Message& message, const boost::json::value& update) {
  Message merged = message;
  FieldReader r(update, "message update");
  ReadFields(r, merged);
  return r.Finish(std::move(merged));
}

[[nodiscard]] Status MergeMessage(Message& message, const boost::json::value& update) {
  auto merged = MergedMessage(message, update);
  if (!merged) return std::unexpected(merged.error());
  message = std::move(*merged);
  return Ok();
}

boost::json::value ToJson(const Message& message) {
  boost::json::object out;
  out["id"] = message.ID.ToString();
  out["channel_id"] = message.ChannelID.ToString();
  if (message.GuildID) out["guild_id"] = message.GuildID.ToString();
  out["author"] = ToJson(message.Author);
  if (message.Member) out["member"] = ToJson(*message.Member);
  out["content"] = message.Content;
  if (message.Timestamp) out["timestamp"] = FormatTimestamp(*message.Timestamp);
  if (message.EditedTimestamp)
    out["edited_timestamp"] = FormatTimestamp(*message.EditedTimestamp);
  else
    out["edited_timestamp"] = nullptr;
  boost::json::array mentions;
  for (const auto& user : message.Mentions) mentions.push_back(ToJson(user));
  out["mentions"] = std::move(mentions);
  boost::json::array roles;
  for (auto role : message.MentionRoles) roles.emplace_back(role.ToString());
  out["mention_roles"] = std::move(roles);
  out["mention_everyone"] = message.MentionEveryone;
  boost::json::array embeds;
  for (const auto& embed : message.Embeds) embeds.push_back(ToJson(embed));
  out["embeds"] = std::move(embeds);
  if (message.WebhookID) out["webhook_id"] = message.WebhookID.ToString();
  out["type"] = message.Type;
  return out;
}

}  // namespace halcy::discord
