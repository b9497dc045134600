#include "discord/model/events.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {
namespace {

// The "id" of each element of an array of objects (READY's guilds).
[[nodiscard]] Result<Snowflake> ObjectID(const boost::json::value& value) {
  Snowflake id;
  FieldReader r(value, "unavailable guild");
  r.Required("id", id);
  return r.Finish(std::move(id));
}

// Makes an absent (or null) field an error; the field's reader comes after.
void RequireField(FieldReader& r, std::string_view key) {
  // Find returns nullptr for absent and null alike, so both are reported as missing.
  if (r.Ok() && !r.Find(key)) r.FieldError(key, "missing");
}

}  // namespace

[[nodiscard]] Result<Ready> ParseReady(const boost::json::value& value) {
  Ready ready;
  FieldReader r(value, "READY");
  RequireField(r, "user");
  r.Nested("user", ready.User, ParseUser);
  r.Optional("session_id", ready.SessionID);
  r.Optional("resume_gateway_url", ready.ResumeGatewayURL);
  r.List("guilds", ready.GuildIDs, ObjectID);
  return r.Finish(std::move(ready));
}

[[nodiscard]] Result<GuildDelete> ParseGuildDelete(const boost::json::value& value) {
  GuildDelete event;
  FieldReader r(value, "GUILD_DELETE");
  r.Required("id", event.ID);
  r.Optional("unavailable", event.Unavailable);
  return r.Finish(std::move(event));
}

[[nodiscard]] Result<GuildRole> ParseGuildRole(const boost::json::value& value) {
  GuildRole event;
  FieldReader r(value, "guild role event");
  r.Required("guild_id", event.GuildID);
  RequireField(r, "role");
  r.Nested("role", event.Role, ParseRole);
  return r.Finish(std::move(event));
}

[[nodiscard]] Result<GuildRoleDelete> ParseGuildRoleDelete(const boost::json::value& value) {
  GuildRoleDelete event;
  FieldReader r(value, "GUILD_ROLE_DELETE");
  r.Required("guild_id", event.GuildID);
  r.Required("role_id", event.RoleID);
  return r.Finish(std::move(event));
}

[[nodiscard]] Result<GuildMemberRemove> ParseGuildMemberRemove(const boost::json::value& value) {
  GuildMemberRemove event;
  FieldReader r(value, "GUILD_MEMBER_REMOVE");
  r.Required("guild_id", event.GuildID);
  RequireField(r, "user");
  r.Nested("user", event.User, ParseUser);
  return r.Finish(std::move(event));
}

[[nodiscard]] Result<GuildMembersChunk> ParseGuildMembersChunk(const boost::json::value& value) {
  GuildMembersChunk event;
  FieldReader r(value, "GUILD_MEMBERS_CHUNK");
  r.Required("guild_id", event.GuildID);
  r.List("members", event.Members, ParseMember);
  r.Optional("chunk_index", event.ChunkIndex);
  r.Optional("chunk_count", event.ChunkCount);
  r.Optional("not_found", event.NotFound);
  r.Optional("nonce", event.Nonce);
  for (auto& member : event.Members) member.GuildID = event.GuildID;
  return r.Finish(std::move(event));
}

[[nodiscard]] Result<MessageUpdate> ParseMessageUpdate(const boost::json::value& value) {
  auto message = ParseMessage(value);
  if (!message) return std::unexpected(message.error());
  const bool has_content = value.is_object() && value.get_object().contains("content");
  return MessageUpdate{std::move(*message), std::nullopt, has_content};
}

[[nodiscard]] Result<MessageDelete> ParseMessageDelete(const boost::json::value& value) {
  MessageDelete event;
  FieldReader r(value, "MESSAGE_DELETE");
  r.Required("id", event.ID);
  r.Required("channel_id", event.ChannelID);
  r.Optional("guild_id", event.GuildID);
  return r.Finish(std::move(event));
}

[[nodiscard]] Result<MessageDeleteBulk> ParseMessageDeleteBulk(const boost::json::value& value) {
  MessageDeleteBulk event;
  FieldReader r(value, "MESSAGE_DELETE_BULK");
  RequireField(r, "ids");
  r.Optional("ids", event.IDs);
  r.Required("channel_id", event.ChannelID);
  r.Optional("guild_id", event.GuildID);
  return r.Finish(std::move(event));
}

}  // namespace halcy::discord
