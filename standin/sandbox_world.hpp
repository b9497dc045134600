#pragma once
// The sandbox's world: one guild "Sandbox" with its channels, roles and
// members, used by halcy-sandbox and the end-to-end tests alike.
#include <string>
#include <vector>

#include "standin/world.hpp"
#include "support/error.hpp"

namespace halcy::standin {

struct SandboxMember {
  std::string name;
  std::string id;
};

// The fixed IDs of the sandbox.
namespace sandbox {
inline constexpr const char* kGuild = "200000000000000001";
inline constexpr const char* kGeneral = "300000000000000001";
inline constexpr const char* kLogs = "300000000000000002";
inline constexpr const char* kPuzzles = "300000000000000003";
inline constexpr const char* kAdminRole = "400000000000000001";
inline constexpr const char* kModeratorRole = "400000000000000002";
inline constexpr const char* kMemberRole = "400000000000000003";
inline constexpr const char* kRedRole = "400000000000000004";
inline constexpr const char* kBlueRole = "400000000000000005";
inline constexpr const char* kBotRole = "400000000000000006";
inline constexpr const char* kOwner = "500000000000000001";
inline constexpr const char* kTester = "500000000000000002";
inline constexpr const char* kAlice = "500000000000000003";
inline constexpr const char* kBob = "500000000000000004";
}  // namespace sandbox

// Builds the guild: channels general, logs and puzzles; roles Admin
// (ADMINISTRATOR), Moderator (KICK_MEMBERS, BAN_MEMBERS, MANAGE_GUILD),
// Member, Red and Blue, and the bot's own role (ADMINISTRATOR) above
// Moderator; members owner (the guild's owner), tester (Admin), alice
// (Moderator), bob (Member) and the bot.
[[nodiscard]] Status BuildSandboxWorld(World& world);

// The sandbox's people, by name (owner, tester, alice, bob).
std::vector<SandboxMember> SandboxMembers();

}  // namespace halcy::standin
