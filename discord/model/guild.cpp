#include "discord/model/guild.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<Guild> ParseGuild(const boost::json::value& value) {
  Guild guild;
  FieldReader r(value, "guild");
  r.Required("id", guild.ID);
  r.Optional("name", guild.Name);
  r.Optional("icon", guild.Icon);
  r.Optional("owner_id", guild.OwnerID);
  if (r.Find("member_count")) {
    r.Optional("member_count", guild.MemberCount);
  } else {
    r.Optional("approximate_member_count", guild.MemberCount);
  }
  r.List("roles", guild.Roles, ParseRole);
  r.List("channels", guild.Channels, ParseChannel);
  r.Optional("unavailable", guild.Unavailable);
  for (auto& channel : guild.Channels) {
    if (!channel.GuildID) channel.GuildID = guild.ID;
  }
  return r.Finish(std::move(guild));
}

boost::json::value ToJson(const Guild& guild) {
  boost::json::object out;
  out["id"] = guild.ID.ToString();
  out["name"] = guild.Name;
  if (guild.Icon.empty())
    out["icon"] = nullptr;
  else
    out["icon"] = guild.Icon;
  out["owner_id"] = guild.OwnerID.ToString();
  out["member_count"] = guild.MemberCount;
  boost::json::array roles;
  for (const auto& role : guild.Roles) roles.push_back(ToJson(role));
  out["roles"] = std::move(roles);
  if (!guild.Channels.empty()) {
    boost::json::array channels;
    for (const auto& channel : guild.Channels) channels.push_back(ToJson(channel));
    out["channels"] = std::move(channels);
  }
  if (guild.Unavailable) out["unavailable"] = true;
  return out;
}

}  // namespace halcy::discord
