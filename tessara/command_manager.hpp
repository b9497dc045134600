#pragma once
// The command manager: the registry of commands and the dispatcher that turns
// a guild member's prefixed message into one command invocation (after the
// checks of checks.hpp).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "discord/model/interaction.hpp"
#include "discord/model/message.hpp"
#include "support/bounded_queue.hpp"
#include "support/error.hpp"
#include "tessara/command.hpp"
#include "tessara/status_manager.hpp"

namespace halcy::discord {
class Session;
}

namespace halcy::metrics {
class Metrics;
}

namespace tessara {

class InteractionReply;

using ErrorQueue = halcy::BoundedQueue<CommandError>;

// The prefixes valid in a guild (the empty ID outside a guild), in order of
// preference.
using PrefixesFunc = std::function<std::vector<std::string>(halcy::discord::Snowflake guild_id)>;

// Where the dispatcher takes the invoking channel and guild from: Discord's
// REST API (Get Channel and Get Guild for every prefixed message), or the
// gateway-fed state cache, asking Discord only for what the cache lacks.
enum class LookupSource { Rest, Cache };

// How long a slash command may go without an answer before it is deferred:
// Discord drops an interaction that has none after three seconds.
inline constexpr std::chrono::milliseconds kDeferAfter{2000};
// The answer to an interaction whose command gave none (its prefixed form
// answers nothing: bad input to encode or decode, an unknown command).
inline constexpr const char* kNoAnswerText = "That gave no answer: check the options and try again.";

class CommandManager {
 public:
  PrefixesFunc Prefixes;
  std::vector<halcy::discord::Snowflake> Owners;
  tessara::StatusManager StatusManager;
  std::shared_ptr<ErrorQueue> ErrorChannel;
  // Every name and alias of every registered command, compared exactly.
  std::unordered_map<std::string, std::shared_ptr<const Command>> Commands;
  bool IgnoreBots = true;
  // Carried for the bot's configuration; the dispatcher checks permissions regardless.
  bool CheckPermissions = false;
  LookupSource Lookups = LookupSource::Rest;
  // Where each invocation is counted and timed; none: not recorded.
  halcy::metrics::Metrics* Metrics = nullptr;

  // Registers the command under its name and aliases, or under none of them
  // when one is taken already.
  [[nodiscard]] halcy::Status AddCommand(Command command);

  bool IsOwner(halcy::discord::Snowflake user_id) const;

  // The MESSAGE_CREATE handler.
  void OnMessage(halcy::discord::Session& session, const halcy::discord::Message& message);
  // Whether OnMessage could act on the message at all, from the message
  // alone (cheap, never blocking): bots' messages are ignored when
  // IgnoreBots is set. The session asks it before making a task.
  bool WantsMessage(const halcy::discord::Message& message) const;

  // The INTERACTION_CREATE handler (interaction_dispatch.cpp): an
  // application command runs the command of that slash name through the
  // same checks and handler as its prefixed form.
  void OnInteraction(halcy::discord::Session& session, const halcy::discord::Interaction& interaction);
  // The same, taken on the I/O thread as the interaction arrives (the
  // session's InteractionIntake): the acknowledgement is decided there, not
  // when a worker is free. A command that defers is deferred at once; any
  // other is deferred when no answer went out within kDeferAfter. The work
  // it returns runs the command, and answers the interaction with a short
  // private text of ours when nothing else did.
  std::function<void()> TakeInteraction(halcy::discord::Session& session,
                                        const halcy::discord::Interaction& interaction);

  // The checks before a command runs, in order: the caller's permissions, the
  // bot's, then the owner check. Reports the first that fails and returns
  // false.
  bool PassesChecks(halcy::discord::Session& session, const Command& command, const Context& context,
                    halcy::discord::Snowflake author_id) const;

  // Runs the command here, on the calling thread, as its chat form would run
  // it: mentions defused when it asks for that, then the same checks
  // (PassesChecks with the context's channel and member), then the handler.
  // For callers other than the gateway (the web dashboard), whose context
  // usually captures its replies. False when a check refused.
  bool RunChecked(halcy::discord::Session& session, const Command& command, Context context,
                  std::vector<std::string> words) const;

  // Puts a failure on the error queue, waiting while the queue is full; a
  // context that captures its replies keeps the failure instead.
  void ReportError(const Context& context, std::string message, halcy::Error error) const;

 private:
  // Runs the slash command of the interaction with its checks, answering
  // through reply.
  void runInteraction(halcy::discord::Session& session, const halcy::discord::Interaction& interaction,
                      const std::shared_ptr<InteractionReply>& reply);
  // Whether the interaction's command defers and would pass its checks, as
  // far as the state cache tells without a request (I/O thread).
  bool defersAtOnce(const halcy::discord::Session& session, const Command& command,
                    const halcy::discord::Interaction& interaction) const;
  // The invoking guild, from where Lookups says; a guild the cache knows
  // only as unavailable (an outage at Discord) is asked for.
  [[nodiscard]] halcy::Result<halcy::discord::Guild> FetchGuild(halcy::discord::Session& session,
                                                                halcy::discord::Snowflake id) const;
  // Runs the command with its words: here when the caller is a worker
  // already (both dispatchers run as the session's handler tasks, and a
  // second task would only cost a wake-up), else on the worker pool.
  static void Run(halcy::discord::Session& session, const Command& command, Context context,
                  std::vector<std::string> words);
};

}  // namespace tessara
