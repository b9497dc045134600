#pragma once
// The small types of the command framework.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessara {

struct Context;

// Discord permission bits; 0 means that no permission is required.
using Permission = std::int64_t;

namespace permission {
inline constexpr Permission KickMembers = 1 << 1;
inline constexpr Permission BanMembers = 1 << 2;
inline constexpr Permission Administrator = 1 << 3;
inline constexpr Permission ManageGuild = 1 << 5;
}  // namespace permission

// A command handler: the invocation context and the words after the command word.
using CommandInvokeFunc = std::function<void(Context, std::vector<std::string>)>;

// The prefixes valid in a guild (its ID as text; empty outside a guild), in
// order of preference.
using PrefixesFunc = std::function<std::vector<std::string>(const std::string& guild_id)>;

}  // namespace tessara
