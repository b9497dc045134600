#pragma once
// The command manager: the registry of commands and the dispatcher that turns
// a guild member's prefixed message into one command invocation (after the
// checks of checks.hpp).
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

namespace tessara {

using ErrorQueue = halcy::BoundedQueue<CommandError>;

// The prefixes valid in a guild (the empty ID outside a guild), in order of
// preference.
using PrefixesFunc = std::function<std::vector<std::string>(halcy::discord::Snowflake guild_id)>;

// Where the dispatcher takes the invoking channel and guild from: Discord's
// REST API (Get Channel and Get Guild for every prefixed message), or the
// gateway-fed state cache, asking Discord only for what the cache lacks.
enum class LookupSource { Rest, Cache };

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

  // Registers the command under its name and aliases, or under none of them
  // when one is taken already.
  halcy::Status AddCommand(Command command);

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

  // The checks before a command runs, in order: the caller's permissions, the
  // bot's, then the owner check. Reports the first that fails and returns
  // false.
  bool PassesChecks(halcy::discord::Session& session, const Command& command, const Context& context,
                    halcy::discord::Snowflake author_id) const;

  // Puts a failure on the error queue, waiting while the queue is full.
  void ReportError(const Context& context, std::string message, halcy::Error error) const;

 private:
  // The invoking guild, from where Lookups says; a guild the cache knows
  // only as unavailable (an outage at Discord) is asked for.
  halcy::Result<halcy::discord::Guild> FetchGuild(halcy::discord::Session& session,
                                                  halcy::discord::Snowflake id) const;
  // Runs the command with its words: here when the caller is a worker
  // already (both dispatchers run as the session's handler tasks, and a
  // second task would only cost a wake-up), else on the worker pool.
  static void Run(halcy::discord::Session& session, const Command& command, Context context,
                  std::vector<std::string> words);
};

}  // namespace tessara
