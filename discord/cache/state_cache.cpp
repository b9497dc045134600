/*
 * Keeps an in-memory picture of the guilds, channels, threads, roles, members, users and messages
 * that Discord's gateway reports, and answers lookups with copies of the records. An event's JSON
 * goes through Apply to Dispatch, whose handler parses it, changes the cache and gives back a
 * CacheEvent; a GUILD_CREATE can instead be streamed in through ApplyGuildCreate, and a parsed
 * message through ApplyMessageCreate. An index maps IDs to shared guild states, so a lookup finds
 * the state under the index lock and reads it under the guild's own. User records are counted by
 * the member records that need them, and messages live in per-channel rings under a separate lock.
 */
#include "discord/cache/state_cache.hpp"

#include <algorithm>
#include <limits>
#include <list>
#include <tuple>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "discord/cache/compact.hpp"
#include "discord/cache/guild_create_reader.hpp"
#include "discord/cache/message_ring.hpp"
#include "discord/cache/writer_first_mutex.hpp"

namespace halcy::discord {
namespace {

constexpr std::string_view kGuildNotFound = "state cache: guild not found";
constexpr std::string_view kChannelNotFound = "state cache: channel not found";
constexpr std::string_view kRoleNotFound = "state cache: role not found";
constexpr std::string_view kMemberNotFound = "state cache: member not found";
constexpr std::string_view kUserNotFound = "state cache: user not found";
constexpr std::string_view kMessageNotFound = "state cache: message not found";
constexpr std::string_view kNoReadyUser = "state cache: no READY user yet";

// Stands for "no join time" so that a member record needs no optional; the lowest 64-bit value, as
// 0 and negative seconds are real times.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// READY's "shard": [id, count]; {0, 1} when absent or unreadable.
std::pair<std::uint64_t, std::uint64_t> ReadyShard(const boost::json::value& data) {
  const auto* object = data.if_object();
  const auto* shard = object ? object->if_contains("shard") : nullptr;
  // Falling back to a count of 1 makes OnReady treat the whole cache as stale, the behaviour of an
  // unsharded session.
  if (!shard || !shard->is_array() || shard->get_array().size() != 2) return {0, 1};
  const auto& pair = shard->get_array();
  // The ID must lie in [0, count) and the count be at least 1, which also keeps OnReady's modulo
  // from dividing by zero. [1, 4] is taken as it is; [4, 4] gives {0, 1}.
  if (!pair[0].is_int64() || !pair[1].is_int64() || pair[0].get_int64() < 0 || pair[1].get_int64() < 1 ||
      pair[0].get_int64() >= pair[1].get_int64()) {
    return {0, 1};
  }
  return {static_cast<std::uint64_t>(pair[0].get_int64()), static_cast<std::uint64_t>(pair[1].get_int64())};
}

// Entries sit directly in the table and move when it grows: an iterator or reference into one of
// these maps must not be used after an insertion into the same map.
template <class V>
using IdMap = boost::unordered_flat_map<Snowflake, V, boost::hash<Snowflake>>;

// One user, shared by its member records in every guild.
struct UserEntry {
  compact::Text Username;
  compact::Text GlobalName;
  compact::ImageHash Avatar;
  std::uint8_t Flags = 0;  // kBot | kSystem
  std::uint16_t Discriminator = compact::kNoDiscriminator;
  std::uint32_t Refs = 0;  // member records that point here

  static constexpr std::uint8_t kBot = 1, kSystem = 2;
};
// There is one such record for each cached user, so a field that changes the size stops the build
// here instead of quietly costing memory.
static_assert(sizeof(UserEntry) == 56, "keep the user record compact");

// One member of one guild; its key is the user's ID.
struct MemberEntry {
  compact::Text Nick;
  compact::IdList Roles;
  std::int64_t JoinedAt = kNoTime;  // Unix seconds
};
static_assert(sizeof(MemberEntry) == 48, "keep the member record compact");

// Everything cached about one guild. The index holds it by shared pointer: a reader that took the
// pointer may go on reading after the guild has left the index, and tells from Removed that the
// state was emptied.
struct GuildState {
  mutable WriterFirstMutex Mutex;
  Snowflake ID;
  std::string Name;
  std::string Icon;
  Snowflake OwnerID;
  // Discord's own figure, adjusted on joins and leaves. It is not Members.size(), as the member
  // records may cover only a part of the guild.
  int MemberCount = 0;
  bool Unavailable = false;
  bool Removed = false;     // taken out of the cache; a reader may still hold it
  std::vector<Role> Roles;  // in the order Discord listed them
  IdMap<Channel> Channels;
  // Active threads and forum posts, as channel records (parent, guild, type):
  // found by channel ID like the channels, but not listed with them.
  IdMap<Channel> Threads;
  // Each entry here owns one count in its user's UserEntry::Refs, so entries are added through
  // UpsertMember and removed through RemoveMember or Drop.
  IdMap<MemberEntry> Members;
};

// Rounds down, also before 1970: 12.9 s becomes 12 and -0.5 s becomes -1. The fraction is lost, so
// GetMember gives back whole seconds.
std::int64_t ToSeconds(const std::optional<Timestamp>& at) {
  if (!at) return kNoTime;
  return std::chrono::floor<std::chrono::seconds>(*at).time_since_epoch().count();
}

// Puts the event's name before the handler's reason, as in "state cache: THREAD_DELETE: malformed
// thread: field "id": missing".
std::string EventError(std::string_view event, const Error& error) {
  return "state cache: " + std::string(event) + ": " + error.text();
}

}  // namespace

// The cache's state and its event handlers. A handler parses its payload before it changes
// anything, so a payload that fails to parse leaves the cached records alone. An event for a guild
// that is not cached is still returned to the caller; only the guild's records are not touched.
struct StateCache::Impl {
  StateCacheOptions Options;

  // Lock order: IndexMutex, then a guild's Mutex, then UsersMutex.
  // MessagesMutex is never held together with another.
  mutable WriterFirstMutex IndexMutex;
  // Shared pointers let FindGuild release IndexMutex before the guild is locked, so work on one
  // guild does not hold up lookups in the others.
  IdMap<std::shared_ptr<GuildState>> Guilds;
  // Active threads are entered here too, which is how GetChannel and DisplayColour find a thread
  // by its ID alone. An entry is added only when its guild is in Guilds.
  IdMap<Snowflake> ChannelGuild;   // guild channel → its guild
  IdMap<Channel> PrivateChannels;  // direct messages
  // The account of the last READY, guarded by IndexMutex like the maps above; empty until the
  // first one.
  std::optional<User> ReadyUser;

  mutable WriterFirstMutex UsersMutex;
  // A record lives as long as at least one member record counts on it; ReleaseUser erases it with
  // the last.
  IdMap<UserEntry> Users;

  mutable WriterFirstMutex MessagesMutex;
  IdMap<MessageRing> Messages;
  // Whose each ring is (under MessagesMutex): a guild's channel or thread,
  // with the thread's parent when known; DM rings in use order, newest first.
  struct RingOwner {
    Snowflake Guild;
    Snowflake Parent;  // a thread's parent channel; 0 when not known or none
  };
  IdMap<RingOwner> RingOwners;
  // Together with DirectRingPlace this forms a least-recently-used order: the list holds the
  // order, the map finds a channel's node without a walk. List iterators stay valid when other
  // nodes are added, moved or erased, so they can be stored. Both must change together.
  std::list<Snowflake> DirectRings;
  IdMap<std::list<Snowflake>::iterator> DirectRingPlace;
  // Threads the gateway named (THREAD_CREATE, THREAD_LIST_SYNC, GUILD_CREATE),
  // so that a ring that starts later knows its parent.
  IdMap<RingOwner> Threads;

