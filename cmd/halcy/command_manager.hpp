#pragma once
// The bot's root command manager: the data services beside the framework's
// command manager, whose fields and operations it carries as its own.
#include <memory>

#include "halcy/guild.hpp"
#include "halcy/user.hpp"
#include "tessara/command_manager.hpp"

namespace halcy {

struct CommandManager : tessara::CommandManager {
  std::shared_ptr<halcy::UserService> UserService;
  std::shared_ptr<halcy::GuildService> GuildService;
};

}  // namespace halcy
