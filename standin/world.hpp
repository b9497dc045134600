#pragma once
// The Discord stand-in's world: users, guilds, channels (with permission
// overwrites), roles, members, messages, bans and audit-log entries, held in
// memory and safe for many threads.
//
// Two sides use it. Tests build the world and act as Discord's users would
// (post, edit and delete messages, join and leave, moderators' audit-log
// entries). The REST server serves the bot's requests through Serve, which
// answers as Discord does: the JSON shapes of the documentation, its status
// and error codes, the bot's permissions computed from its roles, ADMINISTRATOR
// and channel overwrites.
//
// Every gateway event the bot would receive is handed to `dispatch` (type and
// data, the shapes of the gateway documentation). Events go out after the
// world's state has changed, one change's events at a time and in order; the
// hook may read the world (BotUser, GuildCreatePayloads, ...) but runs while
// other changes wait, so it should hand events on rather than block.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "support/error.hpp"

namespace halcy::standin {

// Discord's permission bits.
namespace permission {
inline constexpr std::uint64_t kCreateInstantInvite = 1ull << 0;
inline constexpr std::uint64_t kKickMembers = 1ull << 1;
inline constexpr std::uint64_t kBanMembers = 1ull << 2;
inline constexpr std::uint64_t kAdministrator = 1ull << 3;
inline constexpr std::uint64_t kManageChannels = 1ull << 4;
inline constexpr std::uint64_t kManageGuild = 1ull << 5;
inline constexpr std::uint64_t kAddReactions = 1ull << 6;
inline constexpr std::uint64_t kViewAuditLog = 1ull << 7;
inline constexpr std::uint64_t kViewChannel = 1ull << 10;
inline constexpr std::uint64_t kSendMessages = 1ull << 11;
inline constexpr std::uint64_t kManageMessages = 1ull << 13;
inline constexpr std::uint64_t kEmbedLinks = 1ull << 14;
inline constexpr std::uint64_t kAttachFiles = 1ull << 15;
inline constexpr std::uint64_t kReadMessageHistory = 1ull << 16;
inline constexpr std::uint64_t kMentionEveryone = 1ull << 17;
inline constexpr std::uint64_t kUseExternalEmojis = 1ull << 18;
inline constexpr std::uint64_t kChangeNickname = 1ull << 26;
inline constexpr std::uint64_t kManageNicknames = 1ull << 27;
inline constexpr std::uint64_t kManageRoles = 1ull << 28;
inline constexpr std::uint64_t kManageThreads = 1ull << 34;
inline constexpr std::uint64_t kCreatePublicThreads = 1ull << 35;
inline constexpr std::uint64_t kCreatePrivateThreads = 1ull << 36;
inline constexpr std::uint64_t kSendMessagesInThreads = 1ull << 38;
inline constexpr std::uint64_t kAll = (1ull << 51) - 1;
// Pinning without Manage Messages, newer than the rest (not in kAll).
inline constexpr std::uint64_t kPinMessages = 1ull << 51;
// What a new guild's @everyone role may do.
inline constexpr std::uint64_t kDefaultEveryone = kCreateInstantInvite | kAddReactions | kViewChannel | kSendMessages |
                                                  kEmbedLinks | kAttachFiles | kReadMessageHistory | kMentionEveryone |
                                                  kUseExternalEmojis | kChangeNickname | kCreatePublicThreads |
                                                  kCreatePrivateThreads | kSendMessagesInThreads;
}  // namespace permission

using TimePoint = std::chrono::system_clock::time_point;

struct UserSpec {
  std::string id{};
  std::string username{};
  std::string discriminator = "0";
  std::string global_name{};  // empty: null
  std::string avatar{};       // hash; empty: null
  bool bot = false;
};

// What Get Gateway Bot answers besides the address.
struct GatewayBotSpec {
  int shards = 1;  // the recommended shard count
  int total = 1000;
  int remaining = 1000;
  std::int64_t reset_after_ms = 86'400'000;
  int max_concurrency = 1;
};

struct GuildSpec {
  std::string id{};
  std::string name{};
  std::string owner_id{};
  std::string icon{};  // hash; empty: null
  std::uint64_t everyone_permissions = permission::kDefaultEveryone;
};

struct RoleSpec {
  std::string id{};
  std::string name{};
  std::uint32_t color = 0;
  int position = 1;
  std::uint64_t permissions = 0;
  bool hoist = false;
  bool managed = false;
  bool mentionable = false;
};

struct OverwriteSpec {
  std::string id{};  // role or user
  int type = 0;      // 0 role, 1 member
  std::uint64_t allow = 0;
  std::uint64_t deny = 0;
};

struct ChannelSpec {
  std::string id{};
  std::string name{};
  int type = 0;  // 0 text, 2 voice, 4 category, 5 announcement
  int position = 0;
  std::string topic{};      // empty: null
  std::string parent_id{};  // empty: null
  std::vector<OverwriteSpec> overwrites{};
};

// A thread a member starts (Discord's Start Thread without Message), or a
// post in a forum channel, which starts with its first message.
struct ThreadSpec {
  std::string name{};
  int type = 11;                     // 11 public, 12 private; in an announcement channel 10
  int auto_archive_duration = 1440;  // minutes: 60, 1440, 4320 or 10080
  std::string message{};             // a forum post's first message (required there)
};

struct MemberSpec {
  std::string user_id{};
  std::vector<std::string> roles{};
  std::string nick{};                    // empty: null
  std::optional<TimePoint> joined_at{};  // none: now
};

struct AuditLogEntrySpec {
  int action_type = 0;      // e.g. 20 MEMBER_KICK, 72 MESSAGE_DELETE
  std::string user_id{};    // who acted
  std::string target_id{};  // what was acted on
  std::string reason{};     // empty: none
  boost::json::object options{};
  boost::json::array changes{};
  // When the entry was made, which its ID tells (none: now).
  std::optional<TimePoint> at{};
};

// One request of the bot, as the REST server has taken it apart.
struct ApiCall {
  std::string method{};                         // "GET", "POST", ...
  std::string route{};                          // template, e.g. "/channels/{channel_id}"
  std::map<std::string, std::string> params{};  // decoded path parameters
  std::map<std::string, std::string> query{};   // decoded query parameters
  std::optional<boost::json::value> body{};     // the JSON body, when one came
  std::string audit_log_reason{};               // decoded X-Audit-Log-Reason
};

// Discord's answer: status and JSON body (null: no body, as with 204).
struct ApiReply {
  int status = 200;
  boost::json::value body;
};

// Discord's error answers.
ApiReply ErrorReply(int status, int code, std::string_view message);
ApiReply FormErrorReply(boost::json::object errors);  // 400, 50035 "Invalid Form Body"
boost::json::object FieldErrors(std::string_view code, std::string_view message);

using DispatchFn = std::function<void(std::string type, boost::json::object data)>;

class World {
 public:
  World(std::string token, UserSpec bot);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The gateway's hook. Assign it (or call SetDispatch) before the world is
  // used from several threads; unset, events are dropped.
  DispatchFn dispatch;
  void SetDispatch(DispatchFn fn);

