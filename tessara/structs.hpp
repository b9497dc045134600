#pragma once
// The records of the command framework: a registered command and a reported failure.
#include <string>
#include <vector>

#include "support/error.hpp"
#include "tessara/context.hpp"
#include "tessara/types.hpp"

namespace tessara {

struct Command {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Description;
  bool OwnerOnly = false;
  bool Hidden = false;
  // Bits that both the caller and the bot must hold in the channel.
  Permission RequiredPermissions = 0;
  // Defuse "@everyone" and "@here" in the words before the handler sees them.
  bool SanitizeEveryone = false;
  CommandInvokeFunc Invoke;
};

// One failure, reported on the manager's error queue. The reporter answers
// with Message, or with the error's text when Message is empty.
struct CommandError {
  tessara::Context Context;
  std::string Message;
  halcy::Error Error;
};

}  // namespace tessara
