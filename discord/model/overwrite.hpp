#pragma once
// A permission overwrite of a channel, for a role or a member.
#include <cstdint>

#include <boost/json/value.hpp>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {

enum class OverwriteType : int { Role = 0, Member = 1 };

struct Overwrite {
  Snowflake ID;  // the role's or the member's ID
  OverwriteType Type = OverwriteType::Role;
  std::uint64_t Allow = 0;
  std::uint64_t Deny = 0;

  friend bool operator==(const Overwrite&, const Overwrite&) = default;
};

// Needs "id"; "type" is 0 (role) or 1 (member); allow and deny as strings
// (or integers).
[[nodiscard]] Result<Overwrite> ParseOverwrite(const boost::json::value& value);
boost::json::value ToJson(const Overwrite& overwrite);

}  // namespace halcy::discord