  // ---- users ----

  // Stores the user's data; `acquire` counts one more member record for it.
  void StoreUser(const User& user, bool acquire) {
    // Taken while the caller may hold a guild's Mutex, which the lock order allows; nothing in
    // here may lock a guild or the index.
    std::unique_lock lock(UsersMutex);
    auto [it, inserted] = Users.try_emplace(user.ID);
    UserEntry& entry = it->second;
    // A partial user object (no username) does not wipe what is known.
    if (inserted || !user.Username.empty()) {
      // The fields are replaced as a set: once a username is present, an empty global name or
      // avatar clears the stored one.
      entry.Username = compact::Text(user.Username);
      entry.GlobalName = compact::Text(user.GlobalName);
      entry.Avatar = compact::ImageHash(user.Avatar);
      entry.Discriminator = compact::PackDiscriminator(user.Discriminator);
      entry.Flags =
          static_cast<std::uint8_t>((user.Bot ? UserEntry::kBot : 0) | (user.System ? UserEntry::kSystem : 0));
    }
    // Only a new member record counts. A user seen in two guilds has Refs 2, and a later update in
    // either guild leaves it at 2.
    if (acquire) ++entry.Refs;
  }

  // Gives back one count; call it once for each member record removed. With Refs at 2 the first
  // call leaves the record and the second erases it. An unknown user is ignored.
  void ReleaseUser(Snowflake id) {
    std::unique_lock lock(UsersMutex);
    auto it = Users.find(id);
    if (it != Users.end() && --it->second.Refs == 0) Users.erase(it);
  }

  // The inverse of StoreUser's packing. The ID is passed in because the record does not hold it:
  // it is the map's key.
  static User MakeUser(Snowflake id, const UserEntry& entry) {
    User user;
    user.ID = id;
    user.Username = entry.Username.Str();
    user.GlobalName = entry.GlobalName.Str();
    user.Avatar = entry.Avatar.Str();
    user.Discriminator = compact::UnpackDiscriminator(entry.Discriminator);
    user.Bot = entry.Flags & UserEntry::kBot;
    user.System = entry.Flags & UserEntry::kSystem;
    return user;
  }

  // Returns a copy, as a reference into Users could be invalidated by another thread as soon as
  // the lock is released.
  std::optional<User> FindUser(Snowflake id) const {
    std::shared_lock lock(UsersMutex);
    auto it = Users.find(id);
    if (it == Users.end()) return std::nullopt;
    return MakeUser(id, it->second);
  }

  // ---- members (the guild locked exclusively) ----

  // The member's data from `member`, its user's from `user` (member.User
  // is not looked at), so that a message's author needs no copy.
  void UpsertMember(GuildState& guild, const User& user, const Member& member) {
    // Whether the record is new must be known before StoreUser runs, as it decides if the user
    // gains a count. A member listed twice is counted once, the second listing being an update.
    auto it = guild.Members.find(user.ID);
    bool fresh = it == guild.Members.end();
    StoreUser(user, fresh);
    // Built whole from the event: an update that brings no nick or no roles replaces the old ones
    // with empty ones. The join time is the exception below.
    MemberEntry entry{compact::Text(member.Nick), compact::IdList(member.Roles), ToSeconds(member.JoinedAt)};
    if (fresh) {
      guild.Members.emplace(user.ID, std::move(entry));
    } else {
      // An update without joined_at keeps the known one.
      if (entry.JoinedAt == kNoTime) entry.JoinedAt = it->second.JoinedAt;
      it->second = std::move(entry);
    }
  }

  void RemoveMember(GuildState& guild, Snowflake user) {
    // Released only if a record was really erased. Otherwise a leave event for a member never
    // cached would take away the count held by the user's record in another guild.
    if (guild.Members.erase(user) > 0) ReleaseUser(user);
  }

  // Empties a guild state that has left the index.
  void Drop(GuildState& guild) {
    // Waits for readers that still hold the state, then empties it. UsersMutex is taken inside
    // ReleaseUser, in line with the lock order. Removed is set under the same lock, so GetGuild
    // and GetRoles report "not found" rather than a guild without content.
    std::unique_lock lock(guild.Mutex);
    for (const auto& [user, member] : guild.Members) ReleaseUser(user);
    guild.Members.clear();
    guild.Channels.clear();
    guild.Threads.clear();
    guild.Roles.clear();
    guild.Removed = true;
  }

  // MessagesMutex held exclusively.
  void DropRingLocked(Snowflake channel) {
    // The channel ID is taken by value for a reason: KeepMessage passes DirectRings.back(), and
    // that very node is erased below. An ID that is in none of the maps is harmless, so callers
    // may pass duplicates.
    Messages.erase(channel);
    RingOwners.erase(channel);
    Threads.erase(channel);
    // The list node goes first, while the map still holds the iterator to it.
    if (auto place = DirectRingPlace.find(channel); place != DirectRingPlace.end()) {
      DirectRings.erase(place->second);
      DirectRingPlace.erase(place);
    }
  }

  // The channels' rings, and those of the threads below them.
  void DropRings(const std::vector<Snowflake>& channels) {
    // Spares the lock when a guild came again with no channel lost, the usual case in CommitGuild.
    if (channels.empty()) return;
    std::unique_lock lock(MessagesMutex);
    // IDs are collected first and dropped afterwards, because DropRingLocked erases from the two
    // maps walked here.
    std::vector<Snowflake> threads;
    // Noted threads are searched as well as rings, since a thread may be known that has had no
    // message yet; its note has to go with the parent.
    for (const auto& [thread, owner] : Threads) {
      if (std::find(channels.begin(), channels.end(), owner.Parent) != channels.end()) threads.push_back(thread);
    }
    for (const auto& [ring, owner] : RingOwners) {
      // A parent of 0 means none is known, so such a ring is not matched against the list.
      if (owner.Parent && std::find(channels.begin(), channels.end(), owner.Parent) != channels.end()) {
        threads.push_back(ring);
      }
    }
    for (auto channel : channels) DropRingLocked(channel);
    for (auto thread : threads) DropRingLocked(thread);
  }

  // Every ring of the guild: its channels, its threads.
  void DropGuildRings(Snowflake guild) {
    // Goes by the owner recorded with each ring, not by the guild's channel list, and so also
    // reaches rings of channels the cache has no record of.
    std::unique_lock lock(MessagesMutex);
    std::vector<Snowflake> rings;
    for (const auto& [ring, owner] : RingOwners) {
      if (owner.Guild == guild) rings.push_back(ring);
    }
    for (auto ring : rings) DropRingLocked(ring);
    // The loop above covers threads that have a ring; this removes the notes of those that have
    // none.
    boost::unordered::erase_if(Threads, [&](const auto& entry) { return entry.second.Guild == guild; });
  }

