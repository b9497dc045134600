#pragma once
// A rich embed of a message.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "support/error.hpp"

namespace halcy::discord {

struct EmbedFooter {
  std::string Text;
  std::string IconURL;
  friend bool operator==(const EmbedFooter&, const EmbedFooter&) = default;
};

struct EmbedAuthor {
  std::string Name;
  std::string URL;
  std::string IconURL;
  friend bool operator==(const EmbedAuthor&, const EmbedAuthor&) = default;
};

struct EmbedField {
  std::string Name;
  std::string Value;
  bool Inline = false;
  friend bool operator==(const EmbedField&, const EmbedField&) = default;
};

struct Embed {
  std::string Title;
  std::string Description;
  std::string URL;
  // Sent as given (ISO 8601, e.g. "2020-05-17T21:04:09Z"); empty for none.
  std::string Timestamp;
  std::optional<std::uint32_t> Color;  // RGB
  std::optional<EmbedFooter> Footer;
  std::string ThumbnailURL;
  std::string ImageURL;
  std::optional<EmbedAuthor> Author;
  std::vector<EmbedField> Fields;

  friend bool operator==(const Embed&, const Embed&) = default;
};

[[nodiscard]] Result<Embed> ParseEmbed(const boost::json::value& value);

// The embed object the bot sends: only what is set (empty texts, an absent
// colour, footer or author are left out). Every text is made valid UTF-8.
boost::json::value ToJson(const Embed& embed);

}  // namespace halcy::discord
