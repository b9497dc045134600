#include "discord/model/embed.hpp"

#include "discord/model/json_read.hpp"
#include "support/utf8.hpp"

namespace halcy::discord {
namespace {

[[nodiscard]] Result<EmbedFooter> ParseFooter(const boost::json::value& value) {
  EmbedFooter footer;
  FieldReader r(value, "embed footer");
  r.Optional("text", footer.Text);
  r.Optional("icon_url", footer.IconURL);
  return r.Finish(std::move(footer));
}

[[nodiscard]] Result<EmbedAuthor> ParseAuthor(const boost::json::value& value) {
  EmbedAuthor author;
  FieldReader r(value, "embed author");
  r.Optional("name", author.Name);
  r.Optional("url", author.URL);
  r.Optional("icon_url", author.IconURL);
  return r.Finish(std::move(author));
}

[[nodiscard]] Result<EmbedField> ParseField(const boost::json::value& value) {
  EmbedField field;
  FieldReader r(value, "embed field");
  r.Optional("name", field.Name);
  r.Optional("value", field.Value);
  r.Optional("inline", field.Inline);
  return r.Finish(std::move(field));
}

// The "url" of a nested image object (thumbnail, image).
[[nodiscard]] Result<std::string> ParseImageURL(const boost::json::value& value) {
  std::string url;
  FieldReader r(value, "embed image");
  r.Optional("url", url);
  return r.Finish(std::move(url));
}

void PutText(boost::json::object& out, std::string_view key, const std::string& text) {
  if (!text.empty()) out[key] = ToValidUtf8(text);
}

}  // namespace

[[nodiscard]] Result<Embed> ParseEmbed(const boost::json::value& value) {
  Embed embed;
  FieldReader r(value, "embed");
  r.Optional("title", embed.Title);
  r.Optional("description", embed.Description);
  r.Optional("url", embed.URL);
  r.Optional("timestamp", embed.Timestamp);
  r.Optional("color", embed.Color);
  r.Nested("footer", embed.Footer, ParseFooter);
  r.Nested("thumbnail", embed.ThumbnailURL, ParseImageURL);
  r.Nested("image", embed.ImageURL, ParseImageURL);
  r.Nested("author", embed.Author, ParseAuthor);
  r.List("fields", embed.Fields, ParseField);
  return r.Finish(std::move(embed));
}

boost::json::value ToJson(const Embed& embed) {
  boost::json::object out;
  PutText(out, "title", embed.Title);
  PutText(out, "description", embed.Description);
  PutText(out, "url", embed.URL);
  PutText(out, "timestamp", embed.Timestamp);
  if (embed.Color) out["color"] = *embed.Color;
  if (embed.Footer) {
    boost::json::object footer;
    footer["text"] = ToValidUtf8(embed.Footer->Text);
    PutText(footer, "icon_url", embed.Footer->IconURL);
    out["footer"] = std::move(footer);
  }
  if (!embed.ThumbnailURL.empty()) out["thumbnail"] = {{"url", ToValidUtf8(embed.ThumbnailURL)}};
  if (!embed.ImageURL.empty()) out["image"] = {{"url", ToValidUtf8(embed.ImageURL)}};
  if (embed.Author) {
    boost::json::object author;
    author["name"] = ToValidUtf8(embed.Author->Name);
    PutText(author, "url", embed.Author->URL);
    PutText(author, "icon_url", embed.Author->IconURL);
    out["author"] = std::move(author);
  }
  if (!embed.Fields.empty()) {
    boost::json::array fields;
    for (const auto& field : embed.Fields) {
      fields.push_back(
          {{"name", ToValidUtf8(field.Name)}, {"value", ToValidUtf8(field.Value)}, {"inline", field.Inline}});
    }
    out["fields"] = std::move(fields);
  }
  return out;
}

}  // namespace halcy::discord