  // A message of the channel to keep; the ring is made when it is the first.
  void KeepMessage(Message message) {
    // The message arrives by value, so the copying is done before this lock is taken.
    std::unique_lock lock(MessagesMutex);
    // Both IDs are read now, as the message is moved into the ring before they are needed.
    const Snowflake channel = message.ChannelID;
    const Snowflake guild = message.GuildID;
    // An existing ring is left as it is; the size option matters only when one is created.
    auto [it, inserted] = Messages.try_emplace(channel, Options.MessagesPerChannel);
    it->second.Add(std::move(message));
    // A guild ring that exists already has its owner recorded and takes no part in the use order,
    // so nothing is left to do. A direct-message ring goes on, to be moved to the front.
    if (!inserted && !DirectRingPlace.contains(channel)) return;
    if (guild) {
      auto thread = Threads.find(channel);
      // A thread noted earlier passes its parent on to the new ring, so that DropRings can find it
      // when the parent is deleted. For an ordinary channel the parent stays 0.
      RingOwners[channel] = RingOwner{guild, thread == Threads.end() ? Snowflake() : thread->second.Parent};
      return;
    }
    // A direct message: this ring is now the most recently used.
    if (auto place = DirectRingPlace.find(channel); place != DirectRingPlace.end()) {
      // Moves the node without creating a new one, so the iterator in DirectRingPlace stays right.
      DirectRings.splice(DirectRings.begin(), DirectRings, place->second);
      return;
    }
    DirectRings.push_front(channel);
    DirectRingPlace[channel] = DirectRings.begin();
    // Evicts from the least recently used end. With a limit of 2 and the order 7, 5, a message in
    // 9 gives 9, 7, 5 and drops 5. The lower bound of 1 keeps the ring just filled even when the
    // option is 0.
    while (DirectRings.size() > std::max<std::size_t>(Options.DirectMessageChannels, 1)) {
      DropRingLocked(DirectRings.back());
    }
  }

  // Null when the guild is not cached. The state comes back unlocked: the caller takes its Mutex,
  // and may by then find it emptied by Drop.
  std::shared_ptr<GuildState> FindGuild(Snowflake id) const {
    std::shared_lock lock(IndexMutex);
    auto it = Guilds.find(id);
    return it == Guilds.end() ? nullptr : it->second;
  }

  // ---- events ----

  [[nodiscard]] Result<CacheEvent> OnReady(const boost::json::value& data) {
    auto ready = ParseReady(data);
    if (!ready) return std::unexpected(ready.error());
    // A new session: what the cache knew of guilds is stale; the guilds
    // come again as GUILD_CREATE. Cached messages stay valid. The READY of
    // one shard ("shard": [id, count]) makes only that shard's guilds stale
    // ((guild_id >> 22) % count) and, on shard 0, the direct messages.
    IdMap<std::shared_ptr<GuildState>> old;
    const auto [shard_id, shard_count] = ReadyShard(data);
    {
      // Only the index is changed under its lock. The old states are kept in `old` and emptied
      // further down, so that lookups do not wait while every member is released.
      std::unique_lock lock(IndexMutex);
      ReadyUser = ready->User;
      if (shard_count < 2) {
        old.swap(Guilds);
        ChannelGuild.clear();
        PrivateChannels.clear();
      } else {
        // Discord's sharding formula. With 2 shards, guild 12582912 gives 12582912 >> 22 = 3 and 3
        // % 2 = 1: it is stale for the READY of shard 1 and stays for that of shard 0.
        auto stale = [&](Snowflake guild) { return (guild.Value() >> 22) % shard_count == shard_id; };
        // The pointers are copied to `old` before the entries are erased, as Drop still needs the
        // states to release their users.
        for (const auto& [id, guild] : Guilds) {
          if (stale(id)) old.emplace(id, guild);
        }
        boost::unordered::erase_if(Guilds, [&](const auto& entry) { return stale(entry.first); });
        boost::unordered::erase_if(ChannelGuild, [&](const auto& entry) { return stale(entry.second); });
        if (shard_id == 0) PrivateChannels.clear();
      }
    }
    // Without this the users of the old guilds would keep their counts and never leave Users.
    for (auto& [id, guild] : old) Drop(*guild);
    return CacheEvent(std::move(*ready));
  }

  // A guild being built from its GUILD_CREATE, not yet in the index.
  struct GuildBuild {
    Guild Record;
    std::shared_ptr<GuildState> State;
  };

  // The guild's own fields and its threads; `data` may lack "members"
  // (the streamed reader hands them one by one).
  [[nodiscard]] Result<GuildBuild> BeginGuild(const boost::json::value& data) {
    auto guild = ParseGuild(data);
    if (!guild) return std::unexpected(guild.error());
    // Not in the index yet, so no other thread can reach it and it is filled without its lock.
    auto state = std::make_shared<GuildState>();
    state->ID = guild->ID;
    state->Name = guild->Name;
    state->Icon = guild->Icon;
    state->OwnerID = guild->OwnerID;
    state->MemberCount = guild->MemberCount;
    state->Unavailable = guild->Unavailable;
    state->Roles = guild->Roles;
    // Should an ID be listed twice, the first channel record is kept; for the threads below it is
    // the last.
    for (const auto& channel : guild->Channels) state->Channels.emplace(channel.ID, channel);
    if (const auto* threads = data.as_object().if_contains("threads"); threads && threads->is_array()) {
      for (const auto& item : threads->get_array()) {
        auto thread = ParseChannel(item);
        // A thread that cannot be read is passed over and does not fail the guild.
        if (!thread) continue;
        // Set from the enclosing guild, so the record does not depend on the thread object naming
        // its guild.
        thread->GuildID = guild->ID;
        if (!Archived(item)) state->Threads.insert_or_assign(thread->ID, std::move(*thread));
      }
    }
    return GuildBuild{std::move(*guild), std::move(state)};
  }

  // One element of the guild's "members"; on failure the caller drops the
  // build (Drop), as nothing of it may stay.
  [[nodiscard]] Status AddGuildMember(GuildState& state, const Result<Member>& member) {
    // The parse result is passed in as it is, failed or not, so that the parsed-JSON path and the
    // streamed one report a bad member in the same words.
    Status status = member ? Status() : Status(std::unexpected(member.error()));
    if (member && !member->User) status = Fail(ErrorSource::Parse, "malformed guild: a member without user");
    if (!status) return Fail(ErrorSource::Parse, "malformed guild: field \"members\": " + status.error().text());
    // Raises the user's count at once, before the guild is visible. This is why an abandoned build
    // has to go through Drop and not just be destroyed.
    UpsertMember(state, *member->User, *member);
    return Ok();
  }

  // The built guild takes the place of what the cache held for it; `data`
  // is what BeginGuild read (its threads are noted for the rings).
  CacheEvent CommitGuild(GuildBuild build, const boost::json::value& data) {
    Guild& guild = build.Record;
    const std::shared_ptr<GuildState>& state = build.State;
    std::shared_ptr<GuildState> previous;
    std::vector<Snowflake> gone_channels;
    {
      std::unique_lock lock(IndexMutex);
      // Creates an empty slot for a new guild; `previous` is then null and the clean-up of old
      // entries is skipped.
      auto& slot = Guilds[guild.ID];
      previous = std::move(slot);
      slot = state;
      // Only entries the new guild lacks are erased, as the rest are written again below. Old
      // channels 1, 2, 3 against new 2, 3, 4 erase 1, whose ring is dropped later, and then set 2,
      // 3 and 4.
      if (previous) {
        for (const auto& [id, channel] : previous->Channels) {
          if (!state->Channels.contains(id)) {
            ChannelGuild.erase(id);
            gone_channels.push_back(id);
          }
        }
        for (const auto& [id, thread] : previous->Threads) {
          if (!state->Threads.contains(id)) ChannelGuild.erase(id);
        }
      }
      for (const auto& [id, channel] : state->Channels) ChannelGuild[id] = guild.ID;
      for (const auto& [id, thread] : state->Threads) ChannelGuild[id] = guild.ID;
    }
    // Comes after the new members were counted. A user in both states goes from 1 to 2 during the
    // build and back to 1 here; in the opposite order the record would be erased and lost in
    // between.
    if (previous) Drop(*previous);
    // Called with IndexMutex released, as MessagesMutex is not to be held with another lock.
    DropRings(gone_channels);
    if (const auto* threads = data.as_object().if_contains("threads"); threads && threads->is_array()) {
      // Parsed a second time from the JSON because the rings need only the IDs. A thread object
      // often lacks its own guild ID here, so the guild's is filled in.
      std::unique_lock lock(MessagesMutex);
      for (const auto& item : threads->get_array()) {
        if (!item.is_object()) continue;
        if (auto thread = ParseThreadIds(item.get_object())) {
          if (!thread->Guild) thread->Guild = guild.ID;
          NoteThreadLocked(*thread);
        }
      }
    }
    return CacheEvent(std::move(guild));
  }

