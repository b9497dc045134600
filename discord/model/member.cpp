#include "discord/model/member.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<Member> ParseMember(const boost::json::value& value) {
  Member member;
  FieldReader r(value, "member");
  r.Optional("guild_id", member.GuildID);
  r.Nested("user", member.User, ParseUser);
  r.Optional("nick", member.Nick);
  r.Optional("roles", member.Roles);
  r.Optional("joined_at", member.JoinedAt);
  r.Optional("avatar", member.Avatar);
  r.Optional("pending", member.Pending);
  return r.Finish(std::move(member));
}

boost::json::value ToJson(const Member& member) {
  boost::json::object out;
  if (member.GuildID) out["guild_id"] = member.GuildID.ToString();
  if (member.User) out["user"] = ToJson(*member.User);
  if (member.Nick.empty())
    out["nick"] = nullptr;
  else
    out["nick"] = member.Nick;
  boost::json::array roles;
  for (auto role : member.Roles) roles.emplace_back(role.ToString());
  out["roles"] = std::move(roles);
  if (member.JoinedAt)
    out["joined_at"] = FormatTimestamp(*member.JoinedAt);
  else
    out["joined_at"] = nullptr;
  if (member.Avatar.empty())
    out["avatar"] = nullptr;
  else
    out["avatar"] = member.Avatar;
  out["pending"] = member.Pending;
  out["deaf"] = false;
  out["mute"] = false;
  return out;
}

}  // namespace halcy::discord
