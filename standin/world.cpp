/*
 * Holds the users, guilds, channels, messages, bans and audit logs of a pretend Discord in memory,
 * and answers from them. Methods that act as a user or serve a REST call run through Apply, where
 * they change the state and fill a list of events; Emit hands such a list to the dispatch function
 * in order. Building methods lock mutex_, change the state and send nothing. The lookup,
 * permission and JSON helpers take no lock, so their callers must hold it. What the bot may view
 * decides which message events it gets.
 */
#include "standin/world.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "standin/world_state.hpp"
#include "support/utf8.hpp"

namespace halcy::standin {

namespace json = boost::json;

// --- small helpers ---

std::uint64_t SnowflakeValue(std::string_view text) {
  // Zero means unreadable text as well as the number 0; IsSnowflake tells the two apart. The
  // largest 64-bit value has 20 digits, so longer text is refused before parsing.
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 20) return 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character that is no digit: "12a" yields 12
  // with `end` before the "a". Comparing `end` with the end of the text refuses that.
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

// Allows one spelling per number. Users, guilds and channels are found by their ID as text, so
// "007" beside "7" would make two records of one number.
bool IsSnowflake(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Twenty digits can still overflow, as 99999999999999999999 does; SnowflakeValue then returns 0
  // and the text is refused.
  return text == "0" || SnowflakeValue(text) != 0;
}

std::string IsoTime(TimePoint when) {
  // Works in whole microseconds and splits them into seconds and a remainder: 1,500,000 gives
  // second 1 and ".500000".
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  // gmtime_r fills the caller's struct, whereas gmtime would share one buffer among threads.
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, micros % 1'000'000);
}

std::size_t CodePoints(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Skips UTF-8 continuation bytes, which have the form 10xxxxxx. "é" is C3 A9: C3 counts, A9
    // does not, so the result is 1. The text is not validated here.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Gives the errors of one field. The caller puts it under the field's name in the object it passes
// to FormErrorReply, as in errors["content"].
json::object FieldErrors(std::string_view code, std::string_view message) {
  json::object error{{"code", code}, {"message", message}};
  return json::object{{"_errors", json::array{error}}};
}

ApiReply ErrorReply(int status, int code, std::string_view message) {
  return ApiReply{status, json::object{{"message", message}, {"code", code}}};
}

ApiReply FormErrorReply(json::object errors) {
  return ApiReply{400, json::object{{"message", "Invalid Form Body"}, {"code", 50035}, {"errors", std::move(errors)}}};
}

namespace {

// What Discord's own client lets a member send: at most 2,000 characters of
// UTF-8 text.
[[nodiscard]] Status RefusedText(std::string_view content) {
  // Validity comes first, since counting code points means little on broken UTF-8. The limit is on
  // characters, so 2,000 two-byte letters pass although they take 4,000 bytes.
  if (!IsValidUtf8(content)) return Fail("the message is not valid UTF-8; Discord would refuse it");
  if (CodePoints(content) > 2000) return Fail("the message is over 2,000 characters; Discord would refuse it");
  return Ok();
}

// The records keep "not set" as empty text, which Discord's JSON shows as null.
json::value NullOr(const std::string& text) {
  if (text.empty()) return nullptr;
  return json::value(text);
}

// The start of 2015 in Unix milliseconds. A snowflake holds the milliseconds since then above its
// low 22 bits.
constexpr std::uint64_t kDiscordEpochMs = 1420070400000ull;

// How long after a moderator's deletion Discord counts further deletions of
// the same author's messages in the same channel into the same entry.
constexpr std::chrono::minutes kDeletionFolding{5};

// Undoes the shift of NextId and IdAt: 4194304000 >> 22 is 1000, one second after Discord's epoch.
// Unreadable text gives the epoch itself.
TimePoint CreationTime(std::string_view id) {
  return TimePoint(std::chrono::milliseconds((SnowflakeValue(id) >> 22) + kDiscordEpochMs));
}

// A missing key and a value that is not a string both read as empty text.
std::string OptionText(const json::object& options, std::string_view key) {
  const auto* value = options.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

// --- construction and the event path ---

World::World(std::string token, UserSpec bot) : token_(std::move(token)), bot_id_(bot.id) {
  // The flag is set whatever the caller's spec says. bot_id_ took its copy of the ID before the
  // spec is moved into the user's record. The bot is a user from the start, but belongs to a guild
  // only once it is added as a member.
  bot.bot = true;
  users_[bot_id_] = std::make_unique<User>(User{std::move(bot)});
}

World::~World() = default;

void World::SetDispatch(DispatchFn fn) {
  // Uses events_mutex_, not mutex_, so the function is not swapped while another holder of that
  // mutex is at work. An empty function turns sending off.
  std::lock_guard order(events_mutex_);
  dispatch = std::move(fn);
}

// Events leave in the order they were added, which is how a ban reaches the bot ahead of the
// removal it causes. The data is moved out, so a list can be sent once.
void World::Emit(Events& events) {
  for (auto& [type, data] : events) {
    if (dispatch) dispatch(type, std::move(data));
  }
}

ApiReply World::Serve(const ApiCall& call) {
  // ServeLocked gets the event list and only adds to it; sending is left to Apply, as for the
  // methods below that act for a user.
  return Apply([&](Events& events) { return ServeLocked(call, events); });
}

std::string World::NextId() {
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::uint64_t id = (ms - kDiscordEpochMs) << 22;
  // IDs must keep rising, because messages and audit entries are ordered by them. In a millisecond
  // already used, or after the clock was set back, the next ID is the last plus one: after
  // 4194304000 comes 4194304001.
  if (id <= last_id_) id = last_id_ + 1;
  last_id_ = id;
  return std::to_string(id);
}

// Makes an ID that carries `when` in place of the present, and leaves last_id_ alone so that
// NextId is not pushed ahead. For one second after Discord's epoch with the counter at 1, the
// result is 4194304000 + 2097152 + 1 = 4196401153.
std::string World::IdAt(TimePoint when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Earlier times are clamped to 0, as the unsigned subtraction would wrap around to a far future
  // date.
  const std::uint64_t since =
      ms > static_cast<std::int64_t>(kDiscordEpochMs) ? static_cast<std::uint64_t>(ms) - kDiscordEpochMs : 0;
  // The upper half of the increments, which NextId reaches only with more
  // than two million IDs in one millisecond.
  return std::to_string((since << 22) | 0x200000 | (++dated_ids_ & 0x1FFFFF));
}

// --- lookups ---

const World::Guild* World::FindGuild(const std::string& id) const {
  // Returns null for an unknown ID. The map owns each record through a unique_ptr, so the pointer
  // stays good when other guilds are added, but it should be used only while the lock is held.
  auto it = guilds_.find(id);
  return it == guilds_.end() ? nullptr : it->second.get();
}
World::Guild* World::FindGuild(const std::string& id) {
  auto it = guilds_.find(id);
  return it == guilds_.end() ? nullptr : it->second.get();
}
const World::Channel* World::FindChannel(const std::string& id) const {
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second.get();
}
World::Channel* World::FindChannel(const std::string& id) {
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second.get();
}
const World::User* World::FindUser(const std::string& id) const {
  auto it = users_.find(id);
  return it == users_.end() ? nullptr : it->second.get();
}

// --- permissions, as Discord's documentation computes them ---

std::uint64_t World::BasePermissions(const Guild& guild, const std::string& user_id) const {
  // The owner has every right, even without a role or a membership entry; anyone else who is not a
  // member has none.
  if (user_id == guild.spec.owner_id) return permission::kAll;
  auto member = guild.members.find(SnowflakeValue(user_id));
  if (member == guild.members.end()) return 0;
  std::uint64_t permissions = 0;
  // The @everyone role has the guild's own ID and is not listed among a member's roles, so it is
  // looked up separately as the starting value.
  if (auto everyone = guild.roles.find(guild.spec.id); everyone != guild.roles.end()) {
    permissions = everyone->second.spec.permissions;
  }
  // Roles only add rights here. An ID the guild has no role for is passed over.
  for (const auto& role_id : member->second.roles) {
    if (auto role = guild.roles.find(role_id); role != guild.roles.end()) {
      permissions |= role->second.spec.permissions;
    }
  }
  // Administrator widens to the full set, which ChannelPermissions recognizes and exempts from
  // overwrites.
  if (permissions & permission::kAdministrator) return permission::kAll;
  return permissions;
}

// Narrows or widens the guild-wide rights by the channel's overwrites. The stages run from general
// to specific, and each later one overrides the earlier.
std::uint64_t World::ChannelPermissions(const Guild& guild, const Channel& channel, const std::string& user_id) const {
  if (channel.thread) {
    // A thread has no overwrites of its own: it is read and written as its
    // parent is, and a private one only by its members and those who may
    // manage threads.
    const Channel* parent = FindChannel(channel.spec.parent_id);
    if (parent == nullptr) return 0;
    // The result is the parent's. Membership of a private thread, type 12, is a further condition
    // and adds no rights: a thread member who cannot view the parent still gets 0.
    const std::uint64_t bits = ChannelPermissions(guild, *parent, user_id);
    if (channel.spec.type == 12 && !(bits & permission::kManageThreads)) {
      const auto& members = channel.thread->members;
      if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.first == user_id; })) return 0;
    }
    return bits;
  }
  std::uint64_t permissions = BasePermissions(guild, user_id);
  // Returning here keeps a channel's denials from binding the owner or an administrator.
  if (permissions == permission::kAll) return permissions;  // owner or administrator
  auto member = guild.members.find(SnowflakeValue(user_id));
  if (member == guild.members.end()) return 0;
  const auto& overwrites = channel.spec.overwrites;
  // @everyone's overwrite, then all of the member's roles at once, then the member's own.
  for (const auto& o : overwrites) {
    // An overwrite of type 0 is for a role, and the one with the guild's ID is for @everyone.
    if (o.type == 0 && o.id == guild.spec.id) {
      permissions &= ~o.deny;
      permissions |= o.allow;
    }
  }
  // Collected over all roles before being applied, so the order of the overwrites does not matter.
  // If one role denies a bit and another allows it, the bit is cleared and then set again, and the
  // member has it.
  std::uint64_t allow = 0, deny = 0;
  for (const auto& o : overwrites) {
    if (o.type != 0 || o.id == guild.spec.id) continue;
    const auto& roles = member->second.roles;
    if (std::find(roles.begin(), roles.end(), o.id) != roles.end()) {
      allow |= o.allow;
      deny |= o.deny;
    }
  }
  permissions &= ~deny;
  permissions |= allow;
  for (const auto& o : overwrites) {
    // Type 1 is an overwrite for a single member. Coming last, it beats whatever the roles
    // decided.
    if (o.type == 1 && o.id == user_id) {
      permissions &= ~o.deny;
      permissions |= o.allow;
    }
  }
  // Without VIEW_CHANNEL nothing else in the channel is allowed.
  if (!(permissions & permission::kViewChannel)) return 0;
  return permissions;
}