  // GUILD_CREATE, and GUILD_UPDATE of a guild not cached yet.
  [[nodiscard]] Result<CacheEvent> OnGuildCreate(const boost::json::value& data) {
    auto build = BeginGuild(data);
    if (!build) return std::unexpected(build.error());
    // Members straight from the JSON, one at a time, so that a large guild
    // is never held as model records.
    if (const auto* members = data.as_object().if_contains("members"); members && !members->is_null()) {
      const auto* array = members->if_array();
      // Needs no Drop: BeginGuild counts no users, so the build can simply be destroyed up to this
      // point.
      if (!array) return Fail(ErrorSource::Parse, "malformed guild: field \"members\": expected an array");
      build->State->Members.reserve(array->size());
      for (const auto& element : *array) {
        if (Status status = AddGuildMember(*build->State, ParseMember(element)); !status) {
          // Gives back the counts of the members added so far. What the cache held for this guild
          // before stays in place, as nothing was committed.
          Drop(*build->State);
          return std::unexpected(status.error());
        }
      }
    }
    return CommitGuild(std::move(*build), data);
  }

  // GUILD_CREATE from its text, member by member (see guild_create_reader.hpp).
  class StreamedGuild final : public GuildCreateSink {
   public:
    explicit StreamedGuild(Impl& cache) : cache_(cache) {}
    // Undoes a build that was never committed, for instance when the text breaks off halfway
    // through the members. After Commit the optional is empty and nothing is dropped.
    ~StreamedGuild() override {
      if (build_) cache_.Drop(*build_->State);
    }

    // Has to succeed before Members, Member, Commit or MoreThan is called, as they use the build
    // or the fields stored here.
    Status Fields(const boost::json::value& guild) override {
      auto build = cache_.BeginGuild(guild);
      if (!build) return std::unexpected(build.error());
      build_ = std::move(*build);
      // Kept beyond this call because CommitGuild reads the threads from it and MoreThan the
      // member count.
      fields_ = guild;
      return Ok();
    }
    void Members(std::size_t count) override { build_->State->Members.reserve(count); }
    Status Member(Result<discord::Member> member) override { return cache_.AddGuildMember(*build_->State, member); }

    // The guild in the cache, once the whole text was read.
    Guild Commit() {
      GuildBuild build = std::move(*build_);
      // Moving out of an optional leaves it engaged, and the destructor would then drop through a
      // null state pointer.
      build_.reset();
      return std::get<Guild>(cache_.CommitGuild(std::move(build), fields_));
    }

    // Whether the guild's "member_count" was an integer above `listed`.
    bool MoreThan(std::size_t listed) const {
      const auto* count = fields_.as_object().if_contains("member_count");
      return count && count->is_int64() && count->get_int64() > 0 &&
             listed < static_cast<std::uint64_t>(count->get_int64());
    }

   private:
    Impl& cache_;
    std::optional<GuildBuild> build_;
    boost::json::value fields_;  // the few fields read, threads among them
  };

  [[nodiscard]] Result<CacheEvent> OnGuildUpdate(const boost::json::value& data) {
    auto guild = ParseGuild(data);
    if (!guild) return std::unexpected(guild.error());
    auto state = FindGuild(guild->ID);
    // The state is then built from this payload alone, so it holds just the members and threads
    // listed in it, possibly none.
    if (!state) return OnGuildCreate(data);
    const auto& object = data.as_object();
    std::unique_lock lock(state->Mutex);
    // Presence is checked in the JSON because the parsed record cannot tell an absent field from
    // an empty one: an "icon" of null clears the icon, no "icon" keeps it. Channels, threads and
    // members are left alone.
    if (object.contains("name")) state->Name = guild->Name;
    if (object.contains("icon")) state->Icon = guild->Icon;
    if (object.contains("owner_id")) state->OwnerID = guild->OwnerID;
    if (object.contains("member_count")) state->MemberCount = guild->MemberCount;
    if (object.contains("roles")) state->Roles = guild->Roles;
    state->Unavailable = false;
    return CacheEvent(std::move(*guild));
  }

  [[nodiscard]] Result<CacheEvent> OnGuildDelete(const boost::json::value& data) {
    auto event = ParseGuildDelete(data);
    if (!event) return std::unexpected(event.error());
    if (event->Unavailable) {
      // An outage: keep what is known until the guild comes back.
      if (auto state = FindGuild(event->ID)) {
        std::unique_lock lock(state->Mutex);
        state->Unavailable = true;
      }
      // The index, the channels and the rings stay, so lookups go on answering during the outage
      // with Unavailable set.
      return CacheEvent(*event);
    }
    std::shared_ptr<GuildState> state;
    std::vector<Snowflake> channels;
    {
      std::unique_lock lock(IndexMutex);
      auto it = Guilds.find(event->ID);
      if (it != Guilds.end()) {
        // The pointer is taken out before the entry is erased, which keeps the state alive for the
        // steps below.
        state = std::move(it->second);
        Guilds.erase(it);
        for (const auto& [id, channel] : state->Channels) {
          ChannelGuild.erase(id);
          channels.push_back(id);
        }
        for (const auto& [id, thread] : state->Threads) ChannelGuild.erase(id);
      }
    }
    if (state) Drop(*state);
    DropRings(channels);
    // Runs even when the guild was not cached, as KeepMessage stores messages without asking
    // whether their guild is known.
    DropGuildRings(event->ID);
    return CacheEvent(*event);
  }

  [[nodiscard]] Result<CacheEvent> OnChannelUpsert(const boost::json::value& data) {
    auto channel = ParseChannel(data);
    if (!channel) return std::unexpected(channel.error());
    // A channel without a guild ID is a direct message and is kept in the index itself, there
    // being no guild state to hold it.
    if (!channel->GuildID) {
      std::unique_lock lock(IndexMutex);
      PrivateChannels[channel->ID] = *channel;
      return CacheEvent(std::move(*channel));
    }
    std::shared_ptr<GuildState> state;
    {
      std::unique_lock lock(IndexMutex);
      auto it = Guilds.find(channel->GuildID);
      if (it != Guilds.end()) {
        state = it->second;
        // The index entry comes before the record. A GetChannel that falls between the two finds
        // the guild but no record and answers "not found", the same as before the event.
        ChannelGuild[channel->ID] = channel->GuildID;
      }
    }
    if (state) {
      std::unique_lock lock(state->Mutex);
      state->Channels.insert_or_assign(channel->ID, *channel);
    }
    return CacheEvent(std::move(*channel));
  }