  // --- building the world (no events) ---
  [[nodiscard]] Status AddUser(UserSpec user);
  [[nodiscard]] Status AddGuild(GuildSpec guild);  // with its @everyone role (ID = guild ID)
  [[nodiscard]] Status AddRole(const std::string& guild_id, RoleSpec role);
  // Adds permissions to a role, as an admin's change in the server settings
  // would (without the GUILD_ROLE_UPDATE event).
  [[nodiscard]] Status AddRolePermissions(const std::string& guild_id, const std::string& role_id,
                                          std::uint64_t permissions);
  [[nodiscard]] Status AddChannel(const std::string& guild_id, ChannelSpec channel);
  [[nodiscard]] Status AddMember(const std::string& guild_id, MemberSpec member);
  [[nodiscard]] Status SetGatewayUrl(std::string url);
  // Each channel keeps at most this many messages, forgetting its oldest
  // (0, the default: every message, as Discord keeps them). A long sandbox
  // session sets one so that its memory stays bounded.
  void SetMessageLimit(std::size_t per_channel);
  void SetGatewayBot(GatewayBotSpec spec);

  // --- what Discord's users do (each sends the events the bot would get) ---
  // A member's message: MESSAGE_CREATE with guild_id and member. Returns its
  // ID. Refused as Discord refuses it: over 2,000 characters, or not UTF-8.
  [[nodiscard]] Result<std::string> PostMessage(const std::string& channel_id, const std::string& author_id,
                                                std::string content, boost::json::array embeds = {});
  // The author edits it: MESSAGE_UPDATE.
  [[nodiscard]] Status EditMessage(const std::string& channel_id, const std::string& message_id, std::string content);
  // Discord adds a link preview or an embed: a MESSAGE_UPDATE that carries
  // the embeds but no content.
  [[nodiscard]] Status AddMessageEmbeds(const std::string& channel_id, const std::string& message_id,
                                        boost::json::array embeds);
  // Deleted by its author (deleter empty or the author) or by a moderator,
  // which leaves a MESSAGE_DELETE (72) audit-log entry: MESSAGE_DELETE. As on
  // Discord, a moderator's further deletions of the same author's messages in
  // the same channel soon after are counted in that entry (options.count
  // grows; the entry keeps its ID) rather than written as new ones.
  [[nodiscard]] Status DeleteMessage(const std::string& channel_id, const std::string& message_id,
                                     const std::string& deleter_id = {});
  // --- threads (world_threads.cpp) ---
  // A member starts a thread in a text or announcement channel, or a post in
  // a forum channel (whose first message shares the post's ID). The bot gets
  // THREAD_CREATE (newly_created) where it can see the thread, and for a post
  // the first message's MESSAGE_CREATE. Returns the thread's ID. Messages in
  // a thread are posted, edited and deleted as in any channel, under its ID.
  [[nodiscard]] Result<std::string> StartThread(const std::string& channel_id, const std::string& member_id,
                                                ThreadSpec spec);
  // Archives or unarchives it (as its auto-archive or a moderator does):
  // THREAD_UPDATE. An archived thread takes no edits or reactions; a message
  // posted in it unarchives it first, unless it is locked.
  [[nodiscard]] Status SetThreadArchived(const std::string& thread_id, bool archived, bool locked = false);
  // A moderator deletes it: THREAD_DELETE; its messages go with it.
  [[nodiscard]] Status DeleteThread(const std::string& thread_id);
  // An administrator replaces a channel's permission overwrites:
  // CHANNEL_UPDATE where the bot sees the channel (before or after). A bot
  // that comes to see the channel gets THREAD_LIST_SYNC with its active
  // threads, which it could not see before.
  [[nodiscard]] Status SetChannelOverwrites(const std::string& channel_id, std::vector<OverwriteSpec> overwrites);
  // The thread as Get Channel answers it; none when there is no such thread.
  std::optional<boost::json::object> ThreadObject(const std::string& thread_id) const;

