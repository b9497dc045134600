#include "discord/model/message_body.hpp"

#include "support/utf8.hpp"

namespace halcy::discord {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

Embed CutEmbed(Embed embed) {
  embed.Title = CutText(embed.Title, limits::kEmbedTitle);
  embed.Description = CutText(embed.Description, limits::kEmbedDescription);
  if (embed.Footer) embed.Footer->Text = CutText(embed.Footer->Text, limits::kEmbedFooter);
  if (embed.Author) embed.Author->Name = CutText(embed.Author->Name, limits::kEmbedAuthorName);
  for (auto& field : embed.Fields) {
    field.Name = CutText(field.Name, limits::kEmbedFieldName);
    field.Value = CutText(field.Value, limits::kEmbedFieldValue);
  }
  return embed;
}

boost::json::array EmbedArray(const std::vector<Embed>& embeds) {
  boost::json::array out;
  for (const auto& embed : embeds) out.push_back(ToJson(CutEmbed(embed)));
  return out;
}

// Users named in the text ping; @everyone, @here and roles do not, apart
// from the roles the body names.
boost::json::object AllowedMentions(const std::vector<Snowflake>& roles) {
  boost::json::object out;
  out["parse"] = boost::json::array{"users"};
  if (!roles.empty()) {
    boost::json::array ids;
    for (const auto role : roles) {
      // Discord takes at most 100 IDs here.
      if (role && ids.size() < 100) ids.push_back(boost::json::value(role.ToString()));
    }
    out["roles"] = std::move(ids);
  }
  return out;
}

}  // namespace

std::string CutText(std::string_view text, std::size_t max) {
  std::string valid = ToValidUtf8(text);
  // Walk code points: a code point starts at every byte that is not a
  // continuation byte.
  std::size_t points = 0;
  std::size_t keep = 0;  // bytes of the first max - 1 code points
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (Continuation(static_cast<unsigned char>(valid[i]))) continue;
    if (points + 1 == max) keep = i;
    if (++points > max) {
      if (max == 0) return {};
      valid.resize(keep);
      valid += kEllipsis;
      return valid;
    }
  }
  return valid;
}

boost::json::value ToJson(const MessageCreate& body) {
  boost::json::object out;
  // An empty message is sent as it is, for Discord to refuse.
  if (!body.Content.empty() || body.Embeds.empty()) out["content"] = CutText(body.Content, limits::kContent);
  if (!body.Embeds.empty()) out["embeds"] = EmbedArray(body.Embeds);
  out["allowed_mentions"] = AllowedMentions(body.AllowedRoles);
  if (!body.Nonce.empty()) {
    out["nonce"] = body.Nonce.substr(0, limits::kNonce);
    out["enforce_nonce"] = true;
  }
  return out;
}

boost::json::value ToJson(const MessageEdit& body) {
  boost::json::object out;
  if (body.Content) out["content"] = CutText(*body.Content, limits::kContent);
  if (body.Embeds) out["embeds"] = EmbedArray(*body.Embeds);
  out["allowed_mentions"] = AllowedMentions(body.AllowedRoles);
  return out;
}

}  // namespace halcy::discord