  [[nodiscard]] Result<CacheEvent> OnChannelDelete(const boost::json::value& data) {
    auto channel = ParseChannel(data);
    if (!channel) return std::unexpected(channel.error());
    std::shared_ptr<GuildState> state;
    {
      std::unique_lock lock(IndexMutex);
      PrivateChannels.erase(channel->ID);
      // The owning guild is taken from the index and not from the payload, so the record is
      // removed where it was stored.
      auto owner = ChannelGuild.find(channel->ID);
      if (owner != ChannelGuild.end()) {
        auto it = Guilds.find(owner->second);
        if (it != Guilds.end()) state = it->second;
        ChannelGuild.erase(owner);
      }
    }
    if (state) {
      std::vector<Snowflake> below;
      {
        std::unique_lock lock(state->Mutex);
        state->Channels.erase(channel->ID);
        for (const auto& [id, thread] : state->Threads) {
          // Deleting a channel takes its threads with it; they are collected first because erasing
          // would disturb the walk.
          if (thread.ParentID == channel->ID) below.push_back(id);
        }
        for (auto id : below) state->Threads.erase(id);
      }
      // A second, separate lock of the index: the guild's Mutex was released above, since taking
      // IndexMutex while holding it would reverse the lock order.
      std::unique_lock lock(IndexMutex);
      for (auto id : below) ChannelGuild.erase(id);
    }
    // Also drops the rings of the threads below the channel, found by their recorded parent.
    DropRings({channel->ID});
    return CacheEvent(std::move(*channel));
  }

  // Whether a thread object says it is archived (thread_metadata.archived).
  static bool Archived(const boost::json::value& data) {
    const auto* object = data.if_object();
    const auto* metadata = object ? object->if_contains("thread_metadata") : nullptr;
    const auto* archived = metadata && metadata->is_object() ? metadata->get_object().if_contains("archived") : nullptr;
    return archived && archived->is_bool() && archived->get_bool();
  }

  // Keeps the thread's channel record, when its guild is cached.
  void StoreThread(const Channel& thread) {
    std::shared_ptr<GuildState> state;
    {
      std::unique_lock lock(IndexMutex);
      auto it = Guilds.find(thread.GuildID);
      // Nothing is indexed for an unknown guild, which keeps ChannelGuild free of entries that
      // lead nowhere.
      if (it == Guilds.end()) return;
      state = it->second;
      ChannelGuild[thread.ID] = thread.GuildID;
    }
    std::unique_lock lock(state->Mutex);
    state->Threads.insert_or_assign(thread.ID, thread);
  }

  // The counterpart of StoreThread: the index entry first, then the record, with the two locks
  // taken one after the other. The thread's ring and note are not touched; the handlers drop those
  // under MessagesMutex.
  void ForgetThread(Snowflake guild, Snowflake thread) {
    std::shared_ptr<GuildState> state;
    {
      std::unique_lock lock(IndexMutex);
      auto owner = ChannelGuild.find(thread);
      // Compares the guild as well, so that an event naming another guild cannot remove the entry.
      if (owner != ChannelGuild.end() && owner->second == guild) ChannelGuild.erase(owner);
      auto it = Guilds.find(guild);
      if (it == Guilds.end()) return;
      state = it->second;
    }
    std::unique_lock lock(state->Mutex);
    state->Threads.erase(thread);
  }

  // THREAD_CREATE / THREAD_UPDATE: the thread as a channel record, and its
  // parent for its ring. An archived thread takes no messages: its record
  // goes and its ring is freed (unarchiving comes as THREAD_UPDATE again).
  [[nodiscard]] Result<CacheEvent> OnThreadUpsert(const boost::json::value& data) {
    auto thread = ParseThreadIds(data.as_object());
    if (!thread) return std::unexpected(thread.error());
    auto record = ParseChannel(data);
    if (!record) return std::unexpected(record.error());
    const bool archived = Archived(data);
    // Without a guild ID there is nowhere to store the record, and NoteThreadLocked below ignores
    // the thread too; the event is still returned.
    if (thread->Guild) {
      record->GuildID = thread->Guild;
      if (archived) {
        ForgetThread(thread->Guild, thread->ID);
      } else {
        StoreThread(*record);
      }
    }
    // Taken after StoreThread or ForgetThread has released its locks.
    std::unique_lock lock(MessagesMutex);
    if (archived) {
      // Removes the note of the parent as well; an unarchived thread is noted afresh by its
      // THREAD_UPDATE.
      DropRingLocked(thread->ID);
    } else {
      NoteThreadLocked(*thread);
    }
    return CacheEvent(std::move(*record));
  }

  [[nodiscard]] Result<CacheEvent> OnThreadDelete(const boost::json::value& data) {
    auto thread = ParseThreadIds(data.as_object());
    if (!thread) return std::unexpected(thread.error());
    if (thread->Guild) ForgetThread(thread->Guild, thread->ID);
    std::unique_lock lock(MessagesMutex);
    DropRingLocked(thread->ID);
    return CacheEvent();
  }

  // The active threads of some parent channels (channel_ids), or of the whole
  // guild: a thread of those left out is no longer active, and neither are
  // its messages kept.
  [[nodiscard]] Result<CacheEvent> OnThreadListSync(const boost::json::value& data) {
    // The whole payload is read before the first change, so a malformed entry anywhere leaves
    // threads and rings as they were. Then the channel records are brought in line, and last the
    // rings.
    const auto& object = data.as_object();
    const auto* guild_value = object.if_contains("guild_id");
    if (!guild_value) return Fail(ErrorSource::Parse, "malformed THREAD_LIST_SYNC: field \"guild_id\": missing");
    auto guild = Snowflake::FromJson(*guild_value);
    if (!guild)
      return Fail(ErrorSource::Parse, "malformed THREAD_LIST_SYNC: field \"guild_id\": " + guild.error().text());
    std::vector<Snowflake> parents;
    const auto* parent_list = object.if_contains("channel_ids");
    // Absent or null means the whole guild, but an empty list does not: it names no parent, so no
    // thread is removed.
    const bool whole_guild = parent_list == nullptr || parent_list->is_null();
    if (!whole_guild) {
      if (!parent_list->is_array())
        return Fail(ErrorSource::Parse, "malformed THREAD_LIST_SYNC: field \"channel_ids\": not a list");
      for (const auto& id : parent_list->get_array()) {
        auto parent = Snowflake::FromJson(id);
        if (!parent)
          return Fail(ErrorSource::Parse,
                      "malformed THREAD_LIST_SYNC: field \"channel_ids\": " + parent.error().text());
        parents.push_back(*parent);
      }
    }
    std::vector<ThreadIds> active;
    std::vector<Channel> records;
    if (const auto* threads = object.if_contains("threads"); threads && threads->is_array()) {
      for (const auto& item : threads->get_array()) {
        if (!item.is_object())
          return Fail(ErrorSource::Parse, "malformed THREAD_LIST_SYNC: field \"threads\": not a list of objects");
        auto thread = ParseThreadIds(item.get_object());
        if (!thread) return Fail(ErrorSource::Parse, "malformed THREAD_LIST_SYNC: " + thread.error().text());
        // NoteThreadLocked ignores a thread without a guild, so a missing ID is filled in from the
        // event.
        if (!thread->Guild) thread->Guild = *guild;
        auto record = ParseChannel(item);
        if (!record) return Fail(ErrorSource::Parse, "malformed THREAD_LIST_SYNC: " + record.error().text());
        record->GuildID = *guild;
        // Left out of the active list, an archived thread is treated below like one that was not
        // sent at all.
        if (Archived(item)) continue;
        active.push_back(*thread);
        records.push_back(std::move(*record));
      }
    }
    // The records: threads of the synced parents that are not active any
    // more go, the active ones are kept.
    if (auto state = FindGuild(*guild)) {
      // Gathered under a shared lock and forgotten after its release, as ForgetThread locks the
      // index and then this guild itself. With channel_ids [10], cached threads 21 and 22 under 10
      // and 31 under 11, and only 21 sent, 22 goes; 31 stays because 11 was not synced.
      std::vector<Snowflake> inactive;
      {
        std::shared_lock lock(state->Mutex);
        for (const auto& [id, thread] : state->Threads) {
          const bool synced_parent =
              whole_guild || std::find(parents.begin(), parents.end(), thread.ParentID) != parents.end();
          const bool still = std::any_of(records.begin(), records.end(), [&](const Channel& c) { return c.ID == id; });
          if (synced_parent && !still) inactive.push_back(id);
        }
      }
      for (auto id : inactive) ForgetThread(*guild, id);
    }
    // Returns early for each record when the guild is not cached; the rings below are handled all
    // the same.
    for (const auto& record : records) StoreThread(record);
    const auto is_active = [&](Snowflake id) {
      return std::any_of(active.begin(), active.end(), [&](const ThreadIds& t) { return t.ID == id; });
    };
    const auto synced = [&](Snowflake parent) {
      return whole_guild || std::find(parents.begin(), parents.end(), parent) != parents.end();
    };
    IdMap<bool> channels;  // the guild's channels, read before MessagesMutex is taken
    if (whole_guild) {
      // By now the index holds the guild's channels and its active threads, the inactive ones
      // having been forgotten above.
      std::shared_lock index(IndexMutex);
      for (const auto& [id, owner] : ChannelGuild) {
        if (owner == *guild) channels[id] = true;
      }
    }
    std::unique_lock lock(MessagesMutex);
    std::vector<Snowflake> gone;
    for (const auto& [id, owner] : Threads) {
      // An ID can be collected here and again from the rings below; dropping it twice does no
      // harm.
      if (owner.Guild == *guild && synced(owner.Parent) && !is_active(id)) gone.push_back(id);
    }
    if (whole_guild) {
      // A ring of the guild that is neither a channel of it nor an active
      // thread belonged to a thread that is gone.
      for (const auto& [id, owner] : RingOwners) {
        if (owner.Guild == *guild && !channels.contains(id) && !is_active(id)) gone.push_back(id);
      }
    }
    for (auto id : gone) DropRingLocked(id);
    // Comes after the drops and refreshes the parents, also for rings that started before their
    // thread was named.
    for (const auto& thread : active) NoteThreadLocked(thread);
    return CacheEvent();
  }