  [[nodiscard]] Status MemberJoin(const std::string& guild_id, MemberSpec member);            // GUILD_MEMBER_ADD
  [[nodiscard]] Status MemberLeave(const std::string& guild_id, const std::string& user_id);  // ..._REMOVE
  // A moderator kicks through Discord: a MEMBER_KICK entry, then GUILD_MEMBER_REMOVE.
  [[nodiscard]] Status KickMember(const std::string& guild_id, const std::string& user_id,
                                  const std::string& moderator_id, const std::string& reason);
  // A moderator bans through Discord: the ban with that reason, a
  // MEMBER_BAN_ADD entry, GUILD_BAN_ADD, and GUILD_MEMBER_REMOVE for a member.
  [[nodiscard]] Status BanMember(const std::string& guild_id, const std::string& user_id,
                                 const std::string& moderator_id, const std::string& reason);
  // The entry, placed by its time among the others.
  [[nodiscard]] Result<std::string> AppendAuditLogEntry(const std::string& guild_id, AuditLogEntrySpec entry);

  // --- reading the world back (Discord's JSON shapes) ---
  std::optional<boost::json::object> MessageObject(const std::string& channel_id, const std::string& message_id) const;
  std::vector<boost::json::object> ChannelMessages(const std::string& channel_id) const;
  // The allowed_mentions the bot last sent with the message (created or
  // edited); none when it sent none, or there is no such message.
  std::optional<boost::json::object> AllowedMentions(const std::string& channel_id,
                                                     const std::string& message_id) const;
  // Who the message pings, by Discord's rules: the mentions in its text, as
  // far as its allowed_mentions (or, without them, the author's rights) let
  // them ping.
  struct Pings {
    bool everyone = false;  // @everyone or @here
    std::vector<std::string> users;
    std::vector<std::string> roles;
  };
  std::optional<Pings> PingsOf(const std::string& channel_id, const std::string& message_id) const;
  std::optional<boost::json::object> MemberObject(const std::string& guild_id, const std::string& user_id) const;
  std::vector<boost::json::object> BanObjects(const std::string& guild_id) const;
  std::vector<boost::json::object> AuditLogEntries(const std::string& guild_id) const;  // newest first
  // A user as Discord's /users/@me gives it; none when there is no such user.
  std::optional<boost::json::object> UserObject(const std::string& user_id) const;
  // The users who are people (not bots), by ID: (ID, user name).
  std::vector<std::pair<std::string, std::string>> People() const;
  // The guilds the user is a member of, as /users/@me/guilds gives them
  // (id, name, icon, owner, permissions).
  std::vector<boost::json::object> GuildsOf(const std::string& user_id) const;
  // A user's permissions in a guild, or in one of its channels.
  std::uint64_t Permissions(const std::string& guild_id, const std::string& user_id,
                            const std::string& channel_id = {}) const;

