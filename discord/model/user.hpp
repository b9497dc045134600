#pragma once
// A Discord user.
#include <string>

#include <boost/json/value.hpp>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct User {
  Snowflake ID;
  std::string Username;
  std::string Discriminator;  // "0" for accounts without one, else four digits
  std::string GlobalName;     // display name; empty when unset
  std::string Avatar;         // avatar hash ("a_" prefix when animated); empty when unset
  bool Bot = false;
  bool System = false;

  friend bool operator==(const User&, const User&) = default;
};

// Needs "id"; everything else may be missing.
[[nodiscard]] Result<User> ParseUser(const boost::json::value& value);
boost::json::value ToJson(const User& user);

}  // namespace halcy::discord