  // The IDs of a thread object that the rings need; 0 where the object gave none.
  struct ThreadIds {
    Snowflake ID;
    Snowflake Guild;
    Snowflake Parent;
  };

  [[nodiscard]] static Result<ThreadIds> ParseThreadIds(const boost::json::object& object) {
    ThreadIds out;
    // One pass for the three fields, each with the place it is written to. Only "id" is required;
    // null counts as absent, but an ID that is present and unreadable fails the thread even if
    // optional.
    for (auto [key, field, required] : {std::tuple{"id", &out.ID, true}, std::tuple{"guild_id", &out.Guild, false},
                                        std::tuple{"parent_id", &out.Parent, false}}) {
      const auto* value = object.if_contains(key);
      if (value == nullptr || value->is_null()) {
        if (required) return Fail(ErrorSource::Parse, std::string("malformed thread: field \"") + key + "\": missing");
        continue;
      }
      auto id = Snowflake::FromJson(*value);
      if (!id)
        return Fail(ErrorSource::Parse, std::string("malformed thread: field \"") + key + "\": " + id.error().text());
      *field = *id;
    }
    return out;
  }

  // MessagesMutex held exclusively.
  void NoteThreadLocked(const ThreadIds& thread) {
    // A note without a guild could not be found again by DropGuildRings when the guild is deleted.
    if (!thread.Guild) return;
    Threads[thread.ID] = RingOwner{thread.Guild, thread.Parent};
    // A ring that began before the thread was named has no parent yet; this supplies it.
    if (auto ring = RingOwners.find(thread.ID); ring != RingOwners.end()) ring->second = Threads[thread.ID];
  }

  [[nodiscard]] Result<CacheEvent> OnRoleUpsert(const boost::json::value& data) {
    auto event = ParseGuildRole(data);
    if (!event) return std::unexpected(event.error());
    if (auto state = FindGuild(event->GuildID)) {
      std::unique_lock lock(state->Mutex);
      // An existing role is overwritten in its place and a new one goes to the end, so the order
      // of the list is kept.
      auto it = std::find_if(state->Roles.begin(), state->Roles.end(),
                             [&](const Role& role) { return role.ID == event->Role.ID; });
      if (it == state->Roles.end()) {
        state->Roles.push_back(event->Role);
      } else {
        *it = event->Role;
      }
    }
    return CacheEvent(std::move(*event));
  }

  [[nodiscard]] Result<CacheEvent> OnRoleDelete(const boost::json::value& data) {
    auto event = ParseGuildRoleDelete(data);
    if (!event) return std::unexpected(event.error());
    if (auto state = FindGuild(event->GuildID)) {
      std::unique_lock lock(state->Mutex);
      std::erase_if(state->Roles, [&](const Role& role) { return role.ID == event->RoleID; });
      // Discord takes a deleted role from its members without telling each.
      for (auto& [user, member] : state->Members) {
        // The list is rebuilt only for members who hold the role; the others are just looked at.
        if (member.Roles.Contains(event->RoleID)) member.Roles = member.Roles.Without(event->RoleID);
      }
    }
    return CacheEvent(*event);
  }

  [[nodiscard]] Result<CacheEvent> OnMemberUpsert(std::string_view event, const boost::json::value& data, bool joined) {
    auto member = ParseMember(data);
    if (!member) return std::unexpected(member.error());
    if (!member->User) return Fail(ErrorSource::Parse, "malformed " + std::string(event) + ": field \"user\": missing");
    if (!member->GuildID)
      return Fail(ErrorSource::Parse, "malformed " + std::string(event) + ": field \"guild_id\": missing");
    if (auto state = FindGuild(member->GuildID)) {
      std::unique_lock lock(state->Mutex);
      UpsertMember(*state, *member->User, *member);
      // Only GUILD_MEMBER_ADD raises the count. An update may well create a member record, but for
      // someone Discord had already counted.
      if (joined) ++state->MemberCount;
    }
    return CacheEvent(std::move(*member));
  }

  [[nodiscard]] Result<CacheEvent> OnMemberRemove(const boost::json::value& data) {
    auto event = ParseGuildMemberRemove(data);
    if (!event) return std::unexpected(event.error());
    if (auto state = FindGuild(event->GuildID)) {
      std::unique_lock lock(state->Mutex);
      RemoveMember(*state, event->User.ID);
      // Lowered whether or not the member was cached, as the count covers members without a
      // record; it stops at 0.
      if (state->MemberCount > 0) --state->MemberCount;
    }
    return CacheEvent(std::move(*event));
  }

  [[nodiscard]] Result<CacheEvent> OnMembersChunk(const boost::json::value& data) {
    auto chunk = ParseGuildMembersChunk(data);
    if (!chunk) return std::unexpected(chunk.error());
    if (auto state = FindGuild(chunk->GuildID)) {
      std::unique_lock lock(state->Mutex);
      // Room for the whole chunk at once, so the table is not grown again and again while the
      // guild is locked. Members already cached make this an overestimate.
      state->Members.reserve(state->Members.size() + chunk->Members.size());
      for (const auto& member : chunk->Members) {
        // The guild's member count stays as it is: a chunk lists people who are in it already.
        if (member.User) UpsertMember(*state, *member.User, member);
      }
    }
    return CacheEvent(std::move(*chunk));
  }

  [[nodiscard]] Result<CacheEvent> OnMessageCreate(const boost::json::value& data) {
    auto message = ParseMessage(data);
    if (!message) return std::unexpected(message.error());
    // Has to come before the move in the next statement, which empties the message.
    TakeMessage(*message);
    return Result<CacheEvent>(std::in_place, std::in_place_type<Message>, std::move(*message));
  }

