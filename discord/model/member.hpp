#pragma once
// A member of a guild.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/snowflake.hpp"
#include "discord/model/timestamp.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct Member {
  // The guild, where the payload names it (gateway member events, the cache);
  // empty in the member object of a message or a REST answer.
  Snowflake GuildID;
  // Absent in the member data of MESSAGE_CREATE / MESSAGE_UPDATE.
  std::optional<discord::User> User;
  std::string Nick;              // empty when unset
  std::vector<Snowflake> Roles;  // never holds the guild's @everyone role
  std::optional<Timestamp> JoinedAt;
  std::string Avatar;  // guild-specific avatar hash; empty when unset
  bool Pending = false;

  // The member's user ID: the user's when present, else empty.
  Snowflake UserID() const noexcept { return User ? User->ID : Snowflake(); }

  friend bool operator==(const Member&, const Member&) = default;
};

// Accepts a member with a "user" object and the form without one.
[[nodiscard]] Result<Member> ParseMember(const boost::json::value& value);
boost::json::value ToJson(const Member& member);

}  // namespace halcy::discord
