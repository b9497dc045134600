#pragma once
// The utility commands: ping, say, user, git and invite.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

// Sends "Pong!" and edits it to show how long that request took.
void pingCommand(tessara::Context context, std::vector<std::string> words);
// Repeats the words, joined with single blanks, with mass mentions defused.
void sayCommand(tessara::Context context, std::vector<std::string> words);
// An embed about the mentioned member, the member of the given ID, or the author.
void userCommand(tessara::Context context, std::vector<std::string> words);
// An embed linking the source repository.
void gitCommand(const std::string& source_url, tessara::Context context, std::vector<std::string> words);
// One invite link per client ID given, at most kMaxInviteLinks, or the bot's
// own without words. Further IDs are refused with kTooManyInvites.
inline constexpr std::size_t kMaxInviteLinks = 10;
inline constexpr std::string_view kTooManyInvites = "I only send 10 invite links at a time; the rest were skipped.";
void inviteCommand(const std::string& oauth_host, tessara::Context context, std::vector<std::string> words);

// The family's records: ping, say, user, git, invite.
Family UtilityCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
