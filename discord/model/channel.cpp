#include "discord/model/channel.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<Channel> ParseChannel(const boost::json::value& value) {
  Channel channel;
  FieldReader r(value, "channel");
  r.Required("id", channel.ID);
  r.Optional("type", channel.Type);
  r.Optional("guild_id", channel.GuildID);
  r.Optional("name", channel.Name);
  r.Optional("position", channel.Position);
  r.List("permission_overwrites", channel.PermissionOverwrites, ParseOverwrite);
  r.Optional("parent_id", channel.ParentID);
  r.Optional("topic", channel.Topic);
  r.Optional("nsfw", channel.NSFW);
  return r.Finish(std::move(channel));
}

boost::json::value ToJson(const Channel& channel) {
  boost::json::object out;
  out["id"] = channel.ID.ToString();
  out["type"] = channel.Type;
  if (channel.GuildID) out["guild_id"] = channel.GuildID.ToString();
  out["name"] = channel.Name;
  out["position"] = channel.Position;
  boost::json::array overwrites;
  for (const auto& overwrite : channel.PermissionOverwrites) overwrites.push_back(ToJson(overwrite));
  out["permission_overwrites"] = std::move(overwrites);
  if (channel.ParentID)
    out["parent_id"] = channel.ParentID.ToString();
  else
    out["parent_id"] = nullptr;
  if (!channel.Topic.empty()) out["topic"] = channel.Topic;
  out["nsfw"] = channel.NSFW;
  return out;
}

}  // namespace halcy::discord
