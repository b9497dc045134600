/*
 * Turns the bot's logged requests, presence updates and printed lines into Actions, each pairing
 * display lines with a JSON object. Request matches a path to a route, lets that route's branch
 * fill both halves, and at its end rewrites them if the status shows a refusal. Message-like
 * bodies go through embedsOf and EmbedLines, with IDs made readable by the Directory.
 * MessageRefusal looks only at a body, and Request consults it only for a message or edit that did
 * not succeed.
 */
#include "cmd/halcy-sandbox/actions.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "standin/api_routes.hpp"

namespace halcy::sandbox {
namespace {

namespace json = boost::json;
using Kind = Directory::Kind;

}  // namespace

// A caller cannot tell a missing key from an empty string, so optional parts need just one empty()
// test. A number such as 5 comes back as "5".
std::string text(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr) return {};
  if (value->is_string()) return std::string(value->get_string());
  if (value->is_null()) return {};
  return json::serialize(*value);
}

namespace {

// A member of the wrong type counts as absent. The pointer points into object, so it must not
// outlive it or a change to it.
const json::object* child(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value && value->is_object() ? &value->get_object() : nullptr;
}

std::size_t characters(std::string_view s) {
  std::size_t count = 0;
  // Counts UTF-8 code points by skipping continuation bytes, whose top bits are 10. "é" is 0xC3
  // 0xA9: the first byte counts, the second masks to 0x80 and does not, giving 1.
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  return count;
}

std::string statusText(int status) {
  switch (status) {
    // Zero stands for a request that got no HTTP status. It lies outside 200 to 299, so Request
    // reports it as refused too.
    case 0:
      return "connection dropped";
    case 400:
      return "400 Bad Request";
    case 401:
      return "401 Unauthorized";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    case 405:
      return "405 Method Not Allowed";
    case 429:
      return "429 Too Many Requests";
    default:
      return std::to_string(status);
  }
}

// Content lines after a speaker: the first beside it, the rest indented.
void addContent(std::vector<std::string>& lines, const std::string& head, const std::string& content) {
  std::size_t start = 0;
  bool first = true;
  // The loop pushes before it tests for the end, so empty content still yields one line with the
  // head alone. Request relies on that when it edits the first line of a refused message. "a\nb"
  // gives head + "a", then "    b".
  for (;;) {
    const auto newline = content.find('\n', start);
    const std::string part = content.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
    lines.push_back(first ? head + part : "    " + part);
    first = false;
    if (newline == std::string::npos) break;
    start = newline + 1;
  }
}

// An "embeds" array wins over a single "embed" object, even when the array is empty. The result is
// a copy, so callers may store it in the JSON and walk it separately.
json::array embedsOf(const json::object& body) {
  if (const auto* list = body.if_contains("embeds"); list && list->is_array()) return list->get_array();
  if (const auto* one = body.if_contains("embed"); one && one->is_object()) return json::array{*one};
  return {};
}

void addEmbeds(std::vector<std::string>& lines, const json::array& embeds, const Directory& names) {
  for (const auto& embed : embeds) {
    // Entries that are not objects are left out of the display only; they stay in the JSON, and
    // MessageRefusal names them as a reason.
    if (!embed.is_object()) continue;
    for (auto& line : EmbedLines(embed.get_object(), &names)) lines.push_back(std::move(line));
  }
}

}  // namespace