int World::HighestPosition(const Guild& guild, const std::string& user_id) const {
  // Zero is also the position AddGuild gives @everyone, so a member without roles ranks like
  // someone who is not a member.
  int highest = 0;
  auto member = guild.members.find(SnowflakeValue(user_id));
  if (member == guild.members.end()) return 0;
  for (const auto& role_id : member->second.roles) {
    if (auto role = guild.roles.find(role_id); role != guild.roles.end()) {
      highest = std::max(highest, role->second.spec.position);
    }
  }
  return highest;
}

// The test of the target comes first, so nobody outranks the owner, not even the owner. Otherwise
// the comparison is strict: two members whose highest roles are both at 4 cannot act on each
// other.
bool World::Outranks(const Guild& guild, const std::string& actor, const std::string& target) const {
  if (target == guild.spec.owner_id) return false;
  if (actor == guild.spec.owner_id) return true;
  return HighestPosition(guild, actor) > HighestPosition(guild, target);
}

// Decides whether a message event is sent to the bot. The state changes either way.
bool World::BotSees(const Channel& channel) const {
  const Guild* guild = FindGuild(channel.guild_id);
  return guild != nullptr && (ChannelPermissions(*guild, channel, bot_id_) & permission::kViewChannel) != 0;
}

std::uint64_t World::Permissions(const std::string& guild_id, const std::string& user_id,
                                 const std::string& channel_id) const {
  std::lock_guard lock(mutex_);
  const Guild* guild = FindGuild(guild_id);
  if (guild == nullptr) return 0;
  // Without a channel the answer is guild-wide. A channel of another guild gives 0, as this
  // guild's roles say nothing about it.
  if (channel_id.empty()) return BasePermissions(*guild, user_id);
  const Channel* channel = FindChannel(channel_id);
  if (channel == nullptr || channel->guild_id != guild_id) return 0;
  return ChannelPermissions(*guild, *channel, user_id);
}

// --- JSON shapes ---

