#include "internal/puzzles/puzzles.hpp"

#include <optional>

#include "discord/cache/permissions.hpp"
#include "discord/cache/state_cache.hpp"
#include "discord/model/message_body.hpp"
#include "support/console.hpp"
#include "support/utf8.hpp"

namespace halcy::puzzles {

std::string CutPuzzle(std::string_view text) { return std::string(text.substr(0, text.find(kPuzzleCut))); }

namespace {

constexpr std::string_view kFence = "```";

}  // namespace

std::string FencedPiece(std::string_view piece) {
  const std::string valid = ToValidUtf8(piece);
  std::string broken;
  broken.reserve(valid.size() + valid.size() / 4);
  // The opening fence ends in a backquote, and so does the closing one
  // begin: a backquote at either end gets its break too.
  if (valid.starts_with('`')) broken += kFenceBreak;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    broken.push_back(valid[i]);
    if (valid[i] == '`' && (i + 1 == valid.size() || valid[i + 1] == '`')) broken += kFenceBreak;
  }
  // A cut ends in "…", never in a backquote.
  return discord::CutText(broken, discord::limits::kEmbedDescription - 2 * kFence.size());
}

std::string StoredPiece(std::string_view piece) {
  std::string valid = ToValidUtf8(piece);
  if (valid.size() <= kStoredPieceLimit) return valid;
  std::size_t keep = kStoredPieceLimit;
  // Back to the first byte of the character the limit falls in.
  while (keep > 0 && (static_cast<unsigned char>(valid[keep]) & 0xC0) == 0x80) --keep;
  valid.resize(keep);
  return valid;
}

discord::Embed PuzzleEmbed(std::string_view piece, const email::MailDate& date, const PuzzleSettings& settings) {
  discord::Embed embed;
  embed.Title = "Daily Coding Problem";
  embed.URL = settings.ServiceURL;
  embed.Description = std::string(kFence) + FencedPiece(piece) + std::string(kFence);
  embed.Timestamp = date.Rfc3339();
  embed.Footer = discord::EmbedFooter{.Text = "Daily Coding Problem", .IconURL = {}};
  return embed;
}

namespace {

// The guild's puzzle role as the cache holds it; nothing when it is unset,
// deleted or the guild is not cached.
std::optional<discord::Role> puzzleRole(discord::Session& session, const postgres::PuzzleGuild& guild) {
  if (!guild.PuzzleRole) return std::nullopt;
  auto role = session.State().GetRole(guild.ID, *guild.PuzzleRole);
  if (!role) return std::nullopt;
  return *role;
}

// The bot's own bits in the channel, from the cache (in a thread, its
// parent's); none when the cache can't tell.
std::uint64_t botPermissions(const discord::StateCache& cache, discord::Snowflake guild_id,
                             discord::Snowflake channel_id) {
  auto bot = cache.GetReadyUser();
  auto guild = cache.GetGuild(guild_id);
  auto channel = cache.GetChannel(channel_id);
  if (!bot || !guild || !channel || channel->GuildID != guild_id) return 0;
  auto source = discord::OverwritesChannel(cache, *channel);
  if (!source) return 0;
  auto member = cache.GetMember(guild_id, bot->ID);
  return discord::ChannelPermissions(*guild, *source, member ? &*member : nullptr, bot->ID);
}

}  // namespace

void ProcessPuzzleEmail(const email::Mail& mail, discord::Session& session, const postgres::PuzzlesStore& store,
                        const PuzzleSettings& settings) {
  email::MailText text = mail.PlainText();
  if (text.WalkError) Log(text.WalkError->text());
  if (text.Text.empty()) return;
  const std::string piece = CutPuzzle(text.Text);
  const std::string stored = StoredPiece(piece);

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

  auto puzzle_id = store.AddPuzzle(stored, date->WallClock());
  if (!puzzle_id) {
    Log(puzzle_id.error().text());
    return;
  }

  for (const auto& guild : guilds) {
    if (!guild.PuzzleChannel) continue;
    discord::MessageCreate body;
    // The role mention is the one ping the post is meant to make, and it is
    // asked for only where the bot's mention may ping the role: the role's
    // flag and the bot's own bits as they are now.
    if (auto role = puzzleRole(session, guild)) {
      body.Content = "<@&" + role->ID.ToString() + ">";
      if (discord::MentionPings(*role, guild.ID, botPermissions(session.State(), guild.ID, guild.PuzzleChannel))) {
        body.AllowedRoles = {role->ID};
      }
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
