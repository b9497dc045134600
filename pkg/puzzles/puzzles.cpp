#include "pkg/puzzles/puzzles.hpp"

#include <optional>

#include "discord/cache/state_cache.hpp"
#include "support/console.hpp"

namespace halcy::puzzles {

std::string CutPuzzle(std::string_view text) {
  return std::string(text.substr(0, text.find(kPuzzleCut)));
}

discord::Embed PuzzleEmbed(std::string_view piece, const email::MailDate& date, const PuzzleSettings& settings) {
  discord::Embed embed;
  embed.Title = "Daily Coding Problem";
  embed.URL = settings.ServiceURL;
  embed.Description = "```" + std::string(piece) + "```";
  embed.Timestamp = date.Rfc3339();
  embed.Footer = discord::EmbedFooter{.Text = "Daily Coding Problem", .IconURL = {}};
  return embed;
}

namespace {

// The role mention for the guild's puzzle role, when the cache knows the role.
// The guild's puzzle role as the cache holds it; nothing when it is unset,
// deleted or the guild is not cached.
std::optional<discord::Snowflake> puzzleRole(discord::Session& session, const postgres::PuzzleGuild& guild) {
  if (!guild.PuzzleRole) return std::nullopt;
  auto role = session.State().GetRole(guild.ID, *guild.PuzzleRole);
  if (!role) return std::nullopt;
  return role->ID;
}

}  // namespace

void ProcessPuzzleEmail(const email::Mail& mail, discord::Session& session, const postgres::PuzzlesStore& store,
                        const PuzzleSettings& settings) {
  email::MailText text = mail.PlainText();
  if (text.WalkError) Log(text.WalkError->text());
  if (text.Text.empty()) return;
  const std::string piece = CutPuzzle(text.Text);

  auto date = mail.Date();
  if (!date) {
    Log(date.error().text());
    return;
  }
  const discord::Embed embed = PuzzleEmbed(piece, *date, settings);

  std::vector<postgres::PuzzleGuild> guilds;
  if (auto found = store.Guilds(); !found) {
    Log(found.error().text());
  } else {
    for (const auto& unreadable : found->Unreadable) Log(unreadable.text());
    guilds = std::move(found->Rows);
  }

  auto puzzle_id = store.AddPuzzle(piece, date->WallClock());
  if (!puzzle_id) {
    Log(puzzle_id.error().text());
    return;
  }

  for (const auto& guild : guilds) {
    if (!guild.PuzzleChannel) continue;
    discord::MessageCreate body;
    // The role mention is the one ping the post is meant to make.
    if (auto role = puzzleRole(session, guild)) {
      body.Content = "<@&" + role->ToString() + ">";
      body.AllowedRoles = {*role};
    }
    body.Embeds.push_back(embed);
    body.LogFailure = false;  // the failure's own line follows below
    auto sent = session.CreateMessage(guild.PuzzleChannel, body);
    if (!sent) {
      Log(sent.error().text());
      continue;
    }
    if (auto recorded = store.RecordPost(guild.ID, *puzzle_id, sent->ID); !recorded) {
      Log(recorded.error().text());
    }
  }
}

}  // namespace halcy::puzzles
