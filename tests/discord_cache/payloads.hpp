/*
 * Builds boost::json values that the cache tests feed to StateCache::Apply as event data. The
 * functions keep no state and nest: GuildJson takes arrays made of RoleJson, ChannelJson and
 * MemberJson objects, and MessageJson uses UserJson for the author and MemberJson for the member
 * data. An ID of 0 or an empty text stands for "not given", and the function then either leaves
 * the field out or sends null. A test that needs another shape edits the returned object before
 * applying it.
 */
#pragma once
// Gateway payloads in the shapes Discord sends, for the cache tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace halcy::discord::testing {

// Discord sends IDs as decimal strings, since a 64-bit number can exceed the 53 bits that a JSON
// reader using doubles keeps exactly. Id(1100) gives "1100".
inline std::string Id(std::uint64_t id) { return std::to_string(id); }

inline boost::json::array Ids(const std::vector<std::uint64_t>& ids) {
  boost::json::array out;
  for (auto id : ids) out.emplace_back(Id(id));
  return out;
}

inline boost::json::object UserJson(std::uint64_t id, const std::string& name, bool bot = false,
                                    const std::string& avatar = "") {
  boost::json::object user{
      {"id", Id(id)}, {"username", name}, {"discriminator", "0001"}, {"global_name", nullptr}, {"public_flags", 0}};
  // The two optional fields are absent in different ways: avatar is sent as null, while bot is
  // left out unless it is true. A reader of this object has to cope with both.
  if (avatar.empty())
    user["avatar"] = nullptr;
  else
    user["avatar"] = avatar;
  if (bot) user["bot"] = true;
  return user;
}

// A member object; with `user_id` 0 it is the MESSAGE_CREATE form without user.
inline boost::json::object MemberJson(std::uint64_t user_id, const std::vector<std::uint64_t>& roles,
                                      const std::string& nick = "", std::uint64_t guild = 0) {
  boost::json::object member{{"roles", Ids(roles)}, {"joined_at", "2021-03-04T05:06:07.123000+00:00"},
                             {"deaf", false},       {"mute", false},
                             {"flags", 0},          {"premium_since", nullptr}};
  // The name is derived from the ID, so member 2 is called "user2". MessageJson names the same
  // person "author2", which lets a test tell from the cached name which payload a user came from.
  if (user_id) member["user"] = UserJson(user_id, "user" + Id(user_id));
  if (nick.empty())
    member["nick"] = nullptr;
  else
    member["nick"] = nick;
  // Members nested in a guild are built without guild_id, as the guild around them tells where
  // they belong. Member events that stand alone need it passed.
  if (guild) member["guild_id"] = Id(guild);
  return member;
}

inline boost::json::object RoleJson(std::uint64_t id, const std::string& name, int position, std::uint32_t color,
                                    std::uint64_t permissions = 0) {
  // Permissions go out as a decimal string because they are a 64-bit set, so 8 becomes "8". Colour
  // and position stay plain numbers.
  return {{"id", Id(id)},
          {"name", name},
          {"color", color},
          {"position", position},
          {"permissions", std::to_string(permissions)},
          {"hoist", false},
          {"managed", false},
          {"mentionable", false},
          {"flags", 0},
          {"icon", nullptr}};
}

inline boost::json::object ChannelJson(std::uint64_t id, std::uint64_t guild, const std::string& name,
                                       boost::json::array overwrites = {}, int position = 0) {
  // The type is fixed at 0, so tests write the objects for direct messages and threads out
  // themselves. The overwrites were taken by value and are moved in, which spares a second copy.
  boost::json::object channel{{"id", Id(id)},
                              {"type", 0},
                              {"name", name},
                              {"position", position},
                              {"permission_overwrites", std::move(overwrites)},
                              {"nsfw", false},
                              {"last_message_id", nullptr},
                              {"parent_id", nullptr}};
  if (guild) channel["guild_id"] = Id(guild);
  return channel;
}

inline boost::json::object GuildJson(std::uint64_t id, const std::string& name, std::uint64_t owner,
                                     boost::json::array roles, boost::json::array channels, boost::json::array members,
                                     int member_count) {
  // member_count is passed apart from the members array and need not match its size. That is how a
  // test describes a large guild whose members have not been sent, such as a count of 50000 with
  // an empty array.
  return {{"id", Id(id)},
          {"name", name},
          {"icon", "f64c482b807da4f539cff778d174971c"},
          {"owner_id", Id(owner)},
          {"member_count", member_count},
          {"large", false},
          {"unavailable", false},
          {"joined_at", "2020-01-01T00:00:00.000000+00:00"},
          {"roles", std::move(roles)},
          {"channels", std::move(channels)},
          {"members", std::move(members)},
          {"presences", boost::json::array{}},
          {"voice_states", boost::json::array{}},
          {"threads", boost::json::array{}},
          {"features", boost::json::array{}}};
}

// A MESSAGE_CREATE payload; `member_roles` set adds the author's member data.
inline boost::json::object MessageJson(std::uint64_t id, std::uint64_t channel, std::uint64_t guild,
                                       std::uint64_t author, const std::string& content,
                                       std::optional<std::vector<std::uint64_t>> member_roles = std::nullopt) {
  boost::json::object message{{"id", Id(id)},
                              {"channel_id", Id(channel)},
                              {"author", UserJson(author, "author" + Id(author))},
                              {"content", content},
                              {"timestamp", "2021-03-04T05:06:07.123000+00:00"},
                              {"edited_timestamp", nullptr},
                              {"tts", false},
                              {"mention_everyone", false},
                              {"mentions", boost::json::array{}},
                              {"mention_roles", boost::json::array{}},
                              {"attachments", boost::json::array{}},
                              {"embeds", boost::json::array{}},
                              {"pinned", false},
                              {"type", 0},
                              {"flags", 0}};
  if (guild) message["guild_id"] = Id(guild);
  // A given but empty list still adds member data, with no roles in it, and so differs from
  // nullopt, which adds none. The 0 keeps the user out of the member object, as the author field
  // already carries it.
  if (member_roles) message["member"] = MemberJson(0, *member_roles);
  return message;
}

}  // namespace halcy::discord::testing
