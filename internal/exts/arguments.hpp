#pragma once
// Reading the target of a command from its words: the ID argument of the
// guild setters and the role named by the self-assignable role commands.
#include <span>
#include <string>
#include <vector>

#include "discord/model/role.hpp"

namespace halcy::exts {

// The channel ID of a channel setter: the first word with a channel mention
// ("<#123>") unwrapped, or the word unchanged; empty without words. Further
// words are ignored.
std::string ChannelArgument(std::span<const std::string> words);

// The role ID of the puzzle-role setter: the first word with a role mention
// ("<@&123>") unwrapped, or the word unchanged; empty without words. A role
// name is not looked up.
std::string RoleArgument(std::span<const std::string> words);

// The role ID the words of a self-assignable role command name. All words are
// joined with single blanks; the text is then a role mention, a signed 64-bit
// decimal integer (taken as the ID itself), or else a role name matched
// exactly against the guild's roles in their listed order, the last match
// winning. Empty when there are no words or no role has that name.
std::string ResolveRoleID(std::span<const std::string> words, std::span<const discord::Role> guild_roles);

// Whether the text is an optional "+" or "-" followed by decimal digits only,
// within the signed 64-bit range.
bool IsInt64Text(std::string_view text);

// The words joined with single blanks.
std::string JoinWords(std::span<const std::string> words);

}  // namespace halcy::exts
