#include "internal/exts/init.hpp"

#include <utility>

#include "internal/exts/tape.hpp"
#include "internal/exts/math.hpp"
#include "internal/exts/moderation.hpp"
#include "internal/exts/reminders.hpp"
#include "internal/exts/settings.hpp"
#include "internal/exts/slash_options.hpp"
#include "internal/exts/roles.hpp"
#include "internal/exts/tags.hpp"
#include "internal/exts/utility.hpp"
#include "discord/model/permissions.hpp"
#include "tessara/command.hpp"

namespace halcy::exts {
namespace {

using tessara::Command;
constexpr tessara::Permission kNone = 0;
constexpr tessara::Permission kManageGuild = halcy::discord::permission::ManageGuild;
constexpr tessara::Permission kKickMembers = halcy::discord::permission::KickMembers;
constexpr tessara::Permission kBanMembers = halcy::discord::permission::BanMembers;

struct Row {
  std::string name;
  std::vector<std::string> aliases;
  std::string description;
  bool owner_only;
  tessara::Permission permissions;
  bool sanitize;
  tessara::CommandInvokeFunc invoke;
};

void add(tessara::CommandManager& manager, Row row) {
  SlashShape slash = SlashShapeOf(row.name);
  // A word that is taken already leaves the command out; start-up goes on.
  static_cast<void>(manager.AddCommand(Command{
      .Name = std::move(row.name),
      .Aliases = std::move(row.aliases),
      .Description = std::move(row.description),
      .OwnerOnly = row.owner_only,
      .Hidden = false,
      .RequiredPermissions = row.permissions,
      .SanitizeEveryone = row.sanitize,
      .Invoke = std::move(row.invoke),
      .Options = std::move(slash.options),
      .GuildOnly = slash.guild_only,
      .Defers = slash.defers,
  }));
}

// A handler that reads or writes the database, given the stores.
using StoredHandler = void (*)(const Stores&, tessara::Context, std::vector<std::string>);

tessara::CommandInvokeFunc withStores(const Stores& stores, StoredHandler handler) {
  return [stores, handler](tessara::Context context, std::vector<std::string> words) {
    handler(stores, std::move(context), std::move(words));
  };
}

}  // namespace

void AddCommandHandlers(tessara::CommandManager& manager, const Stores& stores, const Settings& settings) {
  auto git = [url = settings.SourceURL](tessara::Context context, std::vector<std::string> words) {
    gitCommand(url, std::move(context), std::move(words));
  };
  auto remind = [stores, clock = settings.Clock, cap = settings.ReminderCap](tessara::Context context,
                                                                              std::vector<std::string> words) {
    addReminderCommand(stores.Tasks, clock, cap, std::move(context), std::move(words));
  };
  auto invite = [host = settings.OAuthHost](tessara::Context context, std::vector<std::string> words) {
    inviteCommand(host, std::move(context), std::move(words));
  };

  add(manager, {"ping", {" "}, "Check the bot's ping", false, kNone, false, pingCommand});
  add(manager, {"say", {}, "Repeat a message", false, kNone, true, sayCommand});
  add(manager, {"user", {}, "Get user info", false, kNone, false, userCommand});
  add(manager, {"git", {}, "Show my github link", false, kNone, false, git});
  add(manager, {"tag", {}, "Get a tag", false, kNone, false, withStores(stores, tagCommand)});
  add(manager, {"addtag", {}, "Add a tag", false, kNone, true, withStores(stores, addTagCommand)});
  add(manager, {"invite", {}, "Get the invite link for this bot or others", false, kNone, false, invite});
  add(manager, {"P", {}, "Interpret a P\" program and return the results", false, kNone, false, pCommand});
  add(manager, {"set-logging-channel", {"slc"}, "Set the channel logging messages will be sent to.", false,
                kManageGuild, false, withStores(stores, loggingChannel)});
  add(manager, {"get-logging-channel", {"glc"}, "Gets the channel logging messages will be sent to.", false,
                kManageGuild, false, withStores(stores, getLoggingChannel)});
  add(manager, {"set-welcome-channel", {"swc"}, "Set the channel welcome messages will be sent to.", false,
                kManageGuild, false, withStores(stores, welcomeChannel)});
  add(manager, {"get-welcome-channel", {"gwc"}, "Gets the channel welcome messages will be sent to.", false,
                kManageGuild, false, withStores(stores, getWelcomeChannel)});
  add(manager, {"kick", {}, "Kicks the given user with the given reason", false, kKickMembers, false,
                withStores(stores, kickUserCommand)});
  add(manager, {"addGuild", {}, "Adds the current guild to the database", true, kManageGuild, false,
                withStores(stores, addGuildCommand)});
  add(manager, {"ban", {"ban-no-delete"}, "Bans the given user with the given reason", false, kBanMembers, false,
                withStores(stores, banUserCommand)});
  add(manager, {"unban", {}, "Unbans the given user", false, kBanMembers, false, withStores(stores, unbanUserCommand)});
  add(manager, {"remind", {}, "Remind me at a later time", false, kNone, false, remind});
  add(manager, {"encode", {"e"}, "Encode 2 numbers", false, kNone, false, interleave});
  add(manager, {"decode", {"d"}, "Decode 1 number into 2", false, kNone, false, deinterleave});
  add(manager, {"set-puzzle-channel", {"spc"}, "Set the channel puzzle messages will be sent to.", false,
                kManageGuild, false, withStores(stores, puzzleChannel)});
  add(manager, {"get-puzzle-channel", {"gpc"}, "Gets the channel puzzle messages will be sent to.", false,
                kManageGuild, false, withStores(stores, getPuzzleChannel)});
  add(manager, {"set-puzzle-role", {"spr"}, "Set the role to be pinged when there is a new puzzle", false,
                kManageGuild, false, withStores(stores, puzzleRole)});
  add(manager, {"get-puzzle-role", {"gpr"}, "Get the role that will be pinged when there is a new puzzle", false,
                kManageGuild, false, withStores(stores, getPuzzleRole)});
  add(manager, {"RPN", {"rpn"}, "Convert infix to rpn", false, kNone, false, generateRPNCommand});
  add(manager, {"ParseRPN", {"PRPN", "prpn"}, "Parse RPN string and return the result", false, kNone, false,
                parseRPNCommand});
  add(manager, {"solve", {"math", "infix"}, "Solve infix equation and return the result", false, kNone, false,
                solveCommand});
  add(manager, {"make-role-self-assignable", {"makesar"}, "Makes the passed in role self assignable by anyone", false,
                kManageGuild, false, withStores(stores, makeRoleSelfAssignable)});
  add(manager, {"remove-self-assignable-role", {"removesar"},
                "Makes a role that was previously self assignable not so", false, kManageGuild, false,
                withStores(stores, removeSelfAssignableRole)});
  add(manager, {"giverole", {"iwant", "givetome"}, "Assigns a person the passed in role if it is self assignable",
                false, kNone, false, withStores(stores, selfAssignRole)});
  add(manager, {"removerole", {"idon'twant"}, "Removes a role from a person if the role is self assignable", false,
                kNone, false, withStores(stores, unAssignRole)});
}

}  // namespace halcy::exts
