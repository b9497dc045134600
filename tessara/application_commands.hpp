#pragma once
// The slash form of the command table: the application command list built
// from the registered commands, the name each command has there, the words a
// slash command's options stand for, and registration with Discord.
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/interaction.hpp"
#include "discord/model/snowflake.hpp"
#include "support/error.hpp"
#include "tessara/command.hpp"

namespace halcy::discord {
class Session;
}

namespace tessara {

class CommandManager;

// Discord's name limit for application commands, in characters.
inline constexpr std::size_t kMaxSlashName = 32;

// The name a command has as an application command: Discord takes lower-case
// names of at most 32 characters, so upper-case ASCII letters are lowered
// ("ParseRPN" -> "parserpn") and a longer name is cut.
std::string SlashName(std::string_view name);

// One application command per registered command (aliases stay prefix-only),
// ordered by name; owner-only commands are left out, and of two commands with
// the same slash name only the first in name order is kept.
std::vector<halcy::discord::ApplicationCommand> ApplicationCommands(const CommandManager& manager);

// The registered command the slash name stands for, owner-only ones
// included; null when none does.
std::shared_ptr<const Command> FindSlashCommand(const CommandManager& manager, std::string_view slash_name);

// The text after the command word that the options stand for, in the order
// of the command's options: a user as its mention, a channel and a role as
// theirs, a string as typed (a one-word option with blanks in quotes, so that
// it stays one word). Options not given are left out. It is the text the
// invocation shows; the handler's words come from OptionWords.
std::string OptionLine(const Command& command, const std::vector<halcy::discord::InteractionOption>& given);

// The words the options stand for, as the handler receives them, in the
// order of the command's options: a user, channel or role as its mention; a
// one-word option's value whole, blanks included, as one word; the rest of
// the line split into words as after the command word. Options not given are
// left out. The values are never joined and split again, so one option's
// text never spills into another's words.
//
// Fails, with a text for the invoker, on an option the command does not have
// (naming the options it has), and on a one-word option holding a double
// quote, which no typed word can hold.
halcy::Result<std::vector<std::string>> OptionWords(const Command& command,
                                                    const std::vector<halcy::discord::InteractionOption>& given);

// Whether two command lists hold the same commands, in any order.
bool SameCommands(const std::vector<halcy::discord::ApplicationCommand>& a,
                  const std::vector<halcy::discord::ApplicationCommand>& b);

// Registers the list (guild empty: globally) with one Bulk Overwrite, unless
// Discord holds the same list already. True when it was sent.
[[nodiscard]] halcy::Result<bool> RegisterApplicationCommands(
    halcy::discord::Session& session, halcy::discord::Snowflake application,
    const std::vector<halcy::discord::ApplicationCommand>& commands, halcy::discord::Snowflake guild = {});

}  // namespace tessara