  // Shared by OnMessageCreate and ApplyMessageCreate. A webhook's message is kept in the ring, but
  // its author is not taken for a member.
  void TakeMessage(const Message& message) {
    // The author's member data keeps the member current, even in a guild
    // whose members were never chunked.
    if (message.GuildID && message.Member && message.Author.ID && !message.WebhookID) {
      if (auto state = FindGuild(message.GuildID)) {
        std::unique_lock lock(state->Mutex);
        // The author is passed separately as the user. The guild's lock ends with this block,
        // before KeepMessage takes MessagesMutex.
        UpsertMember(*state, message.Author, *message.Member);
      }
    }
    if (Options.MessagesPerChannel > 0) KeepMessage(message);  // copied before locking
  }

  [[nodiscard]] Result<CacheEvent> OnMessageUpdate(const boost::json::value& data) {
    auto update = ParseMessageUpdate(data);
    if (!update) return std::unexpected(update.error());
    std::unique_lock lock(MessagesMutex);
    auto ring = Messages.find(update->Message.ChannelID);
    if (ring != Messages.end()) {
      if (auto* cached = ring->second.Find(update->Message.ID)) {
        // The cached message is merged with the raw JSON, which shows the fields the update really
        // carries, and is replaced only once the merge has succeeded.
        auto merged = MergedMessage(*cached, data);
        if (!merged) return std::unexpected(merged.error());
        // The new version goes into the ring and the old one into the event in a single step, so
        // the receiver can compare the two. Earlier stays unset when the message was not cached.
        update->Earlier = std::exchange(*cached, std::move(*merged));
      }
    }
    return CacheEvent(std::move(*update));
  }

  [[nodiscard]] Result<CacheEvent> OnMessageDelete(const boost::json::value& data) {
    auto event = ParseMessageDelete(data);
    if (!event) return std::unexpected(event.error());
    std::unique_lock lock(MessagesMutex);
    auto ring = Messages.find(event->ChannelID);
    // Earlier carries the removed message if the ring still held it.
    if (ring != Messages.end()) event->Earlier = ring->second.Remove(event->ID);
    return CacheEvent(std::move(*event));
  }

  [[nodiscard]] Result<CacheEvent> OnMessageDeleteBulk(const boost::json::value& data) {
    auto event = ParseMessageDeleteBulk(data);
    if (!event) return std::unexpected(event.error());
    std::unique_lock lock(MessagesMutex);
    auto ring = Messages.find(event->ChannelID);
    if (ring != Messages.end()) {
      for (auto id : event->IDs) {
        // Only messages that were cached are added, so Earlier may be shorter than IDs and its
        // positions do not match theirs.
        if (auto earlier = ring->second.Remove(id)) event->Earlier.push_back(std::move(*earlier));
      }
    }
    return CacheEvent(std::move(*event));
  }