  // --- for the gateway ---
  boost::json::object BotUser() const;
  std::string BotUserId() const;
  std::vector<boost::json::object> GuildCreatePayloads() const;
  bool TokenValid(std::string_view token) const;
  std::string GatewayUrl() const;

  // --- for the REST server: one request of the bot, already authorised ---
  ApiReply Serve(const ApiCall& call);

  // --- slash commands (world_slash.cpp) ---
  // A user runs one of the bot's application commands, as Discord's client
  // does: the command must be registered (in the guild or globally) and
  // offered where it is used, the member must hold its
  // default_member_permissions, and the options must fit their types (a
  // user, channel or role may be given by ID or by name). Then
  // INTERACTION_CREATE goes out with the interaction's token. With
  // as_client false, those client-side checks are skipped (a stale client),
  // and an option the command does not declare goes out as a string.
  struct SlashCall {
    std::string guild_id{};    // empty: in the user's DM with the bot
    std::string channel_id{};  // a guild channel; empty in a DM
    std::string user_id{};
    std::string command{};
    std::vector<std::pair<std::string, std::string>> options{};  // name, value
    bool as_client = true;
  };
  // The interaction's ID, or the refusal Discord's client shows.
  [[nodiscard]] Result<std::string> UseSlashCommand(const SlashCall& call);

  // One message answering an interaction: the response or a follow-up.
  struct InteractionMessage {
    std::string id;
    boost::json::object message;  // Discord's message object
    bool ephemeral = false;
    bool original = false;  // the interaction response
  };
  struct InteractionView {
    std::string id;
    std::string token;
    int response_type = 0;                     // 0 none yet, 4 message, 5 deferred
    bool failed = false;                       // no response within the deadline
    bool thinking = false;                     // deferred and not answered yet
    std::vector<InteractionMessage> messages;  // response first, then follow-ups
  };
  std::optional<InteractionView> Interaction(const std::string& id) const;
  // The bot's application commands as Discord holds them (guild empty: global).
  std::vector<boost::json::object> ApplicationCommands(const std::string& guild_id = {}) const;
  // Discord's limits: the first response within 3 seconds, the token valid
  // for 15 minutes.
  void SetInteractionLimits(std::chrono::milliseconds deadline, std::chrono::milliseconds token_lifetime);

