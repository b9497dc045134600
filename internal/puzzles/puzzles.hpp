#pragma once
// Puzzle distribution: a puzzle mail becomes one embed, one row of puzzles,
// and one post (with a mention of the guild's puzzle role) and one record in
// every guild that set a puzzle channel.
#include <cstddef>
#include <string>
#include <string_view>

#include "discord/model/embed.hpp"
#include "discord/session.hpp"
#include "internal/postgres/puzzles_store.hpp"
#include "pkg/email/mail.hpp"

namespace halcy::puzzles {

inline constexpr std::string_view kPuzzleCut = "----------";  // ten hyphens

// The most of a puzzle piece the puzzles table keeps, in bytes.
inline constexpr std::size_t kStoredPieceLimit = 64 * 1024;

// Put between two backquotes so that a run of them never reads as a fence:
// U+200D ZERO WIDTH JOINER, which shows as nothing.
inline constexpr std::string_view kFenceBreak = "\u200D";

struct PuzzleSettings {
  // The puzzle service's web address, the embed's URL.
  std::string ServiceURL = "https://www.dailycodingproblem.com";
};

// The text before the first ten hyphens (the whole text without them), not
// trimmed.
std::string CutPuzzle(std::string_view text);

// The piece as it goes between the code block's fences: valid UTF-8, a
// zero-width joiner after every backquote that another follows and at either
// end next to a backquote, so that nothing in it closes the block, and cut
// (ending in "…") so that the whole block fits the embed description.
std::string FencedPiece(std::string_view piece);

// The piece as the puzzles table keeps it: valid UTF-8, at most
// kStoredPieceLimit bytes, cut at a character's edge.
std::string StoredPiece(std::string_view piece);

// The puzzle's embed: title and footer "Daily Coding Problem", the URL, the
// fenced piece in a code block, the mail's date as the timestamp.
discord::Embed PuzzleEmbed(std::string_view piece, const email::MailDate& date, const PuzzleSettings& settings);

// Stores the puzzle and posts it to every guild with a puzzle channel, one
// guild after another in the order the guilds query returns them. The post
// mentions the guild's puzzle role, and pings it only where the bot's
// mention of it may ping: a mentionable role, or any role when the bot holds
// MENTION_EVERYONE in the puzzle channel.
void ProcessPuzzleEmail(const email::Mail& mail, discord::Session& session, const postgres::PuzzlesStore& store,
                        const PuzzleSettings& settings);

}  // namespace halcy::puzzles