json::object World::UserJson(const User& user) const {
  const auto& u = user.spec;
  json::object out{{"id", u.id},
                   {"username", u.username},
                   {"avatar", NullOr(u.avatar)},
                   {"discriminator", u.discriminator},
                   {"public_flags", 0},
                   {"flags", 0}};
  // The key is present only for bots; for people it is left out, not sent as false.
  if (u.bot) out["bot"] = true;
  out["banner"] = nullptr;
  out["accent_color"] = nullptr;
  out["global_name"] = NullOr(u.global_name);
  out["avatar_decoration_data"] = nullptr;
  out["primary_guild"] = nullptr;
  return out;
}

json::object World::RoleJson(const Role& role) const {
  // Permissions go out as decimal text: a 64-bit set can exceed what a JSON number holds exactly
  // in many clients.
  const auto& r = role.spec;
  return json::object{
      {"id", r.id},
      {"name", r.name},
      {"color", r.color},
      {"colors", json::object{{"primary_color", r.color}, {"secondary_color", nullptr}, {"tertiary_color", nullptr}}},
      {"hoist", r.hoist},
      {"icon", nullptr},
      {"unicode_emoji", nullptr},
      {"position", r.position},
      {"permissions", std::to_string(r.permissions)},
      {"managed", r.managed},
      {"mentionable", r.mentionable},
      {"flags", 0}};
}

json::object World::ChannelJson(const Channel& channel, bool with_guild_id) const {
  // Threads have a shape of their own. guild_id is removed afterwards when the caller doesn't want
  // it, as inside GUILD_CREATE, where the surrounding guild already names it.
  if (channel.thread) {
    json::object thread = ThreadJson(channel);
    if (!with_guild_id) thread.erase("guild_id");
    return thread;
  }
  const auto& c = channel.spec;
  json::array overwrites;
  for (const auto& o : c.overwrites) {
    overwrites.push_back(json::object{
        {"id", o.id}, {"type", o.type}, {"allow", std::to_string(o.allow)}, {"deny", std::to_string(o.deny)}});
  }
  json::object out{{"id", c.id}, {"type", c.type}};
  if (with_guild_id) out["guild_id"] = channel.guild_id;
  out["name"] = c.name;
  out["position"] = c.position;
  out["permission_overwrites"] = std::move(overwrites);
  out["parent_id"] = NullOr(c.parent_id);
  out["flags"] = 0;
  // Type 4 is a category, which holds no messages and so has no topic or last message.
  if (c.type != 4) {
    out["topic"] = NullOr(c.topic);
    out["nsfw"] = false;
    out["last_message_id"] = NullOr(channel.last_message_id);
    out["rate_limit_per_user"] = 0;
  }
  return out;
}

json::object World::MemberJson(const Member& member, bool with_user) const {
  json::object out;
  // Left out where the user object is already beside or around the member, as in message events.
  if (with_user) {
    if (const User* user = FindUser(member.user_id)) out["user"] = UserJson(*user);
  }
  json::array roles;
  for (const auto& r : member.roles) roles.push_back(json::value(r));
  out["nick"] = NullOr(member.nick);
  out["avatar"] = nullptr;
  out["banner"] = nullptr;
  out["roles"] = std::move(roles);
  out["joined_at"] = IsoTime(member.joined_at);
  out["premium_since"] = nullptr;
  out["deaf"] = false;
  out["mute"] = false;
  out["flags"] = 0;
  out["pending"] = false;
  out["communication_disabled_until"] = nullptr;
  return out;
}

json::object World::GuildJson(const Guild& guild) const {
  const auto& g = guild.spec;
  std::vector<const Role*> roles;
  for (const auto& [id, role] : guild.roles) roles.push_back(&role);
  // Sorted by position, lowest first. The sort is stable, so roles at the same position keep the
  // order the map gives them.
  std::stable_sort(roles.begin(), roles.end(),
                   [](const Role* a, const Role* b) { return a->spec.position < b->spec.position; });
  json::array role_array;
  for (const Role* role : roles) role_array.push_back(RoleJson(*role));
  return json::object{{"id", g.id},
                      {"name", g.name},
                      {"icon", NullOr(g.icon)},
                      {"description", nullptr},
                      {"home_header", nullptr},
                      {"splash", nullptr},
                      {"discovery_splash", nullptr},
                      {"features", json::array{}},
                      {"banner", nullptr},
                      {"owner_id", g.owner_id},
                      {"application_id", nullptr},
                      {"region", "deprecated"},
                      {"afk_channel_id", nullptr},
                      {"afk_timeout", 300},
                      {"system_channel_id", nullptr},
                      {"system_channel_flags", 0},
                      {"widget_enabled", false},
                      {"widget_channel_id", nullptr},
                      {"verification_level", 0},
                      {"roles", std::move(role_array)},
                      {"default_message_notifications", 0},
                      {"mfa_level", 0},
                      {"explicit_content_filter", 0},
                      {"max_presences", nullptr},
                      {"max_members", 500000},
                      {"max_stage_video_channel_users", 50},
                      {"max_video_channel_users", 25},
                      {"vanity_url_code", nullptr},
                      {"premium_tier", 0},
                      {"premium_subscription_count", 0},
                      {"preferred_locale", "en-US"},
                      {"rules_channel_id", nullptr},
                      {"public_updates_channel_id", nullptr},
                      {"safety_alerts_channel_id", nullptr},
                      {"nsfw", false},
                      {"nsfw_level", 0},
                      {"incidents_data", nullptr},
                      {"premium_progress_bar_enabled", false},
                      {"emojis", json::array{}},
                      {"stickers", json::array{}}};
}

