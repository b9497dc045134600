#pragma once
// The bot's actions as the sandbox shows them: each request the bot made of
// the stand-in that changes something (a message, an edit, a reaction, a
// role change, a kick, a ban, an unban), a refused one, a presence change,
// and a line the bot printed. Each has a readable form and a JSON form.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "cmd/halcy-sandbox/directory.hpp"
#include "standin/faults.hpp"
#include "standin/world.hpp"

namespace halcy::sandbox {

struct Action {
  // {"action": "message" | "edit" | "reaction" | "role" | "kick" | "ban" |
  //  "unban" | "presence" | "refused" | "console", ...}
  boost::json::object json;
  // The readable form, one or more lines.
  std::vector<std::string> lines;
};

struct Describer {
  const Directory& names;
  const standin::World& world;
  std::string bot_name;    // "Halcy"
  std::string guild_name;  // "Sandbox"
  std::string api_prefix = "/api/v10";
  // With several gateway shards: the one that carries the guild's events,
  // and so the one whose events the bot answered; shown beside its name.
  std::optional<int> shard = std::nullopt;

  // The action behind a request of the bot; nothing for reads and for
  // requests outside the routes that act.
  std::optional<Action> Request(const standin::LoggedRequest& request) const;
  // An op 3 presence update the bot sent.
  Action Presence(const boost::json::object& update) const;
  // A line the bot printed; stream is "stdout" or "stderr".
  Action Console(const std::string& stream, const std::string& line) const;
};

// The indented lines of an embed object (title, description, fields,
// footer, colour, and the rest that a reader sees).
// Mentions of known IDs are shown by name when names is given.
std::vector<std::string> EmbedLines(const boost::json::object& embed, const Directory* names = nullptr);

// A member of object as text: strings as they are, null and absent as "",
// other values as JSON.
std::string text(const boost::json::object& object, std::string_view key);

// Why Discord refuses a message body, as far as one can tell from the body
// alone ("empty message", "content over 2,000 characters", ...), or empty.
std::string MessageRefusal(const boost::json::object& body);

}  // namespace halcy::sandbox
