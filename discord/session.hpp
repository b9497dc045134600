#pragma once
// The Discord client the bot's handlers receive: the REST operations as
// records, the gateway shards, the state cache kept current from its events,
// and the worker pool on which every handler call runs as a task of its own.
//
// Threads: one I/O thread runs the gateway shards and all timers; the state cache is
// updated there as each event arrives, before any handler sees the event.
// Handlers run on the worker pool and may block on REST or the database;
// while too many of their tasks wait, the gateway is not read.
//
// Order: the handlers of a member's messages (and slash commands) in one
// channel run one after another, in the order they arrived; other members
// and channels run side by side. Events replayed after a resume are handled
// one after another per channel, in sequence order, and live ones of that
// channel wait behind them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discord/model/audit_log.hpp"
#include "discord/model/ban.hpp"
#include "discord/model/channel.hpp"
#include "discord/model/events.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/interaction.hpp"
#include "discord/model/member.hpp"
#include "discord/model/message.hpp"
#include "discord/model/message_body.hpp"
#include "discord/model/user.hpp"
#include "discord/sharding.hpp"
#include "support/error.hpp"
#include "support/failure_log.hpp"

namespace boost::asio {
class io_context;
}

namespace halcy::metrics {
class Metrics;
}

namespace halcy::discord {

class StateCache;

struct SessionOptions {
  std::string token = {};  // the bot token, without "Bot "
  std::string api_base = "https://discord.com/api/v10";
  // GUILDS through DIRECT_MESSAGE_TYPING (32767) and MESSAGE_CONTENT (32768):
  // without the latter, guild messages arrive with empty content.
  std::uint64_t intents = 65535;
  std::size_t workers = 32;  // handler threads
  // Handler tasks waiting for a worker at which the session stops reading
  // the gateway: further events wait in the socket (and at Discord) rather
  // than in memory, and reading goes on once half of them have started.
  // Heartbeats go on meanwhile. 0: never stop reading.
  std::size_t max_pending_tasks = 1000;
  std::size_t messages_per_channel = 100;
  // Whether the echo of the bot's own messages (MESSAGE_CREATE whose author
  // is the READY user) is taken like any other: cached and offered to the
  // handlers. When not, it is recognised by its author before anything
  // else of it is read and dropped there: no handler sees it, and the
  // message cache holds no message of the bot's own (an update or deletion
  // of one comes without its earlier version).
  bool keep_own_messages = true;
  int global_requests_per_second = 50;
  // Discord's zlib-stream transport compression on the gateway connection.
  bool gateway_zlib_stream = false;
  // The address the REST User-Agent names ("DiscordBot (<url>, <version>)"):
  // the bot's source repository. Empty: the REST client's default.
  std::string library_url = {};
  // The gateway's shard count; 0: the count Get Gateway Bot recommends.
  int shard_count = 0;
  // The shards this session runs; none: all of them. Each has its own
  // connection, heartbeat and resume state; REST, the cache and the workers
  // are shared.
  std::optional<ShardRange> shard_ids = {};
  // Where a send that keeps failing (a channel gone, Discord away) is told:
  // once, then at most once a minute with a count, and once when it works
  // again, per channel. None: a log of the session's own.
  FailureLog* failures = nullptr;
  // Where the gateway and REST series are recorded; none: not recorded.
  metrics::Metrics* metrics = nullptr;
};

template <class Event>
using Handler = std::function<void(class Session&, const Event&)>;

// Which messages a handler wants, asked on the I/O thread before a task is
// made for it: a cheap test of the message alone (never blocking), so that
// messages no handler wants (the bot's own, other bots') cost no wake-up.
using MessageFilter = std::function<bool(const Message&)>;

// Identify turns shared with other processes of the same bot: called (on a
// worker, and it may block) with the rate-limit bucket (shard_id %
// max_concurrency) once this process's own pacing lets a shard identify; it
// waits until no other process identifies in that bucket, calls identify,
// and returns once the next may follow (`interval` later). It must call
// identify exactly once, also when it fails.
using IdentifyTurn =
    std::function<void(int bucket, const std::function<void()>& identify, std::chrono::milliseconds interval)>;

// Takes an interaction on the I/O thread as it arrives, before any worker is
// free for it: it may start the interaction's acknowledgement there
// (Acknowledge, After), and returns the work for a worker. Never blocks.
using InteractionIntake = std::function<std::function<void()>(class Session&, const Interaction&)>;

// Whose REST request it is: an answer somebody waits for, or background work
// (a due reminder's delivery), which leaves a fifth of the global rate limit
// to the others so that a flood of it never holds up a command's reply.
enum class RequestPriority { Interactive, Background };

class Session {
 public:
  // Fails only when the options cannot work (no token, a bad API address).
  [[nodiscard]] static Result<std::unique_ptr<Session>> Create(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handlers are registered before Open; each call runs as its own task.
  void OnReady(Handler<Ready> handler);
  // With a filter, the handler runs only for the messages it wants.
  void OnMessageCreate(Handler<Message> handler, MessageFilter wants = {});
  void OnMessageUpdate(Handler<MessageUpdate> handler);
  void OnMessageDelete(Handler<MessageDelete> handler);
  void OnGuildMemberAdd(Handler<Member> handler);
  void OnGuildMemberRemove(Handler<GuildMemberRemove> handler);
  // A guild that became available: at every connection for each of the
  // bot's guilds, and when the bot joins one. The guild without its members.
  void OnGuildCreate(Handler<Guild> handler);
  // Set before Open, when other processes run other shards of the bot.
  void ShareIdentifies(IdentifyTurn turn);
  void OnInteractionCreate(Handler<Interaction> handler);
  // The same through an intake that sees each interaction first, on the I/O
  // thread (see InteractionIntake).
  void OnInteractionArrival(InteractionIntake intake);

  // Asks Discord for the gateway address, the shard count and the session
  // start limit, and connects every shard of the session, identifying at the
  // pace the limit allows; returns once all are ready or one failed. When
  // one failed, those that opened are closed (1000) and the session is
  // closed again: it may be opened anew. Not from the I/O thread.
  [[nodiscard]] Status Open();
  // Closes the gateway connections with the code (1000: normal closure).
  // Not while Open runs.
  [[nodiscard]] Status Close(std::uint16_t code = 1000);

  // The gateway's shard count and the shards this session runs, once Open
  // has decided them.
  int ShardCount() const;
  ShardRange Shards() const;

  // Runs the task on the worker pool.
  void Spawn(std::function<void()> task);
  // Runs the task on the session's acknowledgement lane: a few threads of
  // their own for the answers Discord wants within seconds (an interaction's
  // deferral), which must not wait for a busy worker pool. Keep it short.
  void Acknowledge(std::function<void()> task);
  // Runs fn once on the I/O thread after delay. fn must not block.
  void After(std::chrono::nanoseconds delay, std::function<void()> fn);
  // Whether the calling thread is one of the worker pool's.
  bool OnWorker() const;
  // Runs fn on the I/O thread every period, the first time one period from
  // now, for the life of the session. fn must not block. A tick that falls
  // due while fn still runs waits and runs right after; later ones are
  // skipped. A period that is not positive runs nothing.
  void Every(std::chrono::nanoseconds period, std::function<void()> fn);

  // REST operations.
  [[nodiscard]] Result<Channel> GetChannel(Snowflake channel, RequestPriority priority = RequestPriority::Interactive);
  [[nodiscard]] Result<Guild> GetGuild(Snowflake guild, RequestPriority priority = RequestPriority::Interactive);
  // Both at once, over two connections: the time of one round trip.
  [[nodiscard]] std::pair<Result<Channel>, Result<Guild>> GetChannelAndGuild(
      Snowflake channel, Snowflake guild, RequestPriority priority = RequestPriority::Interactive);
  [[nodiscard]] Result<Member> GetGuildMember(Snowflake guild, Snowflake user,
                                              RequestPriority priority = RequestPriority::Interactive);
  [[nodiscard]] Result<User> GetUser(Snowflake user);
  [[nodiscard]] Result<User> GetCurrentUser();
  [[nodiscard]] Result<Message> CreateMessage(Snowflake channel, const MessageCreate& body,
                                              RequestPriority priority = RequestPriority::Interactive);
  [[nodiscard]] Result<Message> SendText(Snowflake channel, const std::string& content);
  [[nodiscard]] Result<Message> SendEmbed(Snowflake channel, const Embed& embed);
  [[nodiscard]] Result<Message> EditMessage(Snowflake channel, Snowflake message, const MessageEdit& body);
  [[nodiscard]] Status CreateReaction(Snowflake channel, Snowflake message, const std::string& emoji);
  [[nodiscard]] Status RemoveGuildMember(Snowflake guild, Snowflake user, const std::string& reason);
  // delete_messages: how much of the user's recent messages to delete; none for none.
  [[nodiscard]] Status CreateGuildBan(Snowflake guild, Snowflake user, const std::string& reason,
                                      std::optional<std::chrono::seconds> delete_messages);
  // One page of bans (at most 1,000), in the order of the users' IDs; after
  // and before, when set, bound the users' IDs; limit 0: Discord's default.
  [[nodiscard]] Result<std::vector<Ban>> GetGuildBans(Snowflake guild, int limit = 0, Snowflake after = {},
                                                      Snowflake before = {});
  // The user's ban; nothing when the user is not banned (Unknown Ban).
  [[nodiscard]] Result<std::optional<Ban>> GetGuildBan(Snowflake guild, Snowflake user);
  [[nodiscard]] Status RemoveGuildBan(Snowflake guild, Snowflake user);
  [[nodiscard]] Status AddGuildMemberRole(Snowflake guild, Snowflake user, Snowflake role);
  [[nodiscard]] Status RemoveGuildMemberRole(Snowflake guild, Snowflake user, Snowflake role);
  [[nodiscard]] Result<AuditLog> GetGuildAuditLog(Snowflake guild, int action_type, int limit);

  // Application commands: guild empty for the global list.
  [[nodiscard]] Result<std::vector<ApplicationCommand>> GetApplicationCommands(Snowflake application,
                                                                               Snowflake guild = {});
  [[nodiscard]] Result<std::vector<ApplicationCommand>> BulkOverwriteApplicationCommands(
      Snowflake application, const std::vector<ApplicationCommand>& commands, Snowflake guild = {});

  // Interaction responses. The interaction token is a secret for 15 minutes:
  // it appears in no logger line.
  // Answers with a message (type 4): the message created.
  [[nodiscard]] Result<Message> RespondWithMessage(Snowflake interaction, const std::string& token,
                                                   const MessageCreate& body, bool ephemeral);
  // Defers (type 5): Discord shows that the bot is thinking.
  [[nodiscard]] Status DeferResponse(Snowflake interaction, const std::string& token, bool ephemeral);
  [[nodiscard]] Result<Message> EditOriginalResponse(Snowflake application, const std::string& token,
                                                     const MessageEdit& body);
  [[nodiscard]] Result<Message> CreateFollowup(Snowflake application, const std::string& token,
                                               const MessageCreate& body, bool ephemeral);
  [[nodiscard]] Result<Message> EditFollowup(Snowflake application, const std::string& token, Snowflake message,
                                             const MessageEdit& body);

  // Sets the presence to "Playing <name>" on every connected shard; an error
  // when none is connected.
  [[nodiscard]] Status UpdateGameStatus(const std::string& name);

  // The I/O thread's io_context, for servers of the process that share the
  // thread (nothing on it may block).
  boost::asio::io_context& IoContext();
  // Each shard of the session with whether it is live (READY or resumed on
  // an open connection), first shard first; empty before Open. Safe from
  // any thread.
  std::vector<std::pair<int, bool>> ShardsLive() const;
  // The handler workers running a task, the tasks waiting for one, and the
  // REST connections open: the session's load, for the metrics.
  struct Load {
    std::size_t workers_busy = 0;
    std::size_t tasks_queued = 0;
    std::size_t rest_connections = 0;
  };
  Load CurrentLoad() const;

  // The state cache, for lookups (safe from any thread).
  const StateCache& State() const;
  // The bot's own user, as READY gave it.
  [[nodiscard]] Result<User> ReadyUser() const;

  struct Impl;

 private:
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::discord
