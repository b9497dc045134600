#pragma once
// Registration of every chat command.
#include <cstdint>
#include <string>

#include "internal/exts/stores.hpp"
#include "support/clock.hpp"
#include "tessara/command_manager.hpp"

namespace halcy::exts {

// Deployment settings the commands use.
struct Settings {
  std::string SourceURL;  // the bot's source repository, linked by git
  std::string OAuthHost;  // Discord's web host for the invite links
  halcy::Clock Clock;     // the process's clock, for the times of reminders
  std::int64_t ReminderCap = 100;  // the most reminders one member may have waiting
};

// Adds every command to the manager, in the bot's fixed order. A command
// whose word is taken already is left out without a word. The commands keep
// references to the stores: they must outlive the manager's use.
void AddCommandHandlers(tessara::CommandManager& manager, const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