 private:
  struct User;
  struct Role;
  struct Member;
  struct Message;
  struct Thread;
  struct Channel;
  struct Ban;
  struct AuditEntry;
  struct Guild;
  using Events = std::vector<std::pair<std::string, boost::json::object>>;

  // All of these run with mutex_ held.
  std::string NextId();
  // An ID whose creation time is `when`.
  std::string IdAt(TimePoint when);
  const Guild* FindGuild(const std::string& id) const;
  Guild* FindGuild(const std::string& id);
  Channel* FindChannel(const std::string& id);
  const Channel* FindChannel(const std::string& id) const;
  const User* FindUser(const std::string& id) const;
  std::uint64_t BasePermissions(const Guild& guild, const std::string& user_id) const;
  std::uint64_t ChannelPermissions(const Guild& guild, const Channel& channel, const std::string& user_id) const;
  int HighestPosition(const Guild& guild, const std::string& user_id) const;
  bool Outranks(const Guild& guild, const std::string& actor, const std::string& target) const;

  boost::json::object UserJson(const User& user) const;
  boost::json::object RoleJson(const Role& role) const;
  // A thread's record is ThreadJson's, with guild_id whatever with_guild_id says.
  boost::json::object ChannelJson(const Channel& channel, bool with_guild_id) const;
  boost::json::object ThreadJson(const Channel& thread) const;
  // The threads of a guild the bot can see, active ones only (GUILD_CREATE).
  boost::json::array ActiveThreadsJson(const Guild& guild) const;
  // THREAD_LIST_SYNC for one channel: its active threads the bot sees, and
  // the bot's own thread members among them.
  boost::json::object ThreadListSync(const Guild& guild, const Channel& parent) const;
  // A new thread below parent, started by owner_id (who becomes its first
  // member), stored and listed in its guild.
  Channel& MakeThread(Guild& guild, const Channel& parent, const std::string& owner_id, const std::string& name,
                      int type, int auto_archive_duration);
  // A message is about to be posted in the channel: a thread the author
  // joins, and an archived one is unarchived first (THREAD_UPDATE). Refused
  // (false) when it is archived and locked, unless the author manages threads.
  bool ThreadTakesMessage(Channel& channel, const std::string& author_id, bool manages_threads, Events& events);
  boost::json::object MemberJson(const Member& member, bool with_user) const;
  boost::json::object GuildJson(const Guild& guild) const;
  // A reply carries the message it answers as referenced_message, itself
  // without one (with_referenced false).
  boost::json::object MessageJson(const Message& message, bool with_referenced = true) const;
  boost::json::object MessageEvent(const Message& message, const Channel& channel) const;
  boost::json::object AuditEntryJson(const AuditEntry& entry) const;
  void ScanMentions(const Guild& guild, Message& message) const;
  Pings PingsLocked(const Guild& guild, const Message& message) const;
  // A new message of the author in the channel, with its mentions, stored as
  // the channel's latest; under a new ID unless one is given (a forum post's
  // first message has the post's).
  Message& StoreMessage(const Guild& guild, Channel& channel, const std::string& author_id, std::string content,
                        boost::json::array embeds, std::string id = {});
  std::string AddAuditEntry(Guild& guild, AuditLogEntrySpec spec);
  void ForgetOldMessages(Channel& channel, std::uint64_t keep);
  bool BotSees(const Channel& channel) const;