std::vector<std::string> EmbedLines(const json::object& embed, const Directory* names) {
  std::vector<std::string> lines;
  auto text = [names](const json::object& object, std::string_view key) {
    // The qualification is needed: inside this lambda the plain name text means the lambda itself,
    // which hides the function.
    const std::string value = sandbox::text(object, key);
    return names ? names->ReadableMentions(value) : value;
  };
  // A labelled value; its further lines stay inside the block.
  auto add = [&](const std::string& label, const std::string& value) {
    // Lets the calls below pass optional parts without checking first, since an absent part
    // arrives here as an empty string.
    if (value.empty()) return;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      const auto newline = value.find('\n', start);
      const auto part = value.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
      lines.push_back(first ? "    | " + label + part : "    |   " + part);
      if (newline == std::string::npos) break;
      start = newline + 1;
    }
  };
  if (const auto* author = child(embed, "author")) add("author: ", text(*author, "name"));
  add("title: ", text(embed, "title"));
  add("url: ", text(embed, "url"));
  add("", text(embed, "description"));
  if (const auto* fields = embed.if_contains("fields"); fields && fields->is_array()) {
    for (const auto& field : fields->get_array()) {
      if (!field.is_object()) continue;
      const auto& f = field.get_object();
      const auto* in_line = f.if_contains("inline");
      const bool is_inline = in_line && in_line->is_bool() && in_line->get_bool();
      const std::string name = text(f, "name");
      // Avoids a doubled colon: both "Score" and "Score:" with value 5 read "Score: 5". The inline
      // mark goes before the separator, as in "Score (inline): 5".
      add(name + (is_inline ? " (inline)" : "") + (name.ends_with(':') ? " " : ": "), text(f, "value"));
    }
  }
  if (const auto* thumbnail = child(embed, "thumbnail")) add("thumbnail: ", text(*thumbnail, "url"));
  if (const auto* image = child(embed, "image")) add("image: ", text(*image, "url"));
  if (const auto* footer = child(embed, "footer")) add("footer: ", text(*footer, "text"));
  add("time: ", text(embed, "timestamp"));
  if (const auto* color = embed.if_contains("color"); color && color->is_number()) {
    // Pads to six upper-case hex digits, so 255 shows as "#0000FF".
    add("colour: ", fmt::format("#{:06X}", color->to_number<std::int64_t>()));
  }
  // Keeps an embed visible even when it holds nothing that is shown here, and guarantees callers
  // at least one line.
  if (lines.empty()) lines.push_back("    | (empty embed)");
  return lines;
}

// Returns the first reason found, so the order of the checks decides which one is shown when
// several apply. Lengths are in code points, not bytes. An empty result means only that the body
// shows no reason; the request may still have been refused for another.
std::string MessageRefusal(const json::object& body) {
  const std::string content = text(body, "content");
  const auto embeds = embedsOf(body);
  // Content of nothing but spaces, tabs and line breaks counts as empty, but any embed makes up
  // for it.
  if (content.find_first_not_of(" \t\r\n") == std::string::npos && embeds.empty()) return "empty message";
  if (characters(content) > 2000) return fmt::format("content of {} characters, over 2,000", characters(content));
  if (embeds.size() > 10) return "more than 10 embeds";
  // Runs over all embeds of the message, not one at a time, and takes in titles, descriptions,
  // field names and values, footers and author names.
  std::size_t total = 0;
  for (const auto& value : embeds) {
    if (!value.is_object()) return "an embed that is not an object";
    const auto& embed = value.get_object();
    const auto title = characters(text(embed, "title"));
    const auto description = characters(text(embed, "description"));
    total += title + description;
    if (title > 256 || description > 4096) return "an embed over its limits";
    if (const auto* fields = embed.if_contains("fields"); fields && fields->is_array()) {
      if (fields->get_array().size() > 25) return "an embed over its limits";
      for (const auto& field : fields->get_array()) {
        if (!field.is_object()) continue;
        const auto name = characters(text(field.get_object(), "name"));
        const auto value_size = characters(text(field.get_object(), "value"));
        if (name > 256 || value_size > 1024) return "an embed over its limits";
        total += name + value_size;
      }
    }
    if (const auto* footer = child(embed, "footer")) {
      const auto size = characters(text(*footer, "text"));
      if (size > 2048) return "an embed over its limits";
      total += size;
    }
    if (const auto* author = child(embed, "author")) total += characters(text(*author, "name"));
  }
  // Catches bodies whose parts each pass: two embeds with descriptions of 3,500 characters are
  // both under 4,096, but together make 7,000.
  if (total > 6000) return "embeds over 6,000 characters together";
  return {};
}

