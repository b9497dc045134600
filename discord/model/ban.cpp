#include "discord/model/ban.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<Ban> ParseBan(const boost::json::value& value) {
  Ban ban;
  FieldReader r(value, "ban");
  if (r.Ok() && !r.Find("user")) r.FieldError("user", "missing");
  r.Nested("user", ban.User, ParseUser);
  r.Optional("reason", ban.Reason);
  return r.Finish(std::move(ban));
}

boost::json::value ToJson(const Ban& ban) {
  boost::json::object out;
  out["user"] = ToJson(ban.User);
  if (ban.Reason.empty())
    out["reason"] = nullptr;
  else
    out["reason"] = ban.Reason;
  return out;
}

}  // namespace halcy::discord