// with_referenced stops the nesting after one level. If C answers B and B answers A, then C
// carries B in full, while B carries only the reference to A.
json::object World::MessageJson(const Message& message, bool with_referenced) const {
  json::array mentions;
  for (const auto& id : message.mentions) {
    if (const User* user = FindUser(id)) mentions.push_back(UserJson(*user));
  }
  json::array mention_roles;
  for (const auto& id : message.mention_roles) mention_roles.push_back(json::value(id));
  // Type 19 is a reply, 0 an ordinary message.
  json::object out{{"type", message.reply_to.empty() ? 0 : 19},
                   {"channel_id", message.channel_id},
                   {"content", message.content},
                   {"attachments", json::array{}},
                   {"embeds", message.embeds},
                   {"timestamp", IsoTime(message.timestamp)},
                   {"edited_timestamp", message.edited ? json::value(IsoTime(*message.edited)) : json::value(nullptr)},
                   {"flags", 0},
                   {"components", json::array{}},
                   {"id", message.id}};
  if (const User* author = FindUser(message.author_id)) out["author"] = UserJson(*author);
  out["mentions"] = std::move(mentions);
  out["mention_roles"] = std::move(mention_roles);
  out["pinned"] = message.pinned_at.has_value();
  out["mention_everyone"] = message.mention_everyone;
  out["tts"] = false;
  // Present only if the sender gave a nonce, so that the client can match the message to its
  // request.
  if (!message.nonce.is_null()) out["nonce"] = message.nonce;
  if (!message.reply_to.empty()) {
    const Channel* channel = FindChannel(message.channel_id);
    out["message_reference"] =
        json::object{{"type", 0},
                     {"message_id", message.reply_to},
                     {"channel_id", message.channel_id},
                     {"guild_id", channel ? json::value(channel->guild_id) : json::value(nullptr)}};
    if (with_referenced) {
      // null once the answered message is gone, as on Discord.
      const Message* answered = nullptr;
      if (channel != nullptr) {
        // The answered message is looked up in the same channel, since the reference stores
        // nothing but its ID.
        if (auto it = channel->messages.find(SnowflakeValue(message.reply_to)); it != channel->messages.end()) {
          answered = &it->second;
        }
      }
      out["referenced_message"] = answered ? json::value(MessageJson(*answered, false)) : json::value(nullptr);
    }
  }
  if (!message.reactions.empty()) {
    json::array reactions;
    for (const auto& [emoji, users] : message.reactions) {
      // Tells whether the bot itself is among those who reacted, as the JSON is written from its
      // point of view.
      const bool me = std::find(users.begin(), users.end(), bot_id_) != users.end();
      reactions.push_back(json::object{
          {"emoji", json::object{{"id", nullptr}, {"name", emoji}}},
          {"count", static_cast<std::int64_t>(users.size())},
          {"count_details", json::object{{"burst", 0}, {"normal", static_cast<std::int64_t>(users.size())}}},
          {"burst_colors", json::array{}},
          {"me_burst", false},
          {"burst_me", false},
          {"me", me},
          {"burst_count", 0}});
    }
    out["reactions"] = std::move(reactions);
  }
  return out;
}

// MESSAGE_CREATE and MESSAGE_UPDATE carry guild_id, the author's member and
// each mentioned user's member.
json::object World::MessageEvent(const Message& message, const Channel& channel) const {
  // MessageJson gives the shape REST returns; what follows is added for the gateway alone.
  json::object out = MessageJson(message);
  const Guild* guild = FindGuild(channel.guild_id);
  out["guild_id"] = channel.guild_id;
  if (guild == nullptr) return out;
  // An author who has left the guild has no member entry, and the key is then left out.
  if (auto m = guild->members.find(SnowflakeValue(message.author_id)); m != guild->members.end()) {
    out["member"] = MemberJson(m->second, false);
  }
  // MessageJson always sets "mentions" to an array of user objects, so as_array and as_object
  // cannot fail here.
  for (auto& mention : out["mentions"].as_array()) {
    auto& user = mention.as_object();
    const std::string id(user["id"].as_string());
    if (auto m = guild->members.find(SnowflakeValue(id)); m != guild->members.end()) {
      user["member"] = MemberJson(m->second, false);
    }
  }
  return out;
}

json::object World::AuditEntryJson(const AuditEntry& entry) const {
  const auto& s = entry.spec;
  // An unknown user or target is sent as null, whereas empty changes, options and reason are left
  // out altogether.
  json::object out{{"id", entry.id},
                   {"action_type", s.action_type},
                   {"user_id", NullOr(s.user_id)},
                   {"target_id", NullOr(s.target_id)}};
  if (!s.changes.empty()) out["changes"] = s.changes;
  if (!s.options.empty()) out["options"] = s.options;
  if (!s.reason.empty()) out["reason"] = s.reason;
  return out;
}

