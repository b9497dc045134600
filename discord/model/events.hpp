#pragma once
// The payloads of the gateway dispatches that are not a plain record.
//
// The others carry one record as their data: GUILD_CREATE / GUILD_UPDATE a
// Guild, CHANNEL_* a Channel, GUILD_MEMBER_ADD / GUILD_MEMBER_UPDATE a Member
// (with GuildID and User), MESSAGE_CREATE a Message.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/member.hpp"
#include "discord/model/message.hpp"
#include "discord/model/role.hpp"
#include "discord/model/snowflake.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct Ready {
  discord::User User;  // the bot itself
  std::string SessionID;
  std::string ResumeGatewayURL;
  std::vector<Snowflake> GuildIDs;  // unavailable until their GUILD_CREATE
};

struct GuildDelete {
  Snowflake ID;
  bool Unavailable = false;  // an outage, not a removal of the bot
};

// GUILD_ROLE_CREATE and GUILD_ROLE_UPDATE.
struct GuildRole {
  Snowflake GuildID;
  discord::Role Role;
};

struct GuildRoleDelete {
  Snowflake GuildID;
  Snowflake RoleID;
};

struct GuildMemberRemove {
  Snowflake GuildID;
  discord::User User;
};

struct GuildMembersChunk {
  Snowflake GuildID;
  std::vector<Member> Members;  // each with GuildID set
  int ChunkIndex = 0;
  int ChunkCount = 0;
  std::vector<Snowflake> NotFound;
  std::string Nonce;
};

// MESSAGE_UPDATE: the message as the event carries it (possibly partial:
// absent fields are empty) and the cached version from before the update.
struct MessageUpdate {
  discord::Message Message;
  std::optional<discord::Message> Earlier;
  // Whether the event carried "content": Discord's partial updates (a link
  // preview or an embed added) leave it out, and then the text is unchanged.
  bool HasContent = false;
};

struct MessageDelete {
  Snowflake ID;
  Snowflake ChannelID;
  Snowflake GuildID;
  std::optional<discord::Message> Earlier;
};

struct MessageDeleteBulk {
  std::vector<Snowflake> IDs;
  Snowflake ChannelID;
  Snowflake GuildID;
  std::vector<discord::Message> Earlier;  // the cached ones among IDs
};

[[nodiscard]] Result<Ready> ParseReady(const boost::json::value& value);
[[nodiscard]] Result<GuildDelete> ParseGuildDelete(const boost::json::value& value);
[[nodiscard]] Result<GuildRole> ParseGuildRole(const boost::json::value& value);
[[nodiscard]] Result<GuildRoleDelete> ParseGuildRoleDelete(const boost::json::value& value);
[[nodiscard]] Result<GuildMemberRemove> ParseGuildMemberRemove(const boost::json::value& value);
[[nodiscard]] Result<GuildMembersChunk> ParseGuildMembersChunk(const boost::json::value& value);
// Leaves Earlier empty; the state cache fills it in.
[[nodiscard]] Result<MessageUpdate> ParseMessageUpdate(const boost::json::value& value);
[[nodiscard]] Result<MessageDelete> ParseMessageDelete(const boost::json::value& value);
[[nodiscard]] Result<MessageDeleteBulk> ParseMessageDeleteBulk(const boost::json::value& value);

}  // namespace halcy::discord
