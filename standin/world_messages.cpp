// The bot's requests that read and tidy a channel: one message or a page of
// them, deletion, reactions, pins and the typing indicator, answered as
// Discord answers them.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "standin/world.hpp"
#include "standin/world_state.hpp"

namespace halcy::standin {

namespace json = boost::json;

namespace {

// The success reply of the routes below that return no object. They also use it when there was
// nothing to change, and in that case add no event.
ApiReply NoContent() { return ApiReply{204, nullptr}; }
ApiReply MissingPermissions() { return ErrorReply(403, 50013, "Missing Permissions"); }
ApiReply MissingAccess() { return ErrorReply(403, 50001, "Missing Access"); }
ApiReply UnknownChannel() { return ErrorReply(404, 10003, "Unknown Channel"); }
ApiReply UnknownMessage() { return ErrorReply(404, 10008, "Unknown Message"); }

// A bounded integer of the query; the default when absent; none (with the
// form error in *reply) when it is not a number in [low, high].
std::optional<std::int64_t> QueryNumber(const ApiCall& call, const std::string& name, std::int64_t low,
                                        std::int64_t high, std::int64_t fallback, ApiReply* reply) {
  // Writes *reply only when it returns nullopt. An absent parameter gives the fallback without a
  // range check, so the fallback has to lie within the range already.
  auto it = call.query.find(name);
  if (it == call.query.end()) return fallback;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  // The whole text has to be one number in range. For limits 1 to 100, "25" passes, while "",
  // "25a", "0" and "101" are refused with a message that names both bounds.
  if (it->second.empty() || ec != std::errc{} || end != it->second.data() + it->second.size() || value < low ||
      value > high) {
    json::object errors;
    errors[name] = json::object{
        {"_errors",
         json::array{json::object{{"code", "NUMBER_TYPE_MAX"},
                                  {"message", fmt::format("int value should be between {} and {}.", low, high)}}}}};
    *reply = FormErrorReply(std::move(errors));
    return std::nullopt;
  }
  return value;
}

// Returns 0 for an absent parameter. Callers use 0 to mean that none was given, so an ID of 0 in
// the query has the same effect as leaving it out.
std::uint64_t QueryId(const ApiCall& call, const std::string& name) {
  auto it = call.query.find(name);
  return it == call.query.end() ? 0 : SnowflakeValue(it->second);
}

}  // namespace

// The common first step of the channel routes. The checks run in a fixed order: unknown channel,
// channel the bot cannot view, then missing permission. On success the result holds pointers into
// the world's own state, not copies.
std::expected<World::Reached, ApiReply> World::ReachChannel(const ApiCall& call, std::uint64_t needed) {
  Reached reached;
  reached.channel = FindChannel(call.params.at("channel_id"));
  if (reached.channel == nullptr) return std::unexpected(UnknownChannel());
  reached.guild = FindGuild(reached.channel->guild_id);
  // The guild is dereferenced without a test, which relies on each stored channel naming a guild
  // that exists.
  reached.permissions = ChannelPermissions(*reached.guild, *reached.channel, bot_id_);
  if (!(reached.permissions & permission::kViewChannel)) return std::unexpected(MissingAccess());
  // One bit in common with needed is enough, so a mask of two permissions means either of them, as
  // ChangePin uses it. Zero asks for nothing beyond seeing the channel.
  if (needed != 0 && !(reached.permissions & needed)) return std::unexpected(MissingPermissions());
  return reached;
}

// Adds the message to what ReachChannel found. Permissions are checked before the message is
// looked up, so a bot without them gets the 403 whether or not the message exists. The message
// pointer refers to the channel's stored entry and dangles once that entry is erased.
std::expected<World::Reached, ApiReply> World::ReachMessage(const ApiCall& call, std::uint64_t needed) {
  auto reached = ReachChannel(call, needed);
  if (!reached) return reached;
  auto it = reached->channel->messages.find(SnowflakeValue(call.params.at("message_id")));
  if (it == reached->channel->messages.end()) return std::unexpected(UnknownMessage());
  reached->message = &it->second;
  return reached;
}

ApiReply World::GetChannelMessage(const ApiCall& call) {
  auto reached = ReachMessage(call, permission::kReadMessageHistory);
  if (!reached) return reached.error();
  return ApiReply{200, MessageJson(*reached->message)};
}

// Newest first; before, after and around name a message ID (at most one).
ApiReply World::GetChannelMessages(const ApiCall& call) {
  // Asks for no permission beyond viewing, because a lack of Read Message History is answered with
  // an empty page rather than an error.
  auto reached = ReachChannel(call, 0);
  if (!reached) return reached.error();
  const Channel* channel = reached->channel;
  const auto permissions = reached->permissions;
  ApiReply refused;
  // The limit is checked before the history permission, so a bad limit is a form error even where
  // the page would be empty.
  const auto limit = QueryNumber(call, "limit", 1, 100, 50, &refused);
  if (!limit) return refused;
  // Without Read Message History the channel's past is an empty page.
  if (!(permissions & permission::kReadMessageHistory)) return ApiReply{200, json::array{}};
  const auto n = static_cast<std::size_t>(*limit);
  std::vector<const Message*> page;
  const auto& messages = channel->messages;  // oldest first
  // The three cursors exclude one another by the order of these tests: after wins over around, and
  // around over before. With none given, the last branch starts at the newest message.
  if (const std::uint64_t after = QueryId(call, "after"); after != 0) {
    for (auto it = messages.upper_bound(after); it != messages.end() && page.size() < n; ++it) {
      page.push_back(&it->second);
    }
    // The walk goes from old to new so that the page holds the messages nearest the cursor, then
    // is turned around. With messages 10, 20, 30 and 40, after=10 and limit 2 collects 20 and 30
    // and returns 30, 20.
    std::reverse(page.begin(), page.end());
  } else if (const std::uint64_t around = QueryId(call, "around"); around != 0) {
    // Half before and half from the named message on, as Discord splits it.
    auto middle = messages.lower_bound(around);
    std::vector<const Message*> older;
    // Steps back from the named message and takes up to n / 2 older ones. The iterator is
    // decremented before it is read, because middle itself belongs to the newer half and may be
    // end().
    for (auto it = middle; it != messages.begin() && older.size() < n / 2;) {
      --it;
      older.push_back(&it->second);
    }
    std::vector<const Message*> newer;
    // The newer half fills whatever room the older half left. With n = 5 there are two older
    // messages and three from the named one on; if only one older message exists, four come from
    // this side.
    for (auto it = middle; it != messages.end() && newer.size() + older.size() < n; ++it) newer.push_back(&it->second);
    std::reverse(newer.begin(), newer.end());
    // newer is now newest first and older was collected that way, so putting one after the other
    // keeps the whole page in order.
    page = std::move(newer);
    page.insert(page.end(), older.begin(), older.end());
  } else {
    const std::uint64_t before = QueryId(call, "before");
    // lower_bound gives the named message or the first one after it, and the loop decrements
    // before reading, so the message named by before is not in the page. With 10, 20 and 30,
    // before=30 gives 20, 10.
    auto end = before != 0 ? messages.lower_bound(before) : messages.end();
    for (auto it = end; it != messages.begin() && page.size() < n;) {
      --it;
      page.push_back(&it->second);
    }
  }
  json::array out;
  for (const Message* message : page) out.push_back(MessageJson(*message));
  return ApiReply{200, std::move(out)};
}

// The bot's own message always; another's with Manage Messages, which the
// audit log records (as Discord does, not for the author's own deletions).
ApiReply World::DeleteMessage(const ApiCall& call, Events& events) {
  auto reached = ReachMessage(call, 0);
  if (!reached) return reached.error();
  Channel* channel = reached->channel;
  // Copied, not referenced, since the message it comes from is about to be erased; the same holds
  // for id below.
  const std::string author = reached->message->author_id;
  if (author != bot_id_) {
    // The permission is checked here rather than through ReachMessage, because it depends on who
    // wrote the message.
    if (!(reached->permissions & permission::kManageMessages)) return MissingPermissions();
    AddAuditEntry(*reached->guild,
                  AuditLogEntrySpec{.action_type = 72,
                                    .user_id = bot_id_,
                                    .target_id = author,
                                    .reason = call.audit_log_reason,
                                    .options = json::object{{"channel_id", channel->spec.id}, {"count", "1"}}});
  }
  const std::string id = reached->message->id;
  // After this line reached->message must not be used. The event below is built from the copied ID
  // and from the channel.
  channel->messages.erase(SnowflakeValue(id));
  events.emplace_back("MESSAGE_DELETE",
                      json::object{{"id", id}, {"channel_id", channel->spec.id}, {"guild_id", channel->guild_id}});
  return NoContent();
}

ApiReply World::DeleteOwnReaction(const ApiCall& call, Events& events) {
  auto reached = ReachMessage(call, permission::kReadMessageHistory);
  if (!reached) return reached.error();
  const Channel* channel = reached->channel;
  Message& message = *reached->message;
  const std::string& emoji = call.params.at("emoji_name");
  // Only plain emoji are handled: a name with a colon, the name:id form of custom emoji, is
  // answered as unknown.
  if (emoji.empty() || emoji.find(':') != std::string::npos) return ErrorReply(400, 10014, "Unknown Emoji");
  auto& reactions = message.reactions;
  // Reactions are a sequence of pairs, the emoji and the IDs of its users, so the entry is found
  // by a linear search.
  auto reaction = std::find_if(reactions.begin(), reactions.end(), [&](const auto& r) { return r.first == emoji; });
  if (reaction == reactions.end()) return NoContent();
  auto& users = reaction->second;
  auto mine = std::find(users.begin(), users.end(), bot_id_);
  // A reaction the bot never made is not an error. The reply is the same 204, but nobody is told
  // of a removal.
  if (mine == users.end()) return NoContent();
  users.erase(mine);
  // An emoji without users must not linger in the list. Once the entry is erased, users and
  // reaction are invalid, and the event therefore takes the emoji from the call.
  if (users.empty()) reactions.erase(reaction);
  events.emplace_back("MESSAGE_REACTION_REMOVE",
                      json::object{{"user_id", bot_id_},
                                   {"type", 0},
                                   {"message_id", message.id},
                                   {"channel_id", channel->spec.id},
                                   {"guild_id", channel->guild_id},
                                   {"burst", false},
                                   {"emoji", json::object{{"id", nullptr}, {"name", emoji}}}});
  return NoContent();
}

// The users who reacted with the emoji, by user ID, after an ID.
ApiReply World::GetReactions(const ApiCall& call) {
  auto reached = ReachMessage(call, permission::kReadMessageHistory);
  if (!reached) return reached.error();
  ApiReply refused;
  const auto limit = QueryNumber(call, "limit", 1, 100, 25, &refused);
  if (!limit) return refused;
  const std::string& emoji = call.params.at("emoji_name");
  const auto& reactions = reached->message->reactions;
  auto reaction = std::find_if(reactions.begin(), reactions.end(), [&](const auto& r) { return r.first == emoji; });
  if (reaction == reactions.end()) {
    // A custom emoji is refused only if no such reaction is stored; a plain emoji nobody used
    // gives an empty list.
    if (emoji.find(':') != std::string::npos) return ErrorReply(400, 10014, "Unknown Emoji");
    return ApiReply{200, json::array{}};
  }
  // A copy, so that sorting leaves the message's own order of users as it was.
  std::vector<std::string> ids = reaction->second;
  // IDs are compared as numbers, because as text "10" would sort before "9" and the paging by
  // after would skip or repeat users.
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return SnowflakeValue(a) < SnowflakeValue(b); });
  const std::uint64_t after = QueryId(call, "after");
  json::array out;
  for (const auto& id : ids) {
    // The ID given as after is itself excluded. Without the parameter it is 0, which lets through
    // every ID above zero.
    if (SnowflakeValue(id) <= after) continue;
    if (out.size() >= static_cast<std::size_t>(*limit)) break;
    // An ID with no user in the world is dropped and does not use up a place in the page.
    if (const User* user = FindUser(id)) out.push_back(UserJson(*user));
  }
  return ApiReply{200, std::move(out)};
}

