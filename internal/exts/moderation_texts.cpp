/*
 * Turns the words and mentions of a moderation command into its target, its reason and the texts
 * for the audit log and the report. Only the search for the target returns an error; the rest is
 * formatting. The reason skips the first word even when the target came from a mention, so that
 * word never shows up in it.
 */
#include "internal/exts/moderation_texts.hpp"

#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/discord_utils/zoned_time.hpp"

namespace halcy::exts {

[[nodiscard]] Result<discord::Snowflake> ModerationTarget(const std::vector<discord::User>& mentions,
                                                          const std::vector<std::string>& words) {
  if (!mentions.empty()) return mentions.front().ID;
  if (words.empty()) return Fail("that is not a valid id");
  std::string_view word = words.front();
  // The 4 counts the three opening bytes and the closing one: "<@!42>" has six bytes, so two are
  // kept from index 3, "42". A word in another form, such as "<@42>", goes to Parse unchanged.
  if (word.size() >= 4 && word.starts_with("<@!") && word.ends_with(">")) word = word.substr(3, word.size() - 4);
  return discord::Snowflake::Parse(word);
}

std::string ModerationReason(const std::vector<std::string>& words) {
  if (words.size() < 2) return "No Reason Given";
  return fmt::format("{}", fmt::join(words.begin() + 1, words.end(), " "));
}

std::string AuditLogReason(const discord::User& invoker, const std::string& reason) {
  return fmt::format("{}#{}: {}", invoker.Username, invoker.Discriminator, reason);
}

discord::Embed ModerationEmbed(std::string title, std::string description, std::uint32_t colour,
                               std::chrono::system_clock::time_point now) {
  discord::Embed embed;
  embed.Title = std::move(title);
  embed.Description = std::move(description);
  embed.Color = colour;
  embed.Timestamp = discord_utils::FormatStamp(discord_utils::LocalTime(now));
  return embed;
}

}  // namespace halcy::exts