// Rebuilds the mention lists from the text, so it is run again after an edit. It accepts <@ID>,
// <@!ID> and <@&ID>, the last for roles. The message's content, channel and author must be set
// beforehand, because the last step works out the author's rights.
void World::ScanMentions(const Guild& guild, Message& message) const {
  message.mentions.clear();
  message.mention_roles.clear();
  const std::string& text = message.content;
  // Goes on just behind the "<@", not behind the ">". In "<@<@5>" the first try reads "<@5" and
  // fails, and the second, starting at index 2, finds 5.
  for (std::size_t at = text.find("<@"); at != std::string::npos; at = text.find("<@", at + 2)) {
    std::size_t start = at + 2;
    bool role = false;
    if (start < text.size() && (text[start] == '!' || text[start] == '&')) {
      role = text[start] == '&';
      ++start;
    }
    const std::size_t close = text.find('>', start);
    // If no ">" follows here, none follows any later "<@" either, so the scan can end.
    if (close == std::string::npos) break;
    const std::string id = text.substr(start, close - start);
    if (!IsSnowflake(id)) continue;
    auto& list = role ? message.mention_roles : message.mentions;
    const bool known = role ? guild.roles.contains(id) : FindUser(id) != nullptr;
    // IDs that name nothing known are ignored, and repeated ones are listed once, in the order
    // they first appear.
    if (known && std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
  message.mention_everyone = PingsLocked(guild, message).everyone;
}

// Works out who is really notified, which can be fewer than the text mentions. It builds on the
// lists from ScanMentions, so those must be filled first.
World::Pings World::PingsLocked(const Guild& guild, const Message& message) const {
  Pings pings;
  const std::string& text = message.content;
  const Channel* channel = FindChannel(message.channel_id);
  const bool may_mention_everyone =
      channel != nullptr && (ChannelPermissions(guild, *channel, message.author_id) & permission::kMentionEveryone);
  // allowed_mentions only ever narrows what the text and the author's rights
  // would ping.
  bool parse_users = true, parse_roles = true, parse_everyone = true;
  std::vector<std::string> listed_users, listed_roles;
  // Once allowed_mentions is given, every kind is off until it is named, so an empty object pings
  // nobody. With {"parse": ["users"], "roles": ["7"]} all mentioned users are pinged, and of the
  // roles only 7, provided the text mentions it.
  if (message.allowed_mentions) {
    parse_users = parse_roles = parse_everyone = false;
    const auto& allowed = *message.allowed_mentions;
    if (const auto* parse = allowed.if_contains("parse"); parse && parse->is_array()) {
      for (const auto& kind : parse->get_array()) {
        // Entries of the wrong type are passed over here; refusing them is not this function's
        // concern.
        if (!kind.is_string()) continue;
        parse_users |= kind.get_string() == "users";
        parse_roles |= kind.get_string() == "roles";
        parse_everyone |= kind.get_string() == "everyone";
      }
    }
    for (auto [key, list] : {std::pair{"users", &listed_users}, std::pair{"roles", &listed_roles}}) {
      if (const auto* ids = allowed.if_contains(key); ids && ids->is_array()) {
        for (const auto& id : ids->get_array()) {
          if (id.is_string()) list->emplace_back(id.get_string());
        }
      }
    }
  }
  const auto listed = [](const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  for (const auto& id : message.mentions) {
    if (parse_users || listed(listed_users, id)) pings.users.push_back(id);
  }
  for (const auto& id : message.mention_roles) {
    auto role = guild.roles.find(id);
    // A role can be pinged if it is marked mentionable, or by an author who may mention everyone
    // in this channel.
    const bool pingable = may_mention_everyone || (role != guild.roles.end() && role->second.spec.mentionable);
    if (pingable && (parse_roles || listed(listed_roles, id))) pings.roles.push_back(id);
  }
  // Needs all three: the permitted kind, the author's right and one of the two words in the text.
  pings.everyone = parse_everyone && may_mention_everyone &&
                   (text.find("@everyone") != std::string::npos || text.find("@here") != std::string::npos);
  return pings;
}

// Adds a message under the given ID, or a new one if `id` is empty, and returns a reference into
// the channel's map. The reference holds until the message is erased, so callers should finish
// with it while they hold the lock.
World::Message& World::StoreMessage(const Guild& guild, Channel& channel, const std::string& author_id,
                                    std::string content, json::array embeds, std::string id) {
  Message message;
  message.id = id.empty() ? NextId() : std::move(id);
  message.channel_id = channel.spec.id;
  message.author_id = author_id;
  message.content = std::move(content);
  message.embeds = std::move(embeds);
  message.timestamp = std::chrono::system_clock::now();
  // Has to follow the fields above, since it reads content, channel and author.
  ScanMentions(guild, message);
  channel.last_message_id = message.id;
  if (channel.thread) ++channel.thread->total_message_sent;
  // The key is taken now because the message is moved away in the next statement.
  const std::uint64_t key = SnowflakeValue(message.id);
  Message& stored = channel.messages[key] = std::move(message);
  ForgetOldMessages(channel, key);
  return stored;
}

// Past the limit, a channel forgets its oldest messages (never `keep`, which
// the caller holds), and the nonces that named forgotten ones.
void World::ForgetOldMessages(Channel& channel, std::uint64_t keep) {
  // A limit of 0 keeps everything.
  if (message_limit_ == 0) return;
  while (channel.messages.size() > std::max<std::size_t>(message_limit_, 1)) {
    auto oldest = channel.messages.begin();
    // The message to keep can be the oldest if it was stored under an older ID. The step forward
    // is valid because the loop runs only with at least two messages.
    if (oldest->first == keep) ++oldest;
    channel.messages.erase(oldest);
  }
  // Cleaning goes through all nonces, so it waits until there are more than twice the limit: with
  // a limit of 100, it runs from the 201st on.
  if (channel.bot_nonces.size() > 2 * message_limit_) {
    std::erase_if(channel.bot_nonces, [&](const auto& entry) { return !channel.messages.contains(entry.second); });
  }
}

void World::SetMessageLimit(std::size_t per_channel) {
  std::lock_guard lock(mutex_);
  // Nothing is removed yet; a channel that is over the new limit shrinks when its next message is
  // stored.
  message_limit_ = per_channel;
}

std::string World::AddAuditEntry(Guild& guild, AuditLogEntrySpec spec) {
  // The ID is made before spec is moved into the log.
  const std::string id = spec.at ? IdAt(*spec.at) : NextId();
  auto& log = guild.audit_log;
  // Keeps the log sorted by ID, oldest first. An entry from NextId normally lands at the end,
  // while a backdated one goes in among the older ones. AuditLogEntries relies on this order.
  const auto place =
      std::upper_bound(log.begin(), log.end(), SnowflakeValue(id),
                       [](std::uint64_t value, const AuditEntry& entry) { return value < SnowflakeValue(entry.id); });
  log.insert(place, AuditEntry{id, std::move(spec)});
  return id;
}

// --- building ---

Status World::AddUser(UserSpec user) {
  std::lock_guard lock(mutex_);
  if (!IsSnowflake(user.id)) return Fail("user ID " + user.id + " is not a snowflake");
  if (users_.contains(user.id)) return Fail("user " + user.id + " exists already");
  // Copied because the spec, and the ID with it, is moved away in the next line.
  const std::string id = user.id;
  users_[id] = std::make_unique<User>(User{std::move(user)});
  return Ok();
}

Status World::AddGuild(GuildSpec guild) {
  std::lock_guard lock(mutex_);
  if (!IsSnowflake(guild.id)) return Fail("guild ID " + guild.id + " is not a snowflake");
  if (guilds_.contains(guild.id)) return Fail("guild " + guild.id + " exists already");
  auto record = std::make_unique<Guild>();
  // The guild gets its @everyone role at once, under the guild's own ID; BasePermissions looks for
  // it there.
  RoleSpec everyone{.id = guild.id, .name = "@everyone", .position = 0, .permissions = guild.everyone_permissions};
  record->roles[guild.id] = Role{everyone};
  record->spec = std::move(guild);
  const std::string id = record->spec.id;
  guilds_[id] = std::move(record);
  return Ok();
}

// The guild must exist, and a role ID has to be new within it. The same ID in another guild would
// not be noticed.
Status World::AddRole(const std::string& guild_id, RoleSpec role) {
  std::lock_guard lock(mutex_);
  Guild* guild = FindGuild(guild_id);
  if (guild == nullptr) return Fail("no guild " + guild_id);
  if (!IsSnowflake(role.id)) return Fail("role ID " + role.id + " is not a snowflake");
  if (guild->roles.contains(role.id)) return Fail("role " + role.id + " exists already");
  const std::string id = role.id;
  guild->roles[id] = Role{std::move(role)};
  return Ok();
}

Status World::AddRolePermissions(const std::string& guild_id, const std::string& role_id, std::uint64_t permissions) {
  std::lock_guard lock(mutex_);
  Guild* guild = FindGuild(guild_id);
  if (guild == nullptr) return Fail("no guild " + guild_id);
  auto role = guild->roles.find(role_id);
  if (role == guild->roles.end()) return Fail("no role " + role_id);
  // Only adds bits; rights the role already has stay.
  role->second.spec.permissions |= permissions;
  return Ok();
}

Status World::AddChannel(const std::string& guild_id, ChannelSpec channel) {
  std::lock_guard lock(mutex_);
  Guild* guild = FindGuild(guild_id);
  if (guild == nullptr) return Fail("no guild " + guild_id);
  if (!IsSnowflake(channel.id)) return Fail("channel ID " + channel.id + " is not a snowflake");
  // Channel IDs are unique across all guilds, since one map holds every channel.
  if (channels_.contains(channel.id)) return Fail("channel " + channel.id + " exists already");
  auto record = std::make_unique<Channel>();
  record->guild_id = guild_id;
  record->spec = std::move(channel);
  // The guild keeps the order in which channels were added, and GUILD_CREATE lists them in it.
  guild->channel_ids.push_back(record->spec.id);
  const std::string id = record->spec.id;
  channels_[id] = std::move(record);
  return Ok();
}

Status World::AddMember(const std::string& guild_id, MemberSpec member) {
  std::lock_guard lock(mutex_);
  Guild* guild = FindGuild(guild_id);
  if (guild == nullptr) return Fail("no guild " + guild_id);
  if (FindUser(member.user_id) == nullptr) return Fail("no user " + member.user_id);
  // All roles are checked before anything is stored, so a refused member leaves the guild as it
  // was.
  for (const auto& role : member.roles) {
    if (!guild->roles.contains(role)) return Fail("no role " + role + " in guild " + guild_id);
  }
  // An existing membership is replaced, unlike in MemberJoin, which refuses it. Without a
  // joined_at the present time is used.
  guild->members[SnowflakeValue(member.user_id)] =
      Member{member.user_id, std::move(member.roles), std::move(member.nick),
             member.joined_at.value_or(std::chrono::system_clock::now())};
  return Ok();
}

Status World::SetGatewayUrl(std::string url) {
  std::lock_guard lock(mutex_);
  gateway_url_ = std::move(url);
  return Ok();
}

void World::SetGatewayBot(GatewayBotSpec spec) {
  // Set under the same mutex as the rest of the state, so a change during the run is seen whole by
  // readers that lock it.
  std::lock_guard lock(mutex_);
  gateway_bot_ = spec;
}

// --- what users do ---

Result<std::string> World::PostMessage(const std::string& channel_id, const std::string& author_id, std::string content,
                                       json::array embeds) {
  // All the checks run before the message is stored, so a refused one leaves no message behind.
  // The new message's ID is returned even if the bot can't see the channel.
  return Apply([&](Events& events) -> Result<std::string> {
    Channel* channel = FindChannel(channel_id);
    if (channel == nullptr) return Fail("no channel " + channel_id);
    Guild* guild = FindGuild(channel->guild_id);
    if (!guild->members.contains(SnowflakeValue(author_id))) {
      return Fail("user " + author_id + " is not a member of guild " + channel->guild_id);
    }
    if (auto refused = RefusedText(content); !refused) return std::unexpected(refused.error());
    const bool manages = (ChannelPermissions(*guild, *channel, author_id) & permission::kManageThreads) != 0;
    // Receives the event list before MESSAGE_CREATE is added, so whatever it reports about the
    // thread goes out ahead of the message.
    if (!ThreadTakesMessage(*channel, author_id, manages, events)) {
      return Fail("thread " + channel_id + " is archived and locked; Discord would refuse the message");
    }
    const Message& stored = StoreMessage(*guild, *channel, author_id, std::move(content), std::move(embeds));
    if (BotSees(*channel)) events.emplace_back("MESSAGE_CREATE", MessageEvent(stored, *channel));
    return stored.id;
  });
}

Status World::EditMessage(const std::string& channel_id, const std::string& message_id, std::string content) {
  // Acts for the author without asking who that is. The archive and the text are checked before
  // the message changes, so a refusal leaves it as it was.
  return Apply([&](Events& events) -> Status {
    Channel* channel = FindChannel(channel_id);
    if (channel == nullptr) return Fail("no channel " + channel_id);
    auto it = channel->messages.find(SnowflakeValue(message_id));
    if (it == channel->messages.end()) return Fail("no message " + message_id);
    if (channel->thread && channel->thread->archived) {
      return Fail("thread " + channel_id + " is archived; Discord would refuse the edit");
    }
    if (auto refused = RefusedText(content); !refused) return refused;
    it->second.content = std::move(content);
    it->second.edited = std::chrono::system_clock::now();
    // The new text can mention others than the old one, so the lists are rebuilt before the event
    // is written.
    ScanMentions(*FindGuild(channel->guild_id), it->second);
    if (BotSees(*channel)) events.emplace_back("MESSAGE_UPDATE", MessageEvent(it->second, *channel));
    return Ok();
  });
}

Status World::DeleteMessage(const std::string& channel_id, const std::string& message_id,
                            const std::string& deleter_id) {
  return Apply([&](Events& events) -> Status {
    Channel* channel = FindChannel(channel_id);
    if (channel == nullptr) return Fail("no channel " + channel_id);
    auto it = channel->messages.find(SnowflakeValue(message_id));
    if (it == channel->messages.end()) return Fail("no message " + message_id);
    // The author is needed for the audit log, and erasing the message would take it away.
    const std::string author = it->second.author_id;
    channel->messages.erase(it);
    Guild* guild = FindGuild(channel->guild_id);
    // An entry is written only when somebody else deleted the message; an empty deleter_id leaves
    // no trace in the log.
    if (!deleter_id.empty() && deleter_id != author) {
      const auto now = std::chrono::system_clock::now();
      auto& log = guild->audit_log;
      // Searches from the newest entry for the same moderator, author and channel. Action type 72
      // is a deleted message. The five minutes run from the entry's creation, which its ID
      // carries, and counting further deletions does not extend them.
      auto same = std::find_if(log.rbegin(), log.rend(), [&](const AuditEntry& entry) {
        return entry.spec.action_type == 72 && entry.spec.user_id == deleter_id && entry.spec.target_id == author &&
               OptionText(entry.spec.options, "channel_id") == channel_id &&
               now - CreationTime(entry.id) < kDeletionFolding;
      });
      if (same != log.rend()) {
        const std::string count = OptionText(same->spec.options, "count");
        // The count is kept as text, as in Discord's audit log. Three deletions at minutes 0, 2
        // and 4 give one entry with "1", then "2", then "3"; a fourth at minute 6 starts a new
        // one.
        same->spec.options["count"] = std::to_string((count.empty() ? 1 : std::stoll(count)) + 1);
      } else {
        AddAuditEntry(*guild, AuditLogEntrySpec{.action_type = 72,
                                                .user_id = deleter_id,
                                                .target_id = author,
                                                .options = json::object{{"channel_id", channel_id}, {"count", "1"}}});
      }
    }
    if (BotSees(*channel)) {
      // The event names only the IDs, so a client that wants the old text must have kept it.
      events.emplace_back(
          "MESSAGE_DELETE",
          json::object{{"id", message_id}, {"channel_id", channel_id}, {"guild_id", channel->guild_id}});
    }
    return Ok();
  });
}

Status World::AddMessageEmbeds(const std::string& channel_id, const std::string& message_id, json::array embeds) {
  return Apply([&](Events& events) -> Status {
    Channel* channel = FindChannel(channel_id);
    if (channel == nullptr) return Fail("no channel " + channel_id);
    auto it = channel->messages.find(SnowflakeValue(message_id));
    if (it == channel->messages.end()) return Fail("no message " + message_id);
    if (channel->thread && channel->thread->archived) {
      return Fail("thread " + channel_id + " is archived; Discord would not change its messages");
    }
    // Appends to the embeds already there and leaves the edit time alone, so the message does not
    // count as edited.
    for (auto& embed : embeds) it->second.embeds.push_back(std::move(embed));
    if (BotSees(*channel)) {
      // A partial update: it has the IDs and the full list of embeds but no content or author, so
      // a client must merge it into what it knows.
      events.emplace_back("MESSAGE_UPDATE", json::object{{"id", message_id},
                                                         {"channel_id", channel_id},
                                                         {"guild_id", channel->guild_id},
                                                         {"embeds", it->second.embeds}});
    }
    return Ok();
  });
}

Status World::MemberJoin(const std::string& guild_id, MemberSpec member) {
  return Apply([&](Events& events) -> Status {
    Guild* guild = FindGuild(guild_id);
    if (guild == nullptr) return Fail("no guild " + guild_id);
    if (FindUser(member.user_id) == nullptr) return Fail("no user " + member.user_id);
    const auto key = SnowflakeValue(member.user_id);
    // Refuses a second join, so GUILD_MEMBER_ADD is sent once per membership.
    if (guild->members.contains(key)) return Fail("user " + member.user_id + " is a member already");
    auto& stored = guild->members[key] = Member{member.user_id, std::move(member.roles), std::move(member.nick),
                                                member.joined_at.value_or(std::chrono::system_clock::now())};
    // Here the user object goes inside the member, as nothing else in this event tells who joined.
    json::object data = MemberJson(stored, true);
    data["guild_id"] = guild_id;
    events.emplace_back("GUILD_MEMBER_ADD", std::move(data));
    return Ok();
  });
}

Status World::MemberLeave(const std::string& guild_id, const std::string& user_id) {
  return Apply([&](Events& events) -> Status {
    Guild* guild = FindGuild(guild_id);
    if (guild == nullptr) return Fail("no guild " + guild_id);
    // erase returns the number removed, so one call both tests for the membership and ends it.
    if (guild->members.erase(SnowflakeValue(user_id)) == 0) {
      return Fail("user " + user_id + " is not a member");
    }
    // Leaving ends the membership but not the user's record, which the event still needs. No audit
    // entry is written, which is how a client can tell leaving from a kick.
    events.emplace_back("GUILD_MEMBER_REMOVE",
                        json::object{{"guild_id", guild_id}, {"user", UserJson(*FindUser(user_id))}});
    return Ok();
  });
}

Status World::KickMember(const std::string& guild_id, const std::string& user_id, const std::string& moderator_id,
                         const std::string& reason) {
  return Apply([&](Events& events) -> Status {
    Guild* guild = FindGuild(guild_id);
    if (guild == nullptr) return Fail("no guild " + guild_id);
    if (guild->members.erase(SnowflakeValue(user_id)) == 0) {
      return Fail("user " + user_id + " is not a member");
    }
    // Action type 20 is a kick. The event is the same as for a member who left; this entry makes
    // the difference.
    AddAuditEntry(
        *guild, AuditLogEntrySpec{.action_type = 20, .user_id = moderator_id, .target_id = user_id, .reason = reason});
    events.emplace_back("GUILD_MEMBER_REMOVE",
                        json::object{{"guild_id", guild_id}, {"user", UserJson(*FindUser(user_id))}});
    return Ok();
  });
}

Status World::BanMember(const std::string& guild_id, const std::string& user_id, const std::string& moderator_id,
                        const std::string& reason) {
  return Apply([&](Events& events) -> Status {
    Guild* guild = FindGuild(guild_id);
    if (guild == nullptr) return Fail("no guild " + guild_id);
    // Only the user has to exist: someone who is not a member can be banned too.
    const User* user = FindUser(user_id);
    if (user == nullptr) return Fail("no user " + user_id);
    const auto key = SnowflakeValue(user_id);
    if (guild->bans.contains(key)) return Fail("user " + user_id + " is banned already");
    guild->bans[key] = Ban{user_id, reason};
    // Action type 22 is a ban.
    AddAuditEntry(
        *guild, AuditLogEntrySpec{.action_type = 22, .user_id = moderator_id, .target_id = user_id, .reason = reason});
    events.emplace_back("GUILD_BAN_ADD", json::object{{"guild_id", guild_id}, {"user", UserJson(*user)}});
    // The removal follows the ban event and is sent only if there was a membership to end.
    if (guild->members.erase(key) != 0) {
      events.emplace_back("GUILD_MEMBER_REMOVE", json::object{{"guild_id", guild_id}, {"user", UserJson(*user)}});
    }
    return Ok();
  });
}

Result<std::string> World::AppendAuditLogEntry(const std::string& guild_id, AuditLogEntrySpec entry) {
  std::lock_guard lock(mutex_);
  Guild* guild = FindGuild(guild_id);
  if (guild == nullptr) return Fail("no guild " + guild_id);
  // Adds an entry without any event. With `at` set it is filed under that past time.
  return AddAuditEntry(*guild, std::move(entry));
}

// --- reading back ---

std::optional<json::object> World::MessageObject(const std::string& channel_id, const std::string& message_id) const {
  std::lock_guard lock(mutex_);
  const Channel* channel = FindChannel(channel_id);
  if (channel == nullptr) return std::nullopt;
  auto it = channel->messages.find(SnowflakeValue(message_id));
  // An unknown channel and an unknown message give the same empty result.
  if (it == channel->messages.end()) return std::nullopt;
  return MessageJson(it->second);
}

std::vector<json::object> World::ChannelMessages(const std::string& channel_id) const {
  std::lock_guard lock(mutex_);
  std::vector<json::object> out;
  if (const Channel* channel = FindChannel(channel_id)) {
    // Runs through the map from its oldest message on, the end from which ForgetOldMessages
    // removes. An unknown channel gives an empty list.
    for (const auto& [id, message] : channel->messages) out.push_back(MessageJson(message));
  }
  return out;
}

std::optional<json::object> World::AllowedMentions(const std::string& channel_id, const std::string& message_id) const {
  std::lock_guard lock(mutex_);
  const Channel* channel = FindChannel(channel_id);
  if (channel == nullptr) return std::nullopt;
  auto it = channel->messages.find(SnowflakeValue(message_id));
  if (it == channel->messages.end()) return std::nullopt;
  // Also empty when the message exists but was sent without allowed_mentions.
  return it->second.allowed_mentions;
}

std::optional<World::Pings> World::PingsOf(const std::string& channel_id, const std::string& message_id) const {
  std::lock_guard lock(mutex_);
  const Channel* channel = FindChannel(channel_id);
  if (channel == nullptr) return std::nullopt;
  auto it = channel->messages.find(SnowflakeValue(message_id));
  if (it == channel->messages.end()) return std::nullopt;
  const Guild* guild = FindGuild(channel->guild_id);
  if (guild == nullptr) return std::nullopt;
  // Worked out anew at each call, so a change of roles or overwrites since the message was posted
  // shows in the result.
  return PingsLocked(*guild, it->second);
}

std::optional<json::object> World::MemberObject(const std::string& guild_id, const std::string& user_id) const {
  std::lock_guard lock(mutex_);
  const Guild* guild = FindGuild(guild_id);
  if (guild == nullptr) return std::nullopt;
  auto it = guild->members.find(SnowflakeValue(user_id));
  if (it == guild->members.end()) return std::nullopt;
  return MemberJson(it->second, true);
}

std::vector<json::object> World::BanObjects(const std::string& guild_id) const {
  std::lock_guard lock(mutex_);
  std::vector<json::object> out;
  if (const Guild* guild = FindGuild(guild_id)) {
    for (const auto& [id, ban] : guild->bans) {
      // Bans name only the user's ID, so the user object is looked up in the world's own records
      // and needs no membership.
      out.push_back(json::object{{"reason", NullOr(ban.reason)}, {"user", UserJson(*FindUser(ban.user_id))}});
    }
  }
  return out;
}

std::vector<json::object> World::AuditLogEntries(const std::string& guild_id) const {
  std::lock_guard lock(mutex_);
  std::vector<json::object> out;
  if (const Guild* guild = FindGuild(guild_id)) {
    // The log is stored oldest first and is read backwards to return the newest first.
    for (auto it = guild->audit_log.rbegin(); it != guild->audit_log.rend(); ++it) {
      out.push_back(AuditEntryJson(*it));
    }
  }
  return out;
}

// --- for the gateway ---

json::object World::BotUser() const {
  std::lock_guard lock(mutex_);
  // The constructor stored this user, so the lookup finds it. The fields added below belong to the
  // account's own view of itself and are not part of what others see.
  json::object user = UserJson(*FindUser(bot_id_));
  user["verified"] = true;
  user["mfa_enabled"] = false;
  user["email"] = nullptr;
  return user;
}

std::string World::BotUserId() const {
  std::lock_guard lock(mutex_);
  return bot_id_;
}

// Builds one GUILD_CREATE payload for each guild the bot belongs to, all under one lock, so that
// members, channels and threads fit together. The gateway's member requests read their list from
// here as well.
std::vector<json::object> World::GuildCreatePayloads() const {
  std::lock_guard lock(mutex_);
  std::vector<const Guild*> guilds;
  for (const auto& [id, guild] : guilds_) {
    if (guild->members.contains(SnowflakeValue(bot_id_))) guilds.push_back(guild.get());
  }
  // Compared as numbers, since as text "10" would come before "9". The result is the same order on
  // each call.
  std::sort(guilds.begin(), guilds.end(),
            [](const Guild* a, const Guild* b) { return SnowflakeValue(a->spec.id) < SnowflakeValue(b->spec.id); });
  std::vector<json::object> out;
  for (const Guild* guild : guilds) {
    json::object payload = GuildJson(*guild);
    // The filter above let through only guilds with this member, and the lock is still held, so
    // at() finds it.
    const auto& bot = guild->members.at(SnowflakeValue(bot_id_));
    payload["joined_at"] = IsoTime(bot.joined_at);
    payload["large"] = guild->members.size() > 250;
    payload["unavailable"] = false;
    payload["member_count"] = static_cast<std::int64_t>(guild->members.size());
    payload["voice_states"] = json::array{};
    json::array members;
    for (const auto& [id, member] : guild->members) members.push_back(MemberJson(member, true));
    payload["members"] = std::move(members);
    json::array channels;
    // Lists channels whether or not the bot may view them; the overwrites in each one let the
    // client work that out. Threads go into their own array below.
    for (const auto& id : guild->channel_ids) {
      channels.push_back(ChannelJson(*FindChannel(id), false));
    }
    payload["channels"] = std::move(channels);
    payload["threads"] = ActiveThreadsJson(*guild);
    payload["presences"] = json::array{};
    payload["stage_instances"] = json::array{};
    payload["guild_scheduled_events"] = json::array{};
    payload["soundboard_sounds"] = json::array{};
    out.push_back(std::move(payload));
  }
  return out;
}

bool World::TokenValid(std::string_view token) const {
  // Compared in full, whatever the first difference, so the time taken says
  // nothing about the token.
  std::lock_guard lock(mutex_);
  // A different length counts as a difference from the start. Otherwise the modulo below would
  // accept the right token written twice.
  unsigned char difference = token.size() == token_.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Differences are gathered with |= so that a later matching byte cannot undo an earlier
    // mismatch. max keeps the modulo from dividing by zero when no token is set.
    difference |= static_cast<unsigned char>(token[i] ^ token_[i % std::max<std::size_t>(1, token_.size())]);
  }
  // If the world has no token, an empty one would compare as equal; the second test refuses it.
  return difference == 0 && !token_.empty();
}

std::string World::GatewayUrl() const {
  std::lock_guard lock(mutex_);
  return gateway_url_;
}

}  // namespace halcy::standin