// Sends one event for the whole message instead of one per reaction, and sends it even if there
// were no reactions to clear.
ApiReply World::DeleteAllReactions(const ApiCall& call, Events& events) {
  auto reached = ReachMessage(call, permission::kManageMessages);
  if (!reached) return reached.error();
  reached->message->reactions.clear();
  events.emplace_back("MESSAGE_REACTION_REMOVE_ALL", json::object{{"message_id", reached->message->id},
                                                                  {"channel_id", reached->channel->spec.id},
                                                                  {"guild_id", reached->channel->guild_id}});
  return NoContent();
}

ApiReply World::TriggerTyping(const ApiCall& call, Events& events) {
  auto reached = ReachChannel(call, permission::kSendMessages);
  if (!reached) return reached.error();
  const Channel* channel = reached->channel;
  const Guild* guild = reached->guild;
  // The timestamp is in whole seconds since the epoch, unlike the ISO text used for message and
  // pin times.
  json::object data{
      {"channel_id", channel->spec.id},
      {"guild_id", channel->guild_id},
      {"user_id", bot_id_},
      {"timestamp",
       std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()}};
  // The member object is added when the bot has an entry in the guild; otherwise the event goes
  // out without it.
  if (auto m = guild->members.find(SnowflakeValue(bot_id_)); m != guild->members.end()) {
    data["member"] = MemberJson(m->second, true);
  }
  events.emplace_back("TYPING_START", std::move(data));
  return NoContent();
}

