// The bot's requests about members and direct messages: a page of a guild's
// members, a search by name, a nickname change, and opening a DM channel,
// answered as Discord answers them.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "standin/world.hpp"
#include "standin/world_state.hpp"
#include "support/ascii_case.hpp"

namespace halcy::standin {

namespace json = boost::json;

namespace {

// Answers a bot that is in the guild but lacks the right for the change, or does not rank high
// enough for it.
ApiReply MissingPermissions() { return ErrorReply(403, 50013, "Missing Permissions"); }
// Answers a bot that is not a member of the guild at all. The handlers below check this right
// after finding the guild, before they look at the query or body.
ApiReply MissingAccess() { return ErrorReply(403, 50001, "Missing Access"); }

// Builds the error node for one form field. The caller stores it under the field's name, so a bad
// limit ends up as errors.limit._errors[0] with its code and message, and several bad fields can
// be reported in one reply.
json::object FieldError(std::string_view code, std::string message) {
  return json::object{{"_errors", json::array{json::object{{"code", code}, {"message", std::move(message)}}}}};
}

// limit of the query within [1, 1000], 1 when absent.
std::optional<std::size_t> MemberLimit(const ApiCall& call, ApiReply* refused) {
  // Writes *refused only when it returns nullopt, so callers must test the result before using
  // either one.
  auto it = call.query.find("limit");
  if (it == call.query.end()) return 1;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  // from_chars stops at the first character it cannot use, so the end pointer has to be compared
  // as well: "50" gives 50, while "50x" parses 50 but is refused because the x is left over. An
  // empty value, "0", "1001" and a number too large for int64 are refused too.
  if (it->second.empty() || ec != std::errc{} || end != it->second.data() + it->second.size() || value < 1 ||
      value > 1000) {
    json::object errors;
    errors["limit"] = FieldError("NUMBER_TYPE_MAX", "int value should be between 1 and 1000.");
    *refused = FormErrorReply(std::move(errors));
    return std::nullopt;
  }
  return static_cast<std::size_t>(value);
}

}  // namespace

// Members by user ID, after the one named.
ApiReply World::ListGuildMembers(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  ApiReply refused;
  const auto limit = MemberLimit(call, &refused);
  if (!limit) return refused;
  // Zero stands for no "after" parameter; upper_bound(0) then begins at the lowest member ID.
  std::uint64_t after = 0;
  if (auto it = call.query.find("after"); it != call.query.end()) after = SnowflakeValue(it->second);
  json::array out;
  // members is keyed by the numeric user ID, and upper_bound leaves out the ID named, so a caller
  // pages by passing the last ID it received. With members 5, 8 and 12, after=5 and limit=1 gives
  // 8, and after=8 then gives 12.
  for (auto it = guild->members.upper_bound(after); it != guild->members.end() && out.size() < *limit; ++it) {
    out.push_back(MemberJson(it->second, true));
  }
  return ApiReply{200, std::move(out)};
}

// Members whose user name or nickname begins with the query, in any case.
ApiReply World::SearchGuildMembers(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  auto query = call.query.find("query");
  // An empty query has to be refused here, because every name begins with the empty string and the
  // search would match everyone.
  if (query == call.query.end() || query->second.empty()) {
    json::object errors;
    errors["query"] = FieldError("BASE_TYPE_REQUIRED", "This field is required");
    return FormErrorReply(std::move(errors));
  }
  ApiReply refused;
  const auto limit = MemberLimit(call, &refused);
  if (!limit) return refused;
  json::array out;
  for (const auto& [id, member] : guild->members) {
    // The limit is tested before the next member is examined, so the loop stops as soon as the
    // page is full. It counts matches, not members looked at.
    if (out.size() >= *limit) break;
    const User* user = FindUser(member.user_id);
    // A member entry whose user is not in the world has no user name to compare, so it is passed
    // over and does not count toward the limit.
    if (user == nullptr) continue;
    // The three names are joined in one condition so that a member who matches by several of them
    // is listed once.
    if (StartsWithIgnoringCase(user->spec.username, query->second) ||
        StartsWithIgnoringCase(user->spec.global_name, query->second) ||
        StartsWithIgnoringCase(member.nick, query->second)) {
      out.push_back(MemberJson(member, true));
    }
  }
  return ApiReply{200, std::move(out)};
}

// Only the nickname is changed here; other fields are refused rather than
// silently ignored, so a test never believes a change that did not happen.
ApiReply World::ModifyGuildMember(const ApiCall& call, bool self, Events& events) {
  Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  // The conditional reads the user_id parameter only when self is false; at() would throw on a
  // call that carries no such parameter.
  const std::string user_id = self ? bot_id_ : call.params.at("user_id");
  // The iterator is kept for the whole method: the nickname is compared, changed and reported
  // through it.
  auto member = guild->members.find(SnowflakeValue(user_id));
  if (member == guild->members.end()) return ErrorReply(404, 10007, "Unknown Member");
  const json::object empty;
  // A missing body or one that is not an object counts as an empty form, which changes nothing and
  // returns the member as it is. The named empty object gives the reference something to refer to
  // until the method ends.
  const json::object& form = call.body && call.body->is_object() ? call.body->get_object() : empty;
  // Problems are gathered first and the guild is touched only after the form has passed, so a
  // refused request leaves the member unchanged.
  json::object errors;
  for (const auto& [key, value] : form) {
    if (key != "nick") errors[key] = FieldError("UNSUPPORTED", "The stand-in changes only nicknames.");
  }
  std::string nick;
  // A null nick is accepted and leaves nick empty, which is how a nickname is removed. An absent
  // nick also leaves it empty, so the contains test further down is what tells the two apart.
  if (const auto* value = form.if_contains("nick"); value && !value->is_null()) {
    if (!value->is_string()) {
      errors["nick"] = FieldError("BASE_TYPE_STRING", "Could not interpret the value as string.");
    } else {
      nick = std::string(value->get_string());
      // The length is counted in code points rather than bytes: 32 letters of two bytes each make
      // 64 bytes and still pass.
      if (CodePoints(nick) > 32) errors["nick"] = FieldError("BASE_TYPE_MAX_LENGTH", "Must be 32 or fewer in length.");
    }
  }
  if (!errors.empty()) return FormErrorReply(std::move(errors));
  if (form.contains("nick")) {
    const auto permissions = BasePermissions(*guild, bot_id_);
    const bool own = user_id == bot_id_;
    // For its own nickname the bot needs either of the two permissions, since one shared bit makes
    // the test true. For someone else it needs Manage Nicknames. A request that names the bot by
    // its user ID counts as its own as well.
    if (!(permissions &
          (own ? permission::kChangeNickname | permission::kManageNicknames : permission::kManageNicknames))) {
      return MissingPermissions();
    }
    // The owner's nickname, or one of a member ranked at or above the bot,
    // is out of reach.
    if (!own && !Outranks(*guild, bot_id_, user_id)) return MissingPermissions();
    // Setting the nickname the member already has succeeds without an audit entry or an event.
    if (member->second.nick != nick) {
      json::array changes{json::object{{"key", "nick"}}};
      // The old value must be read before the assignment below replaces it. An empty side is left
      // out: going from "Ann" to no nickname records old_value "Ann" and no new_value, and a first
      // nickname records only new_value.
      if (!member->second.nick.empty()) changes[0].as_object()["old_value"] = member->second.nick;
      if (!nick.empty()) changes[0].as_object()["new_value"] = nick;
      member->second.nick = nick;
      AddAuditEntry(*guild, AuditLogEntrySpec{.action_type = 24,
                                              .user_id = bot_id_,
                                              .target_id = user_id,
                                              .reason = call.audit_log_reason,
                                              .changes = std::move(changes)});
      // Built after the assignment, so the event carries the new nickname. guild_id is added for
      // the event; the reply at the end leaves it out.
      json::object data = MemberJson(member->second, true);
      data["guild_id"] = guild->spec.id;
      events.emplace_back("GUILD_MEMBER_UPDATE", std::move(data));
    }
  }
  return ApiReply{200, MemberJson(member->second, true)};
}

// The bot's DM channel with a user: the same channel every time.
ApiReply World::CreateDm(const ApiCall& call) {
  // Stays null when there is no body, the body is not an object or the field is absent, so each
  // test below checks for null first.
  const json::value* recipient =
      call.body && call.body->is_object() ? call.body->get_object().if_contains("recipient_id") : nullptr;
  // Remains empty unless the recipient is a string or an integer.
  std::string user_id;
  if (recipient != nullptr && recipient->is_string()) user_id = std::string(recipient->get_string());
  // The ID may also come as a JSON number. Boost.JSON parses an integer as int64 where it fits and
  // as uint64 above that, so both kinds are handled; a value has one kind, so at most one of these
  // three lines takes effect.
  if (recipient != nullptr && recipient->is_uint64()) user_id = std::to_string(recipient->get_uint64());
  if (recipient != nullptr && recipient->is_int64()) user_id = std::to_string(recipient->get_int64());
  if (!IsSnowflake(user_id)) {
    json::object errors;
    errors["recipient_id"] = FieldError("BASE_TYPE_REQUIRED", "This field is required");
    return FormErrorReply(std::move(errors));
  }
  const User* user = FindUser(user_id);
  if (user == nullptr) return ErrorReply(400, 50033, "Invalid Recipient(s)");
  // try_emplace leaves an existing entry alone, and NextId is called only for a new one, so a
  // repeated request returns the stored channel ID and uses up no other.
  auto [it, made] = dm_channels_.try_emplace(user_id);
  if (made) it->second = NextId();
  return ApiReply{200, json::object{{"id", it->second},
                                    {"type", 1},
                                    {"last_message_id", nullptr},
                                    {"flags", 0},
                                    {"recipients", json::array{UserJson(*user)}}}};
}

// Unlike the request handlers above, this method and the two after it take mutex_ themselves, so
// they must not be called by code that already holds it.
std::optional<json::object> World::UserObject(const std::string& user_id) const {
  std::lock_guard lock(mutex_);
  const User* user = FindUser(user_id);
  if (!user) return std::nullopt;
  return UserJson(*user);
}

std::vector<std::pair<std::string, std::string>> World::People() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> people;
  for (const auto& [id, user] : users_) {
    if (!user->spec.bot) people.emplace_back(id, user->spec.username);
  }
  // Pairs compare by ID first, and the IDs are strings, so the order is that of text: "10" comes
  // before "9". It is stable from call to call, whatever order users_ has.
  std::sort(people.begin(), people.end());
  return people;
}

// Works in two passes. The first collects the guild IDs under the lock; the second asks for the
// permissions of each with mutex_ released and then locks again to read the guild.
std::vector<json::object> World::GuildsOf(const std::string& user_id) const {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    std::uint64_t key = 0;
    std::from_chars(user_id.data(), user_id.data() + user_id.size(), key);
    for (const auto& [id, guild] : guilds_) {
      if (guild->members.contains(key)) ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  std::vector<json::object> out;
  for (const auto& id : ids) {
    const std::uint64_t permissions = Permissions(id, user_id);
    std::lock_guard lock(mutex_);
    auto found = guilds_.find(id);
    // The lock was released between the passes, so a guild collected earlier may be gone by now;
    // it is then left out.
    if (found == guilds_.end()) continue;
    const GuildSpec& spec = found->second->spec;
    out.push_back(json::object{{"id", spec.id},
                               {"name", spec.name},
                               {"icon", spec.icon.empty() ? json::value(nullptr) : json::value(spec.icon)},
                               {"owner", spec.owner_id == user_id},
                               {"permissions", std::to_string(permissions)}});
  }
  return out;
}

}  // namespace halcy::standin
