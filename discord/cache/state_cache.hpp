#pragma once
// The state cache: what the gateway has told about guilds, channels, roles,
// members, users and the latest messages of each channel.
//
// One writer (the gateway's reader, through Apply) and many concurrent
// readers (handlers). Every lookup returns a copy, so no caller ever holds a
// reference into the cache. Users are stored once per process and shared by
// the member records of all guilds; members, roles and channels are per
// guild, each guild behind its own shared_mutex.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/channel.hpp"
#include "discord/model/events.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/json_check.hpp"
#include "discord/model/member.hpp"
#include "discord/model/message.hpp"
#include "discord/model/padded_text.hpp"
#include "discord/model/role.hpp"
#include "discord/model/snowflake.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {

struct StateCacheOptions {
  // Messages kept per channel; 0 keeps none.
  std::size_t MessagesPerChannel = 100;
  // Direct-message channels whose messages are kept: the least recently
  // used ring goes when one more would exceed it.
  std::size_t DirectMessageChannels = 500;
};

// What Apply hands back, so that the dispatcher needs no second parse:
// READY → Ready; GUILD_CREATE / GUILD_UPDATE → Guild (no members);
// GUILD_DELETE → GuildDelete; CHANNEL_* → Channel; GUILD_ROLE_CREATE /
// UPDATE → GuildRole; GUILD_ROLE_DELETE → GuildRoleDelete;
// GUILD_MEMBER_ADD / UPDATE → Member (with GuildID and User);
// GUILD_MEMBER_REMOVE → GuildMemberRemove; GUILD_MEMBERS_CHUNK →
// GuildMembersChunk; MESSAGE_CREATE → Message; MESSAGE_UPDATE →
// MessageUpdate; MESSAGE_DELETE → MessageDelete; MESSAGE_DELETE_BULK →
// MessageDeleteBulk; THREAD_CREATE / THREAD_UPDATE → Channel (the thread).
// Any other event → std::monostate (nothing cached).
//
// A channel's or thread's messages live as long as it does: CHANNEL_DELETE
// (with the threads below the channel), THREAD_DELETE, a THREAD_LIST_SYNC
// that leaves a thread out, and GUILD_DELETE free them; the rings of direct
// messages are bounded by DirectMessageChannels.
using CacheEvent =
    std::variant<std::monostate, Ready, Guild, GuildDelete, Channel, GuildRole, GuildRoleDelete, Member,
                 GuildMemberRemove, GuildMembersChunk, Message, MessageUpdate, MessageDelete, MessageDeleteBulk>;

// Counts of what the cache holds.
struct StateCacheStats {
  std::size_t Guilds = 0;
  std::size_t Channels = 0;
  std::size_t Members = 0;  // over all guilds
  std::size_t Users = 0;    // distinct users behind those members
  std::size_t Messages = 0;
  std::size_t MessageRings = 0;  // channels and threads with messages kept
};

// What ApplyGuildCreate hands back.
struct GuildCreated {
  halcy::discord::Guild Guild;  // without members, as Apply gives it
  // The guild listed members, fewer than its "member_count": the rest are
  // to be asked for (Request Guild Members).
  bool MembersMissing = false;
};

class StateCache {
 public:
  explicit StateCache(StateCacheOptions options = {});
  ~StateCache();
  StateCache(const StateCache&) = delete;
  StateCache& operator=(const StateCache&) = delete;

  // Takes one dispatch (its event name and its "d" payload) into the cache
  // and returns the parsed payload, with the earlier cached versions for
  // MESSAGE_UPDATE / MESSAGE_DELETE / MESSAGE_DELETE_BULK. A malformed
  // payload changes nothing and gives an error (the caller logs and drops it).
  [[nodiscard]] Result<CacheEvent> Apply(std::string_view event, const boost::json::value& data);
  // A MESSAGE_CREATE already read into its record (as Apply reads it from
  // the payload): the same effect on the cache.
  void ApplyMessageCreate(const Message& message);

  // Apply of a GUILD_CREATE from the text of its "d", read member by member
  // into the cache with no tree of the whole document (a big guild's runs
  // to tens of megabytes): the same cache and the same refusals as Apply of
  // the parsed text. `checked` Yes: the text is known to be JSON (CheckJson)
  // and is not checked again.
  [[nodiscard]] Result<GuildCreated> ApplyGuildCreate(PaddedView data, JsonChecked checked = JsonChecked::No);

  // The guild without its members; its channels ordered by position.
  [[nodiscard]] Result<Guild> GetGuild(Snowflake guild) const;
  // The IDs of the cached guilds (removed ones left out), in ascending order.
  std::vector<Snowflake> GuildIDs() const;
  // A channel or active thread (a forum post too) of any cached guild, or a
  // direct-message channel. Archived threads are not kept.
  [[nodiscard]] Result<Channel> GetChannel(Snowflake channel) const;
  [[nodiscard]] Result<Role> GetRole(Snowflake guild, Snowflake role) const;
  // In the order Discord listed them (new roles last).
  [[nodiscard]] Result<std::vector<Role>> GetRoles(Snowflake guild) const;
  // With its User, and GuildID set.
  [[nodiscard]] Result<Member> GetMember(Snowflake guild, Snowflake user) const;
  [[nodiscard]] Result<User> GetUser(Snowflake user) const;
  // The bot's own user, from READY.
  [[nodiscard]] Result<User> GetReadyUser() const;
  // The colour of the member's highest role (by position; equal positions:
  // the lower ID ranks higher) whose colour is not 0, among the roles of the
  // channel's guild; 0 when the channel, guild or member is not cached or no
  // role of the member has a colour.
  std::uint32_t DisplayColour(Snowflake user, Snowflake channel) const;
  // The same in a guild named by its ID, for a channel the cache may not
  // hold (an archived thread).
  std::uint32_t MemberColour(Snowflake guild, Snowflake user) const;

  [[nodiscard]] Result<Message> GetMessage(Snowflake channel, Snowflake message) const;
  // The channel's cached messages, oldest first.
  std::vector<Message> GetMessages(Snowflake channel) const;

  StateCacheStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::discord
