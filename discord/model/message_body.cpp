#include "discord/model/message_body.hpp"

#include "support/utf8.hpp"

namespace halcy::discord {
namespace {

boost::json::array EmbedArray(const std::vector<Embed>& embeds) {
  boost::json::array out;
  for (const auto& embed : embeds) out.push_back(ToJson(embed));
  return out;
}

}  // namespace

boost::json::value ToJson(const MessageCreate& body) {
  boost::json::object out;
  // An empty message is sent as it is, for Discord to refuse.
  if (!body.Content.empty() || body.Embeds.empty()) out["content"] = ToValidUtf8(body.Content);
  if (!body.Embeds.empty()) out["embeds"] = EmbedArray(body.Embeds);
  return out;
}

boost::json::value ToJson(const MessageEdit& body) {
  boost::json::object out;
  if (body.Content) out["content"] = ToValidUtf8(*body.Content);
  if (body.Embeds) out["embeds"] = EmbedArray(*body.Embeds);
  return out;
}

}  // namespace halcy::discord
