/*
 * Converts a guild role between Discord's JSON and the Role struct. ParseRole collects fields
 * through one FieldReader and lets Finish decide between role and error; ToJson always writes the
 * flat "color" key, even for a role whose colour was read from "colors".
 */
#include "discord/model/role.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<Role> ParseRole(const boost::json::value& value) {
  Role role;
  FieldReader r(value, "role");
  r.Required("id", role.ID);
  r.Optional("name", role.Name);
  if (r.Find("color")) {
    r.Optional("color", role.Color);
  } else if (const auto* colors = r.Find("colors")) {
    FieldReader c(*colors, "role colours");
    c.Optional("primary_color", role.Color);
    // The nested reader's error is handed to the outer one under the key "colors".
    if (auto status = c.Finish(); !status) r.FieldError("colors", status.error().text());
  }
  r.Optional("position", role.Position);
  r.OptionalBits("permissions", role.Permissions);
  r.Optional("hoist", role.Hoist);
  r.Optional("managed", role.Managed);
  r.Optional("mentionable", role.Mentionable);
  return r.Finish(std::move(role));
}

boost::json::value ToJson(const Role& role) {
  boost::json::object out;
  out["id"] = role.ID.ToString();
  out["name"] = role.Name;
  out["color"] = role.Color;
  out["position"] = role.Position;
  // Written as decimal text because JSON readers that use doubles are exact only up to 2^53.
  out["permissions"] = std::to_string(role.Permissions);
  out["hoist"] = role.Hoist;
  out["managed"] = role.Managed;
  out["mentionable"] = role.Mentionable;
  return out;
}

}  // namespace halcy::discord
