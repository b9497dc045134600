#pragma once
// A guild (a Discord server), without its member list.
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/channel.hpp"
#include "discord/model/role.hpp"
#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct Guild {
  Snowflake ID;
  std::string Name;
  std::string Icon;  // icon hash ("a_" prefix when animated); empty when unset
  Snowflake OwnerID;
  int MemberCount = 0;
  std::vector<Role> Roles;        // in the order Discord listed them
  std::vector<Channel> Channels;  // GUILD_CREATE only; each with GuildID set
  bool Unavailable = false;       // an outage: Discord sent only the ID

  friend bool operator==(const Guild&, const Guild&) = default;
};

// Needs "id". MemberCount comes from "member_count" (GUILD_CREATE) or
// "approximate_member_count" (Get Guild with counts). The "members" array of
// GUILD_CREATE is not read here: the cache reads it element by element with
// ParseMember, so a large guild is never held twice.
[[nodiscard]] Result<Guild> ParseGuild(const boost::json::value& value);
boost::json::value ToJson(const Guild& guild);

}  // namespace halcy::discord
