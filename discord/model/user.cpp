/*
 * Converts a Discord user between JSON and the User struct; only the ID is required when reading.
 * ToJson turns the struct's empty strings back into what Discord's JSON uses for unset values.
 */
#include "discord/model/user.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<User> ParseUser(const boost::json::value& value) {
  User user;
  FieldReader r(value, "user");
  r.Required("id", user.ID);
  r.Optional("username", user.Username);
  r.Optional("discriminator", user.Discriminator);
  r.Optional("global_name", user.GlobalName);
  r.Optional("avatar", user.Avatar);
  r.Optional("bot", user.Bot);
  r.Optional("system", user.System);
  return r.Finish(std::move(user));
}

boost::json::value ToJson(const User& user) {
  boost::json::object out;
  out["id"] = user.ID.ToString();
  out["username"] = user.Username;
  // An empty discriminator goes out as "0", not null like the two fields below.
  out["discriminator"] = user.Discriminator.empty() ? std::string("0") : user.Discriminator;
  if (user.GlobalName.empty())
    out["global_name"] = nullptr;
  else
    out["global_name"] = user.GlobalName;
  if (user.Avatar.empty())
    out["avatar"] = nullptr;
  else
    out["avatar"] = user.Avatar;
  // The flags appear only when true; User's defaults cover a missing key.
  if (user.Bot) out["bot"] = true;
  if (user.System) out["system"] = true;
  return out;
}

}  // namespace halcy::discord
