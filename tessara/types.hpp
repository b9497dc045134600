#pragma once
// The framework's plain types: permission bits and the two functions the bot
// hands the framework.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessara {

struct Context;

// Discord permission bits; 0 requires nothing.
using Permission = std::int64_t;

namespace permission {
inline constexpr Permission KickMembers = 1 << 1;
inline constexpr Permission BanMembers = 1 << 2;
inline constexpr Permission Administrator = 1 << 3;
inline constexpr Permission ManageGuild = 1 << 5;
}  // namespace permission

// A command handler: the invocation context and the words after the command word.
using CommandInvokeFunc = std::function<void(Context, std::vector<std::string>)>;

// The prefixes valid in a guild (an empty ID outside guilds), in order of preference.
using PrefixesFunc = std::function<std::vector<std::string>(const std::string& guild_id)>;

}  // namespace tessara