  ApiReply ServeLocked(const ApiCall& call, Events& events);
  ApiReply GetChannel(const ApiCall& call);
  ApiReply GetGuild(const ApiCall& call);
  ApiReply GetGuildMember(const ApiCall& call);
  ApiReply GetUser(const ApiCall& call);
  ApiReply CreateMessage(const ApiCall& call, Events& events);
  ApiReply EditMessageByBot(const ApiCall& call, Events& events);
  ApiReply CreateReaction(const ApiCall& call, Events& events);
  ApiReply RemoveGuildMember(const ApiCall& call, Events& events);
  ApiReply CreateGuildBan(const ApiCall& call, Events& events);
  ApiReply GetGuildBans(const ApiCall& call);
  ApiReply GetGuildBan(const ApiCall& call);
  ApiReply RemoveGuildBan(const ApiCall& call, Events& events);
  ApiReply ChangeMemberRole(const ApiCall& call, bool add, Events& events);
  ApiReply GetGuildAuditLog(const ApiCall& call);
  ApiReply GetGatewayBot();
  ApiReply GetCurrentApplication();
  ApiReply GetCurrentUserGuilds();
  ApiReply GetGuildChannels(const ApiCall& call);
  ApiReply GetGuildRoles(const ApiCall& call);
  ApiReply StartThreadByBot(const ApiCall& call, Events& events);  // world_threads.cpp
  // Messages, reactions, pins and typing (world_messages.cpp).
  // What a request about a channel (and one of its messages) reaches, with
  // the bot's permissions there; or Discord's refusal: an unknown channel,
  // no View Channel, none of the `needed` permissions, an unknown message.
  struct Reached {
    Channel* channel = nullptr;
    Guild* guild = nullptr;
    std::uint64_t permissions = 0;
    Message* message = nullptr;
  };
  std::expected<Reached, ApiReply> ReachChannel(const ApiCall& call, std::uint64_t needed);
  std::expected<Reached, ApiReply> ReachMessage(const ApiCall& call, std::uint64_t needed);
  ApiReply GetChannelMessage(const ApiCall& call);
  ApiReply GetChannelMessages(const ApiCall& call);
  ApiReply DeleteMessage(const ApiCall& call, Events& events);
  ApiReply DeleteOwnReaction(const ApiCall& call, Events& events);
  ApiReply GetReactions(const ApiCall& call);
  ApiReply DeleteAllReactions(const ApiCall& call, Events& events);
  ApiReply TriggerTyping(const ApiCall& call, Events& events);
  ApiReply GetPins(const ApiCall& call, bool paged);
  ApiReply ChangePin(const ApiCall& call, bool pin, Events& events);
  // Members and DMs (world_members.cpp).
  ApiReply ListGuildMembers(const ApiCall& call);
  ApiReply SearchGuildMembers(const ApiCall& call);
  ApiReply ModifyGuildMember(const ApiCall& call, bool self, Events& events);
  ApiReply CreateDm(const ApiCall& call);

  struct Slash;
  struct SlashInteraction;
  Slash& SlashState() const;  // made on first use
  ApiReply ServeSlash(const ApiCall& call, Events& events);
  ApiReply ApplicationCommandsReply(const ApiCall& call);
  ApiReply InteractionCallback(const ApiCall& call, Events& events);
  ApiReply InteractionWebhook(const ApiCall& call, Events& events);
  boost::json::object InteractionMessageJson(const SlashInteraction& interaction, const std::string& id) const;
  // The bot's answer under the given ID: a message of the channel (with
  // MESSAGE_CREATE), or, ephemeral or in a DM, one only the user sees.
  void StoreInteractionMessage(SlashInteraction& interaction, const std::string& id, std::string content,
                               boost::json::array embeds, std::optional<boost::json::object> allowed_mentions,
                               bool ephemeral, Events& events);

  // Runs change under the state lock and hands its events to dispatch in order.
  template <class Change>
  auto Apply(Change&& change);
  void Emit(Events& events);

  mutable std::mutex mutex_;
  std::recursive_mutex events_mutex_;  // one change's events at a time, in order
  std::string token_;
  std::string bot_id_;
  std::string gateway_url_ = "ws://127.0.0.1:0";
  GatewayBotSpec gateway_bot_;
  std::uint64_t last_id_ = 0;
  std::uint64_t dated_ids_ = 0;  // increments of IDs made by IdAt
  std::unordered_map<std::string, std::unique_ptr<User>> users_;
  std::unordered_map<std::string, std::unique_ptr<Guild>> guilds_;
  std::unordered_map<std::string, std::unique_ptr<Channel>> channels_;
  mutable std::shared_ptr<Slash> slash_;            // under mutex_
  std::map<std::string, std::string> dm_channels_;  // the bot's DM channel by user ID
  std::size_t message_limit_ = 0;                   // per channel; 0: none
};

}  // namespace halcy::standin
