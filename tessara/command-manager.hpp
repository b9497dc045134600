#pragma once
// The command manager: the registry of commands and the dispatcher that turns
// a guild member's prefixed message into one command invocation.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "discord/model/message.hpp"
#include "support/bounded_queue.hpp"
#include "support/error.hpp"
#include "tessara/status-manager.hpp"
#include "tessara/structs.hpp"
#include "tessara/types.hpp"

namespace halcy::discord {
class Session;
}

namespace tessara {

using ErrorQueue = halcy::BoundedQueue<CommandError>;

class CommandManager {
 public:
  PrefixesFunc Prefixes;
  std::vector<std::string> Owners;
  tessara::StatusManager StatusManager;
  std::shared_ptr<ErrorQueue> ErrorChannel;
  // Every name and alias of every registered command, compared exactly.
  std::unordered_map<std::string, std::shared_ptr<const Command>> Commands;
  bool IgnoreBots = true;
  // Carried for the bot's configuration; the dispatcher checks permissions regardless.
  bool CheckPermissions = false;

  // Registers the command under its name and aliases, or under none of them
  // when one is taken already.
  halcy::Status AddCommand(Command command);

  bool IsOwner(const std::string& user_id) const;

  // The MESSAGE_CREATE handler.
  void OnMessage(halcy::discord::Session& session, const halcy::discord::Message& message);

  // Puts a failure on the error queue, waiting while the queue is full.
  void ReportError(const Context& context, std::string message, halcy::Error error) const;
};

// Whether the member holds any of the bits in the channel, by the framework's
// own rules: member overwrites first, then each of the member's roles in the
// member's order (its overwrite, ADMINISTRATOR, its permission bits). A member
// or role missing from the state cache grants nothing; its lookup error is
// printed.
bool CheckPermissions(const halcy::discord::Session& session, const std::string& member_id,
                      const halcy::discord::Channel& channel, Permission bits);

}  // namespace tessara
