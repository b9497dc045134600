#pragma once
// The guild settings commands: registering the guild, and setting and reading
// its logging, welcome and puzzle channels and its puzzle role.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/guild.hpp"
#include "discord/model/member.hpp"

#include "internal/exts/stores.hpp"
#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

void loggingChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getLoggingChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void welcomeChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getWelcomeChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void addGuildCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void puzzleChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getPuzzleChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void puzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getPuzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);

// Why the user may not make the role the puzzle role, or nothing when they
// may: every puzzle post mentions it, so it must be a role the user could
// ping themselves (a mentionable role, or any role with MENTION_EVERYONE in
// the guild). The guild's @everyone role needs MENTION_EVERYONE always.
std::optional<std::string_view> PuzzleRoleRefusal(const discord::Guild& guild, const discord::Member* member,
                                                  discord::Snowflake user, const discord::Role& role);

inline constexpr std::string_view kPuzzleRoleNotMentionable =
    "That role can't be mentioned by everyone, and you don't have the Mention @everyone, @here, and All Roles "
    "permission, so it can't be the puzzle role.";

// The family's records: the channel and puzzle-role setters and getters,
// and addGuild.
Family SettingsCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