// The channel's pins, latest pin first: as a list of messages (the older
// route), or paged as {items: [{pinned_at, message}], has_more}.
ApiReply World::GetPins(const ApiCall& call, bool paged) {
  auto reached = ReachChannel(call, 0);
  if (!reached) return reached.error();
  const Channel* channel = reached->channel;
  std::vector<const Message*> pinned;
  // Without Read Message History the list stays empty and both forms of the reply are built from
  // it, so there is no error.
  if (reached->permissions & permission::kReadMessageHistory) {
    for (const auto& [id, message] : channel->messages) {
      if (message.pinned_at) pinned.push_back(&message);
    }
  }
  // Dereferencing pinned_at relies on the filter above, which admits pinned messages only. The
  // sort is stable, so messages pinned at the same instant keep the order of the channel's map.
  std::stable_sort(pinned.begin(), pinned.end(),
                   [](const Message* a, const Message* b) { return *a->pinned_at > *b->pinned_at; });
  if (!paged) {
    json::array out;
    for (const Message* message : pinned) out.push_back(MessageJson(*message));
    return ApiReply{200, std::move(out)};
  }
  ApiReply refused;
  const auto limit = QueryNumber(call, "limit", 1, 50, 50, &refused);
  if (!limit) return refused;
  json::array items;
  bool has_more = false;
  for (const Message* message : pinned) {
    // has_more is set only when a further pin turns up after the page is full. With limit 2, three
    // pins give two items and true, while exactly two pins give two items and false.
    if (items.size() >= static_cast<std::size_t>(*limit)) {
      has_more = true;
      break;
    }
    items.push_back(json::object{{"pinned_at", IsoTime(*message->pinned_at)}, {"message", MessageJson(*message)}});
  }
  return ApiReply{200, json::object{{"items", std::move(items)}, {"has_more", has_more}}};
}

