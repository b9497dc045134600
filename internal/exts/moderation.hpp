#pragma once
// The moderation commands: kick, ban (ban-no-delete keeps the user's
// messages) and unban. Each acts through Discord, puts its report on the
// logging queue, and only then replies.
#include <string>
#include <string_view>
#include <vector>

#include "internal/exts/stores.hpp"
#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

// The alias of ban under which it keeps the user's messages: the handler
// tells the two apart by the word the command was invoked with.
inline constexpr std::string_view kBanNoDeleteAlias = "ban-no-delete";

void kickUserCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void banUserCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void unbanUserCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words);

// The family's records: kick, ban, unban.
Family ModerationCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