// Each branch below must set j["action"], set place, and push a first line that starts with place,
// because the refusal step at the end reads all three. A new route needs a branch that does the
// same, or it falls through to nullopt.
std::optional<Action> Describer::Request(const standin::LoggedRequest& request) const {
  // The added slash keeps a longer prefix such as "/api/v100" from matching. Only the prefix
  // itself is cut off below, so "/api/v10/channels/1" is matched as "/channels/1".
  if (request.method == "GET" || !request.path.starts_with(api_prefix + "/")) return std::nullopt;
  auto match = standin::MatchRoute(request.method, request.path.substr(api_prefix.size()));
  if (!match || match->route == nullptr) return std::nullopt;
  const std::string route(match->route->path);
  const auto& params = match->params;
  auto param = [&](const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  // Stays an empty object when the request body is empty, is not valid JSON or is not an object,
  // so the branches can read keys without checking. The command list is an array and is therefore
  // parsed again in its own branch.
  json::object body;
  if (!request.body.empty()) {
    boost::system::error_code ec;
    auto parsed = json::parse(request.body, ec);
    if (!ec && parsed.is_object()) body = std::move(parsed.get_object());
  }
  const std::string reason = standin::PercentDecode(request.Header("x-audit-log-reason"));

  Action action;
  const std::string bot = shard ? bot_name + " (shard " + std::to_string(*shard) + ")" : bot_name;
  if (shard) action.json["shard"] = *shard;
  std::string place;  // "[#general]" or "[Sandbox]"
  std::string what;   // the readable action after the place
  std::string refusal_detail;
  auto& j = action.json;
  // Fills the JSON and place together, so it has to run before a branch builds its line.
  // guildPlace does the same for guild routes.
  auto channelPlace = [&] {
    const std::string id = param("channel_id");
    const std::string name = names.Name(Kind::Channel, id);
    j["channel"] = name;
    j["channel_id"] = id;
    place = "[#" + name + "]";
  };
  auto guildPlace = [&] {
    j["guild"] = guild_name;
    j["guild_id"] = param("guild_id");
    place = "[" + guild_name + "]";
  };
  // Records the user in the JSON as well as returning the name, so a branch that skips it loses
  // user and user_id.
  auto target = [&] {
    const std::string id = param("user_id");
    const std::string name = names.Name(Kind::User, id);
    j["user"] = name;
    j["user_id"] = id;
    return name;
  };
  const std::string because = reason.empty() ? "" : " (reason: " + reason + ")";
  if (!reason.empty()) j["reason"] = reason;

  if (route == "/channels/{channel_id}/messages" || route == "/channels/{channel_id}/messages/{message_id}") {
    const bool edit = request.method == "PATCH";
    j["action"] = edit ? "edit" : "message";
    channelPlace();
    if (edit) j["message_id"] = param("message_id");
    const std::string content = text(body, "content");
    j["content"] = content;
    j["embeds"] = embedsOf(body);
    // Only a failed request is examined. When the body gives no reason, the detail stays empty and
    // the status text stands alone.
    if (request.status < 200 || request.status >= 300) refusal_detail = MessageRefusal(body);
    addContent(action.lines, place + " " + bot + (edit ? " edited a message: " : ": "),
               names.ReadableMentions(content));
    addEmbeds(action.lines, embedsOf(body), names);
  } else if (route == "/channels/{channel_id}/messages/{message_id}/reactions/{emoji_name}/@me") {
    j["action"] = "reaction";
    channelPlace();
    const std::string emoji = param("emoji_name");
    j["emoji"] = emoji;
    j["message_id"] = param("message_id");
    // The wording used when the world does not know the message or it has no author object.
    std::string whose = "a message";
    if (auto message = world.MessageObject(param("channel_id"), param("message_id"))) {
      if (const auto* author = child(*message, "author")) whose = text(*author, "username") + "'s message";
    }
    action.lines.push_back(place + " " + bot + " reacted " + emoji + " to " + whose);
  } else if (route == "/guilds/{guild_id}/members/{user_id}/roles/{role_id}") {
    const bool add = request.method == "PUT";
    j["action"] = "role";
    j["change"] = add ? "add" : "remove";
    guildPlace();
    const std::string user = target();
    const std::string role = names.Name(Kind::Role, param("role_id"));
    j["role"] = role;
    j["role_id"] = param("role_id");
    action.lines.push_back(place + " " + bot +
                           (add ? " gave " + user + " the role " + role : " took the role " + role + " from " + user) +
                           because);
  } else if (route == "/guilds/{guild_id}/members/{user_id}") {
    j["action"] = "kick";
    guildPlace();
    // The call to target() inside the line is also what puts the kicked user into the JSON.
    action.lines.push_back(place + " " + bot + " kicked " + target() + because);
  } else if (route == "/guilds/{guild_id}/bans/{user_id}") {
    const bool ban = request.method == "PUT";
    j["action"] = ban ? "ban" : "unban";
    guildPlace();
    const std::string user = target();
    std::string deleting;
    if (ban) {
      // Whichever key is present is kept in the JSON, even at 0, but only a positive value is
      // mentioned in the line. If both are positive, the days text replaces the seconds text, as
      // it comes second. A value of 3600 seconds reads "of the last 3600 seconds".
      for (const char* key : {"delete_message_seconds", "delete_message_days"}) {
        if (const auto* v = body.if_contains(key); v && v->is_number()) {
          j[key] = *v;
          const auto n = v->to_number<std::int64_t>();
          if (n > 0) {
            deleting = std::string(", deleting their messages of the last ") + std::to_string(n) +
                       (std::string_view(key) == "delete_message_days" ? " days" : " seconds");
          }
        }
      }
    }
    action.lines.push_back(place + " " + bot + (ban ? " banned " : " unbanned ") + user + deleting + because);
  } else if (route == "/applications/{application_id}/commands" ||
             route == "/applications/{application_id}/guilds/{guild_id}/commands") {
    j["action"] = "register";
    place = "[" + guild_name + "]";
    std::size_t count = 0;
    // The body is expected to be an array, which the object-only parse above discarded. Anything
    // else leaves the count at 0.
    if (!request.body.empty()) {
      boost::system::error_code ec;
      auto parsed = json::parse(request.body, ec);
      if (!ec && parsed.is_array()) count = parsed.get_array().size();
    }
    j["commands"] = count;
    action.lines.push_back(place + " " + bot + " registered " + std::to_string(count) + " slash commands" +
                           (route.find("{guild_id}") != std::string::npos ? " in this guild" : ""));
  } else if (route.starts_with("/interactions/") || route.starts_with("/webhooks/")) {
    // The bot's answers to slash commands: the response, its edits, follow-ups.
    place = "[slash]";
    // An interaction response nests its message under "data", while a webhook body is the message
    // itself. A null pointer means a response without a message.
    const json::object* data = route.starts_with("/interactions/") ? child(body, "data") : &body;
    const auto* flags = data ? data->if_contains("flags") : nullptr;
    // Tests one bit, so other flags may be set beside it: 68 is 64 + 4 and still counts as
    // ephemeral.
    const bool ephemeral = flags && flags->is_int64() && (flags->get_int64() & 64) != 0;
    const auto* type = body.if_contains("type");
    const bool deferral = route.starts_with("/interactions/") && type && type->is_int64() && type->get_int64() == 5;
    std::string verb;
    // Deferral is tested first because it arrives on the same route as an ordinary answer and
    // would otherwise be shown as one with no content.
    if (deferral) {
      j["action"] = "defer";
      verb = " is thinking...";
    } else if (request.method == "DELETE") {
      j["action"] = "delete-answer";
      verb = " removed its answer";
    } else if (route.starts_with("/interactions/")) {
      j["action"] = "answer";
      verb = " answered: ";
    } else if (request.method == "POST") {
      j["action"] = "follow-up";
      verb = " followed up: ";
    } else {
      j["action"] = "edit-answer";
      verb = " edited its answer: ";
    }
    j["ephemeral"] = ephemeral;
    // These cases have no text to show, so the JSON gets no content or embeds keys either.
    if (!data || deferral || request.method == "DELETE") {
      action.lines.push_back(place + " " + bot + verb);
    } else {
      const std::string content = text(*data, "content");
      j["content"] = content;
      j["embeds"] = embedsOf(*data);
      addContent(action.lines, place + " " + bot + (ephemeral ? " (only the user sees it)" : "") + verb,
                 names.ReadableMentions(content));
      addEmbeds(action.lines, embedsOf(*data), names);
    }
  } else {
    return std::nullopt;
  }

  if (request.status < 200 || request.status >= 300) {
    // Copied out before the next line overwrites it, so the JSON still tells what the bot tried to
    // do.
    const std::string attempted(j["action"].as_string());
    j["action"] = "refused";
    j["attempted"] = attempted;
    j["status"] = request.status;
    std::string why = statusText(request.status);
    if (!refusal_detail.empty()) {
      j["why"] = refusal_detail;
      why += ": " + refusal_detail;
    }
    // "[#general] Halcy: x" becomes "[#general] REFUSED (400 Bad Request: empty message) Halcy: x".
    auto& head = action.lines.front();
    // place.size() is the offset just past the bracketed place, which holds only while the first
    // line begins with place.
    head.insert(place.size(), " REFUSED (" + why + ")");
  }
  return action;
}

Action Describer::Presence(const json::object& update) const {
  Action action;
  auto& j = action.json;
  j["action"] = "presence";
  const std::string status = text(update, "status");
  j["status"] = status;
  std::string activity, type_word = "Playing";
  int type = 0;
  const json::object* game = child(update, "game");
  // Only the first activity is used, and it takes precedence over a "game" object. An empty list
  // leaves "game" in force.
  if (const auto* list = update.if_contains("activities");
      list && list->is_array() && !list->get_array().empty() && list->get_array()[0].is_object()) {
    game = &list->get_array()[0].get_object();
  }
  if (game) {
    activity = text(*game, "name");
    if (const auto* t = game->if_contains("type"); t && t->is_number()) type = t->to_number<int>();
  }
  static constexpr const char* kTypes[] = {"Playing", "Streaming", "Listening to", "Watching", "", "Competing in"};
  // An index outside the table keeps the default "Playing". Type 4 has an empty word, so the
  // activity name is printed without one.
  if (type >= 0 && type < 6) type_word = kTypes[type];
  j["activity"] = activity;
  j["type"] = type;
  j["afk"] = update.contains("afk") ? update.at("afk") : json::value(false);
  std::string line = "[presence] " + bot_name + " is " + (status.empty() ? "online" : status);
  // Status "idle" with type 3 and name "chess" ends as "is idle, Watching chess". Without an
  // activity name the line stops after the status, though the JSON still holds the type.
  if (!activity.empty()) line += ", " + (type_word.empty() ? std::string() : type_word + " ") + activity;
  action.lines.push_back(line);
  return action;
}

Action Describer::Console(const std::string& stream, const std::string& line) const {
  Action action;
  action.json["action"] = "console";
  action.json["stream"] = stream;
  action.json["content"] = line;
  // Any stream other than "stderr" gets the plain "[halcy] " label.
  action.lines.push_back((stream == "stderr" ? "[halcy log] " : "[halcy] ") + line);
  return action;
}

}  // namespace halcy::sandbox
