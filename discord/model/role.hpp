#pragma once
// A role of a guild.
#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct Role {
  Snowflake ID;
  std::string Name;
  std::uint32_t Color = 0;  // RGB; 0 means no colour
  int Position = 0;
  std::uint64_t Permissions = 0;  // Discord's permission bits
  bool Hoist = false;
  bool Managed = false;
  bool Mentionable = false;

  friend bool operator==(const Role&, const Role&) = default;
};

// Needs "id". The colour comes from "color", or from "colors.primary_color"
// when only that is given.
[[nodiscard]] Result<Role> ParseRole(const boost::json::value& value);
boost::json::value ToJson(const Role& role);

}  // namespace halcy::discord