  // The event's handler; any other event is not cached.
  [[nodiscard]] Result<CacheEvent> Dispatch(std::string_view event, const boost::json::value& data) {
    // The handlers rely on this check: several call as_object(), which throws on any other kind of
    // value.
    if (!data.is_object()) return Fail(ErrorSource::Parse, "payload is not an object");
    if (event == "MESSAGE_CREATE") return OnMessageCreate(data);
    if (event == "MESSAGE_UPDATE") return OnMessageUpdate(data);
    if (event == "MESSAGE_DELETE") return OnMessageDelete(data);
    if (event == "MESSAGE_DELETE_BULK") return OnMessageDeleteBulk(data);
    if (event == "GUILD_MEMBER_ADD") return OnMemberUpsert(event, data, true);
    if (event == "GUILD_MEMBER_UPDATE") return OnMemberUpsert(event, data, false);
    if (event == "GUILD_MEMBER_REMOVE") return OnMemberRemove(data);
    if (event == "GUILD_MEMBERS_CHUNK") return OnMembersChunk(data);
    if (event == "GUILD_ROLE_CREATE" || event == "GUILD_ROLE_UPDATE") return OnRoleUpsert(data);
    if (event == "GUILD_ROLE_DELETE") return OnRoleDelete(data);
    if (event == "CHANNEL_CREATE" || event == "CHANNEL_UPDATE") return OnChannelUpsert(data);
    if (event == "CHANNEL_DELETE") return OnChannelDelete(data);
    if (event == "THREAD_CREATE" || event == "THREAD_UPDATE") return OnThreadUpsert(data);
    if (event == "THREAD_DELETE") return OnThreadDelete(data);
    if (event == "THREAD_LIST_SYNC") return OnThreadListSync(data);
    if (event == "GUILD_CREATE") return OnGuildCreate(data);
    if (event == "GUILD_UPDATE") return OnGuildUpdate(data);
    if (event == "GUILD_DELETE") return OnGuildDelete(data);
    if (event == "READY") return OnReady(data);
    // An event without a handler is no error; it yields an empty CacheEvent and changes nothing.
    return CacheEvent();
  }
};

StateCache::StateCache(StateCacheOptions options) : impl_(std::make_unique<Impl>()) { impl_->Options = options; }

StateCache::~StateCache() = default;

// A failure of any handler leaves here as a Parse error with the event's name in front; the cache
// stays usable for the next event.
Result<CacheEvent> StateCache::Apply(std::string_view event, const boost::json::value& data) {
  // Built in place from the handler's answer: a Message is not moved again.
  Result<CacheEvent> result = impl_->Dispatch(event, data);
  if (!result) return Fail(ErrorSource::Parse, EventError(event, result.error()));
  return result;
}

// For a caller that has parsed the message itself; the effect on the cache is that of a
// MESSAGE_CREATE through Apply.
void StateCache::ApplyMessageCreate(const Message& message) { impl_->TakeMessage(message); }

// Reads the guild from its text through a StreamedGuild, without building the JSON of all members.
// On a read error the sink's destructor undoes the partial build, and the guild cached earlier
// stays in place.
Result<GuildCreated> StateCache::ApplyGuildCreate(PaddedView data, JsonChecked checked) {
  Impl::StreamedGuild sink(*impl_);
  auto shape = ReadGuildCreate(data, sink, checked);
  if (!shape) return Fail(ErrorSource::Parse, EventError("GUILD_CREATE", shape.error()));
  GuildCreated created;
  // Stays false when the reader reports no ListedMembers. When true, the guild has more members
  // than the text listed.
  created.MembersMissing = shape->ListedMembers && sink.MoreThan(*shape->ListedMembers);
  created.Guild = sink.Commit();
  return created;
}

// A copy of the guild's own fields, roles and channels. Members and active threads are not part of
// it.
Result<Guild> StateCache::GetGuild(Snowflake id) const {
  auto state = impl_->FindGuild(id);
  if (!state) return Fail(std::string(kGuildNotFound));
  std::shared_lock lock(state->Mutex);
  // Drop may have emptied the state between FindGuild and this lock.
  if (state->Removed) return Fail(std::string(kGuildNotFound));
  Guild guild;
  guild.ID = state->ID;
  guild.Name = state->Name;
  guild.Icon = state->Icon;
  guild.OwnerID = state->OwnerID;
  guild.MemberCount = state->MemberCount;
  guild.Unavailable = state->Unavailable;
  guild.Roles = state->Roles;
  guild.Channels.reserve(state->Channels.size());
  for (const auto& [channel_id, channel] : state->Channels) guild.Channels.push_back(channel);
  // The sort works on the copy alone, so writers need not wait for it.
  lock.unlock();
  // The map has no useful order. Equal positions are settled by the lower ID, which makes the
  // result the same on each call.
  std::sort(guild.Channels.begin(), guild.Channels.end(), [](const Channel& a, const Channel& b) {
    return a.Position != b.Position ? a.Position < b.Position : a.ID < b.ID;
  });
  return guild;
}

Result<Channel> StateCache::GetChannel(Snowflake id) const {
  std::shared_ptr<GuildState> state;
  {
    std::shared_lock lock(impl_->IndexMutex);
    // Direct messages are complete in the index and are answered without a guild lock.
    if (auto dm = impl_->PrivateChannels.find(id); dm != impl_->PrivateChannels.end()) return dm->second;
    auto owner = impl_->ChannelGuild.find(id);
    if (owner == impl_->ChannelGuild.end()) return Fail(std::string(kChannelNotFound));
    auto it = impl_->Guilds.find(owner->second);
    if (it == impl_->Guilds.end()) return Fail(std::string(kChannelNotFound));
    state = it->second;
  }
  // The index is free again here, so the channel may have been deleted meanwhile; both searches
  // then miss and the answer is "not found".
  std::shared_lock lock(state->Mutex);
  if (auto it = state->Channels.find(id); it != state->Channels.end()) return it->second;
  if (auto it = state->Threads.find(id); it != state->Threads.end()) return it->second;
  return Fail(std::string(kChannelNotFound));
}

Result<Role> StateCache::GetRole(Snowflake guild, Snowflake role) const {
  auto state = impl_->FindGuild(guild);
  if (!state) return Fail(std::string(kGuildNotFound));
  std::shared_lock lock(state->Mutex);
  for (const auto& each : state->Roles) {
    if (each.ID == role) return each;
  }
  return Fail(std::string(kRoleNotFound));
}

Result<std::vector<Role>> StateCache::GetRoles(Snowflake guild) const {
  auto state = impl_->FindGuild(guild);
  if (!state) return Fail(std::string(kGuildNotFound));
  std::shared_lock lock(state->Mutex);
  if (state->Removed) return Fail(std::string(kGuildNotFound));
  return state->Roles;
}

Result<Member> StateCache::GetMember(Snowflake guild, Snowflake user) const {
  auto state = impl_->FindGuild(guild);
  if (!state) return Fail(std::string(kGuildNotFound));
  std::shared_lock lock(state->Mutex);
  auto it = state->Members.find(user);
  if (it == state->Members.end()) return Fail(std::string(kMemberNotFound));
  // Takes UsersMutex inside the guild's lock, as the lock order allows. Holding the guild keeps
  // the member record, and with it the user's count, in place during the lookup.
  auto found = impl_->FindUser(user);
  if (!found) return Fail(std::string(kMemberNotFound));
  Member member;
  member.GuildID = guild;
  member.User = std::move(*found);
  member.Nick = it->second.Nick.Str();
  auto roles = it->second.Roles.Span();
  member.Roles.assign(roles.begin(), roles.end());
  // Left empty when no join time is known, so the marker value does not reach the caller as a
  // date.
  if (it->second.JoinedAt != kNoTime) member.JoinedAt = Timestamp(std::chrono::seconds(it->second.JoinedAt));
  return member;
}

Result<User> StateCache::GetUser(Snowflake user) const {
  {
    std::shared_lock lock(impl_->IndexMutex);
    // Looked at first because the account itself may have no member record in any cached guild,
    // and then Users does not know it.
    if (impl_->ReadyUser && impl_->ReadyUser->ID == user) return *impl_->ReadyUser;
  }
  auto found = impl_->FindUser(user);
  if (!found) return Fail(std::string(kUserNotFound));
  return std::move(*found);
}

Result<User> StateCache::GetReadyUser() const {
  std::shared_lock lock(impl_->IndexMutex);
  if (!impl_->ReadyUser) return Fail(ErrorSource::Parse, std::string(kNoReadyUser));
  return *impl_->ReadyUser;
}

// The member's colour in the guild that owns the channel or active thread; 0 for a direct message
// or an unknown channel. The index lock is released before MemberColour takes it again, so one
// thread does not hold it twice.
std::uint32_t StateCache::DisplayColour(Snowflake user, Snowflake channel) const {
  Snowflake guild;
  {
    std::shared_lock lock(impl_->IndexMutex);
    auto owner = impl_->ChannelGuild.find(channel);
    if (owner == impl_->ChannelGuild.end()) return 0;
    guild = owner->second;
  }
  return MemberColour(guild, user);
}

// The colour of the member's highest coloured role, or 0 when the guild or member is unknown or no
// role has a colour.
std::uint32_t StateCache::MemberColour(Snowflake guild, Snowflake user) const {
  std::shared_ptr<GuildState> state;
  {
    std::shared_lock lock(impl_->IndexMutex);
    auto it = impl_->Guilds.find(guild);
    if (it == impl_->Guilds.end()) return 0;
    state = it->second;
  }
  std::shared_lock lock(state->Mutex);
  auto member = state->Members.find(user);
  if (member == state->Members.end()) return 0;
  const Role* best = nullptr;
  for (const auto& role : state->Roles) {
    if (role.Color == 0 || !member->second.Roles.Contains(role.ID)) continue;
    // Roles without a colour were passed over above. Holding roles at positions 5 (colour 0), 3
    // (red) and 1 (blue) gives red. At equal positions the lower ID wins, whatever the order of
    // the list.
    if (!best || role.Position > best->Position || (role.Position == best->Position && role.ID < best->ID)) {
      best = &role;
    }
  }
  return best ? best->Color : 0;
}

// The answer is a copy, since the ring may replace or remove the message as soon as the lock is
// gone.
Result<Message> StateCache::GetMessage(Snowflake channel, Snowflake message) const {
  std::shared_lock lock(impl_->MessagesMutex);
  auto ring = impl_->Messages.find(channel);
  if (ring == impl_->Messages.end()) return Fail(std::string(kMessageNotFound));
  const auto* found = ring->second.Find(message);
  if (!found) return Fail(std::string(kMessageNotFound));
  return *found;
}

// A channel without a ring gives an empty list and not an error, unlike GetMessage.
std::vector<Message> StateCache::GetMessages(Snowflake channel) const {
  std::shared_lock lock(impl_->MessagesMutex);
  auto ring = impl_->Messages.find(channel);
  if (ring == impl_->Messages.end()) return {};
  return ring->second.All();
}

std::vector<Snowflake> StateCache::GuildIDs() const {
  std::vector<Snowflake> ids;
  std::shared_lock lock(impl_->IndexMutex);
  for (const auto& [id, state] : impl_->Guilds) {
    // Locked inside the index lock, index first and guild second, as the lock order demands.
    std::shared_lock guild_lock(state->Mutex);
    if (!state->Removed) ids.push_back(id);
  }
  lock.unlock();
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The three parts are counted under separate locks, so the figures may belong to slightly
// different moments when events arrive in between.
StateCacheStats StateCache::Stats() const {
  StateCacheStats stats;
  {
    std::shared_lock lock(impl_->IndexMutex);
    stats.Guilds = impl_->Guilds.size();
    // Includes active threads, which share ChannelGuild with the channels, and direct messages.
    stats.Channels = impl_->ChannelGuild.size() + impl_->PrivateChannels.size();
    for (const auto& [id, state] : impl_->Guilds) {
      std::shared_lock guild_lock(state->Mutex);
      // Counts member records: a user in three guilds adds 3 here but only 1 to Users below.
      stats.Members += state->Members.size();
    }
  }
  {
    std::shared_lock lock(impl_->UsersMutex);
    stats.Users = impl_->Users.size();
  }
  {
    std::shared_lock lock(impl_->MessagesMutex);
    for (const auto& [id, ring] : impl_->Messages) stats.Messages += ring.Size();
    stats.MessageRings = impl_->Messages.size();
  }
  return stats;
}

}  // namespace halcy::discord
