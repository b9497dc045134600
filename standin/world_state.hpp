#pragma once
// The world's records, shared by world.cpp (building, users' actions, JSON
// shapes) and world_api.cpp (the bot's REST requests). Internal to the
// stand-in.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "standin/world.hpp"

namespace halcy::standin {

struct World::User {
  UserSpec spec;
};

struct World::Role {
  RoleSpec spec;
};

struct World::Member {
  std::string user_id;
  std::vector<std::string> roles;
  std::string nick;
  TimePoint joined_at;
};

struct World::Message {
  std::string id;
  std::string channel_id;
  std::string author_id;
  std::string content;
  boost::json::array embeds;
  TimePoint timestamp;
  std::optional<TimePoint> edited;
  std::vector<std::string> mentions;       // user IDs
  std::vector<std::string> mention_roles;  // role IDs
  bool mention_everyone = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> reactions;  // emoji, users
  // What the bot sent with it: allowed_mentions (none: Discord's default,
  // everything pings) and the nonce (null: none).
  std::optional<boost::json::object> allowed_mentions;
  boost::json::value nonce;
  // The message in the same channel this one replies to (empty: not a reply).
  std::string reply_to;
  std::optional<TimePoint> pinned_at;  // none: not pinned
};

// What a thread (or a forum post) holds beyond a channel's record. Its
// channel's spec carries its name, type (10, 11 or 12) and parent.
struct World::Thread {
  std::string owner_id;  // who started it
  bool archived = false;
  bool locked = false;
  int auto_archive_duration = 1440;  // minutes
  TimePoint created;
  TimePoint archive_changed;   // set on creating, archiving and unarchiving
  bool invitable = true;       // private threads only
  int total_message_sent = 0;  // never lessened by deletions
  // Its members in the order they joined: the starter, whoever posts there.
  std::vector<std::pair<std::string, TimePoint>> members;
};

struct World::Channel {
  ChannelSpec spec;
  std::string guild_id;
  std::optional<Thread> thread;               // set for threads and forum posts
  std::map<std::uint64_t, Message> messages;  // by ID, oldest first
  std::string last_message_id;
  // The bot's newest message for each nonce it sent (the nonce as JSON
  // text), so that enforce_nonce finds it without a walk over the channel.
  std::unordered_map<std::string, std::uint64_t> bot_nonces;
};

// Runs a change under the state lock, then hands its events to dispatch in
// order, one change's events at a time.
template <class Change>
auto World::Apply(Change&& change) {
  std::lock_guard order(events_mutex_);
  Events events;
  auto result = [&] {
    std::lock_guard lock(mutex_);
    return change(events);
  }();
  Emit(events);
  return result;
}

// Discord keeps at most this many pins a channel.
inline constexpr std::size_t kMaxPins = 50;

struct World::Ban {
  std::string user_id;
  std::string reason;  // empty: null
};

struct World::AuditEntry {
  std::string id;
  AuditLogEntrySpec spec;
};

struct World::Guild {
  GuildSpec spec;
  std::map<std::string, Role> roles;        // by ID
  std::vector<std::string> channel_ids;     // in the order added
  std::vector<std::string> thread_ids;      // threads and forum posts, in the order started
  std::map<std::uint64_t, Member> members;  // by user ID
  std::map<std::uint64_t, Ban> bans;        // by user ID
  std::vector<AuditEntry> audit_log;        // oldest first
};

// A snowflake's number, or 0 when the text is not one.
std::uint64_t SnowflakeValue(std::string_view text);
bool IsSnowflake(std::string_view text);

// "2017-07-11T17:27:07.299000+00:00", Discord's form of an instant.
std::string IsoTime(TimePoint when);

// Number of Unicode code points, the way Discord counts text lengths.
std::size_t CodePoints(std::string_view text);

}  // namespace halcy::standin
