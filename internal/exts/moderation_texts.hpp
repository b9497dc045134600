#pragma once
// The pure core of the moderation commands: whom the words name, the reason,
// what Discord's audit log is told, and the report's embed.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "discord/model/embed.hpp"
#include "discord/model/snowflake.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::exts {

// The target: the message's first mentioned user, whatever the words are;
// else the first word, of which only the form <@!id> is unwrapped. No words
// fail with "that is not a valid id"; a word that is no ID fails too, before
// anything is asked of Discord.
[[nodiscard]] Result<discord::Snowflake> ModerationTarget(const std::vector<discord::User>& mentions,
                                                          const std::vector<std::string>& words);

// "No Reason Given" for fewer than two words, else every word after the
// first, joined with single blanks.
std::string ModerationReason(const std::vector<std::string>& words);

// What Discord's audit log shows: "alice#1234: spamming links".
std::string AuditLogReason(const discord::User& invoker, const std::string& reason);

// A report of the logging queue: title, description, colour and the local
// time of `now` as "2020-05-17 21:04:09"; nothing else.
discord::Embed ModerationEmbed(std::string title, std::string description, std::uint32_t colour,
                               std::chrono::system_clock::time_point now);

}  // namespace halcy::exts
