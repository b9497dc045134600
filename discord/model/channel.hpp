#pragma once
// A channel: of a guild, or a direct message.
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/overwrite.hpp"
#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {

// Discord's channel types that the bot meets most.
namespace channel_type {
inline constexpr int GuildText = 0;
inline constexpr int DM = 1;
inline constexpr int GuildVoice = 2;
inline constexpr int GroupDM = 3;
inline constexpr int GuildCategory = 4;
inline constexpr int GuildAnnouncement = 5;
inline constexpr int AnnouncementThread = 10;
inline constexpr int PublicThread = 11;
inline constexpr int PrivateThread = 12;

// Whether channels of the type are threads: they live under a parent
// channel and have no permission overwrites of their own.
constexpr bool IsThread(int type) {
  return type == AnnouncementThread || type == PublicThread || type == PrivateThread;
}
}  // namespace channel_type

struct Channel {
  Snowflake ID;
  int Type = channel_type::GuildText;
  Snowflake GuildID;  // empty for direct messages
  std::string Name;
  int Position = 0;
  std::vector<Overwrite> PermissionOverwrites;  // in the channel's order
  Snowflake ParentID;
  std::string Topic;
  bool NSFW = false;

  friend bool operator==(const Channel&, const Channel&) = default;
};

// Needs "id". The channels inside GUILD_CREATE carry no "guild_id"; the
// cache fills it in.
[[nodiscard]] Result<Channel> ParseChannel(const boost::json::value& value);
boost::json::value ToJson(const Channel& channel);

}  // namespace halcy::discord
