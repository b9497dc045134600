/*
 * Converts a permission overwrite from Discord's JSON into a record and back again.
 */
#include "discord/model/overwrite.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<Overwrite> ParseOverwrite(const boost::json::value& value) {
  Overwrite overwrite;
  FieldReader r(value, "permission overwrite");
  r.Required("id", overwrite.ID);
  int type = 0;
  r.Optional("type", type);
  // Checked before the cast, so a 2 is an error.
  if (type != 0 && type != 1) r.FieldError("type", "expected 0 or 1");
  overwrite.Type = static_cast<OverwriteType>(type);
  r.OptionalBits("allow", overwrite.Allow);
  r.OptionalBits("deny", overwrite.Deny);
  return r.Finish(std::move(overwrite));
}

boost::json::value ToJson(const Overwrite& overwrite) {
  boost::json::object out;
  out["id"] = overwrite.ID.ToString();
  out["type"] = static_cast<int>(overwrite.Type);
  // Decimal strings, since bits above 2^53 would be lost in readers that hold numbers as doubles.
  out["allow"] = std::to_string(overwrite.Allow);
  out["deny"] = std::to_string(overwrite.Deny);
  return out;
}

}  // namespace halcy::discord
