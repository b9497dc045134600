#pragma once
// The command record: what a registered command is, how it is invoked, and
// the failure a handler reports.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "tessara/context.hpp"
#include "tessara/pending_reports.hpp"

namespace tessara {

// Discord permission bits (the table is halcy::discord::permission);
// 0 means that no permission is required.
using Permission = std::int64_t;

// One option of the command's slash form, mirroring one of its words.
struct CommandOption {
  int Type = 3;  // Discord's option type: 3 string, 6 user, 7 channel, 8 role
  std::string Name;
  std::string Description;
  bool Required = false;
  // The rest of the line: its words are split as typed after the command,
  // rather than kept together as one word.
  bool Rest = false;
};

// A command handler: the invocation context and the words after the command word.
using CommandInvokeFunc = std::function<void(Context, std::vector<std::string>)>;

struct Command {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Description;
  // The words the command takes after its word, as a member types them:
  // <required>, [optional], "..." for the rest of the line; empty when it
  // takes none. Shown by the help command.
  std::string Usage = {};
  bool OwnerOnly = false;
  bool Hidden = false;
  // Bits that both the caller and the bot must hold in the channel.
  Permission RequiredPermissions = 0;
  // Defuse "@everyone" and "@here" in the words before the handler sees them.
  bool SanitizeEveryone = false;
  CommandInvokeFunc Invoke;
  // The slash form: its options in the order of the words they stand for,
  // whether it needs a guild (not offered in DMs), and whether its answer
  // may take longer than Discord waits for a first response (it defers).
  std::vector<CommandOption> Options = {};
  bool GuildOnly = false;
  bool Defers = false;
};

// One failure, reported on the manager's error queue. The reporter answers
// with Message, or with the error's text when Message is empty, and then
// finishes Answered (when set): the invocation's lane waits for that.
struct CommandError {
  tessara::Context Context;
  std::string Message;
  halcy::Error Error;
  std::shared_ptr<ReportTicket> Answered = {};
};

}  // namespace tessara
