#pragma once
// The bodies of Create Message and Edit Message.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/embed.hpp"

namespace halcy::discord {

// Create Message: text content and/or embeds (Discord takes up to 10).
struct MessageCreate {
  std::string Content;
  std::vector<Embed> Embeds;
};

// Edit Message: only the parts that are set change.
struct MessageEdit {
  std::optional<std::string> Content;
  std::optional<std::vector<Embed>> Embeds;
};

// {"content": ..., "embeds": [...]}. Create leaves out an empty content when
// there are embeds and an empty embed list; Edit sends exactly what is set.
// Texts are made valid UTF-8.
boost::json::value ToJson(const MessageCreate& body);
boost::json::value ToJson(const MessageEdit& body);

}  // namespace halcy::discord
