/*
 * Single-bit masks for the 64-bit sets in Role::Permissions and Overwrite::Allow and Deny, to be
 * combined with | and tested with &. The bit numbers have gaps, so a set read from JSON may hold
 * bits that have no name here.
 */
#pragma once
// Discord's permission bits, by their documented names.
#include <cstdint>

namespace halcy::discord::permission {

// The ULL suffix keeps the shift 64 bits wide, so bit numbers of 32 and above work too.
inline constexpr std::uint64_t CreateInstantInvite = 1ULL << 0;
inline constexpr std::uint64_t KickMembers = 1ULL << 1;
inline constexpr std::uint64_t BanMembers = 1ULL << 2;
inline constexpr std::uint64_t Administrator = 1ULL << 3;
inline constexpr std::uint64_t ManageChannels = 1ULL << 4;
inline constexpr std::uint64_t ManageGuild = 1ULL << 5;
inline constexpr std::uint64_t AddReactions = 1ULL << 6;
inline constexpr std::uint64_t ViewAuditLog = 1ULL << 7;
inline constexpr std::uint64_t ViewChannel = 1ULL << 10;
inline constexpr std::uint64_t SendMessages = 1ULL << 11;
inline constexpr std::uint64_t ManageMessages = 1ULL << 13;
inline constexpr std::uint64_t EmbedLinks = 1ULL << 14;
inline constexpr std::uint64_t ReadMessageHistory = 1ULL << 16;
inline constexpr std::uint64_t MentionEveryone = 1ULL << 17;
inline constexpr std::uint64_t ManageRoles = 1ULL << 28;

}  // namespace halcy::discord::permission
