#pragma once
// Puzzle distribution: a puzzle mail becomes one embed, one row of puzzles,
// and one post (with a mention of the guild's puzzle role) and one record in
// every guild that set a puzzle channel.
#include <string>
#include <string_view>

#include "discord/model/embed.hpp"
#include "discord/session.hpp"
#include "internal/postgres/puzzles_store.hpp"
#include "pkg/email/mail.hpp"

namespace halcy::puzzles {

inline constexpr std::string_view kPuzzleCut = "----------";  // ten hyphens

struct PuzzleSettings {
  // The puzzle service's web address, the embed's URL.
  std::string ServiceURL = "https://www.dailycodingproblem.com";
};

// The text before the first ten hyphens (the whole text without them), not
// trimmed.
std::string CutPuzzle(std::string_view text);

// The puzzle's embed: title and footer "Daily Coding Problem", the URL, the
// piece in a code block, the mail's date as the timestamp.
discord::Embed PuzzleEmbed(std::string_view piece, const email::MailDate& date, const PuzzleSettings& settings);

// Stores the puzzle and posts it to every guild with a puzzle channel, one
// guild after another in the order the guilds query returns them.
void ProcessPuzzleEmail(const email::Mail& mail, discord::Session& session, const postgres::PuzzlesStore& store,
                        const PuzzleSettings& settings);

}  // namespace halcy::puzzles