ApiReply World::ChangePin(const ApiCall& call, bool pin, Events& events) {
  // Either of the two permissions is enough, since ReachChannel accepts any shared bit.
  auto reached = ReachMessage(call, permission::kManageMessages | permission::kPinMessages);
  if (!reached) return reached.error();
  Channel* channel = reached->channel;
  Guild* guild = reached->guild;
  Message& message = *reached->message;
  // Pinning a pinned message or unpinning one that is not pinned changes nothing, so it leaves no
  // audit entry and sends no event. It also means that a repeated pin succeeds when the channel is
  // already at its limit.
  if (pin == message.pinned_at.has_value()) return NoContent();
  if (pin) {
    // Counted before this message is marked, so the pin that would bring the count to kMaxPins
    // still passes and the next one is refused.
    const auto count = std::count_if(channel->messages.begin(), channel->messages.end(),
                                     [](const auto& entry) { return entry.second.pinned_at.has_value(); });
    if (static_cast<std::size_t>(count) >= kMaxPins) {
      return ErrorReply(400, 30003, "Maximum number of pins reached (50)");
    }
    message.pinned_at = std::chrono::system_clock::now();
  } else {
    message.pinned_at.reset();
  }
  AddAuditEntry(
      *guild, AuditLogEntrySpec{.action_type = pin ? 74 : 75,
                                .user_id = bot_id_,
                                .target_id = message.author_id,
                                .reason = call.audit_log_reason,
                                .options = json::object{{"channel_id", channel->spec.id}, {"message_id", message.id}}});
  // Found by going through the messages after the change. Unpinning the latest one therefore falls
  // back to the pin before it, and to null when none is left.
  std::optional<TimePoint> last;
  for (const auto& [id, m] : channel->messages) {
    if (m.pinned_at && (!last || *m.pinned_at > *last)) last = m.pinned_at;
  }
  events.emplace_back("CHANNEL_PINS_UPDATE",
                      json::object{{"guild_id", channel->guild_id},
                                   {"channel_id", channel->spec.id},
                                   {"last_pin_timestamp", last ? json::value(IsoTime(*last)) : json::value(nullptr)}});
  // The pin is part of the message object too, so the message is sent again, provided the bot can
  // see the channel.
  if (BotSees(*channel)) events.emplace_back("MESSAGE_UPDATE", MessageEvent(message, *channel));
  return NoContent();
}

}  // namespace halcy::standin
