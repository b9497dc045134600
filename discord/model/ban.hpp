#pragma once
// A ban of a guild (Get Guild Bans).
#include <string>

#include <boost/json/value.hpp>

#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct Ban {
  discord::User User;
  std::string Reason;  // empty when the ban has none

  friend bool operator==(const Ban&, const Ban&) = default;
};

// Needs "user".
[[nodiscard]] Result<Ban> ParseBan(const boost::json::value& value);
boost::json::value ToJson(const Ban& ban);

}  // namespace halcy::discord
