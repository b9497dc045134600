// The bot's REST requests against the world, answered as Discord answers
// them.
#include <algorithm>
#include <cctype>
#include <charconv>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "standin/world.hpp"
#include "standin/world_state.hpp"

namespace halcy::standin {

namespace json = boost::json;

namespace {

// These are inclusive limits: the checks that use them refuse only what is larger, so content of
// exactly 2000 code points, a list of exactly 10 embeds and an embed with exactly 6000 counted
// code points all pass.
constexpr int kMaxContent = 2000;
constexpr int kMaxEmbeds = 10;
constexpr int kMaxEmbedTotal = 6000;

// The success reply of handlers that have nothing to show. It is also the answer when a request
// changes nothing, such as a reaction the bot already gave or a role the member already has; in
// those cases no event is queued.
ApiReply NoContent() { return ApiReply{204, nullptr}; }
ApiReply ArchivedThread() { return ErrorReply(400, 50083, "Operation cannot be performed on an archived thread"); }
ApiReply MissingPermissions() { return ErrorReply(403, 50013, "Missing Permissions"); }
// The two 403 replies are not interchangeable. This one means the bot cannot see the thing at all:
// it is no member of the guild or lacks View Channel. MissingPermissions means it can see it but
// lacks the right, or the rank, for the action.
ApiReply MissingAccess() { return ErrorReply(403, 50001, "Missing Access"); }

// Turns a JSON value into text for an error message or an ID comparison. A string comes back
// without quotes, because serialize would add them: the string abc gives abc, the number 12 gives
// 12, and an object gives its JSON text.
std::string Shown(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  return json::serialize(value);
}

// True for an empty text as well, since all_of holds on an empty range. The lambda takes unsigned
// char because isspace is undefined for negative values, which the bytes of multi-byte UTF-8
// characters would be where char is signed.
bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Discord reads the usual ISO 8601 forms: a date, optionally a time ('T' or a
// blank between), optionally fractions and a zone.
bool IsIsoTime(std::string_view t) {
  // Tests that n digits stand at position at. The bounds test comes first, so callers may ask
  // about positions past the end and simply get false; the later steps of the parser rely on that.
  auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > t.size()) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
  };
  // The size test stands before t[4] and t[7] are read, so short input is refused without reading
  // past its end. Only the shape is looked at here: four digits, a dash, two digits, a dash, two
  // digits.
  if (!digits(0, 4) || t.size() < 10 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2)) {
    return false;
  }
  std::size_t at = 10;
  if (at == t.size()) return true;
  if (t[at] != 'T' && t[at] != ' ') return false;
  ++at;
  // Hours and minutes are both needed once a time has begun. The comparison with t.size() guards
  // the read of the colon: for a text ending in "T12" the two digits are there, but at + 2 equals
  // the size and the text is refused.
  if (!digits(at, 2) || at + 2 >= t.size() || t[at + 2] != ':' || !digits(at + 3, 2)) return false;
  at += 5;
  // Seconds are optional, and a fraction is accepted only after them. In "2024-05-01T10:20.5" the
  // dot follows the minutes, so this block is skipped, the dot reaches the zone check below and
  // the text is refused.
  if (at < t.size() && t[at] == ':') {
    if (!digits(at + 1, 2)) return false;
    at += 3;
    if (at < t.size() && t[at] == '.') {
      ++at;
      const std::size_t start = at;
      while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
      // A dot must be followed by at least one digit; how many digits follow is not limited.
      if (at == start) return false;
    }
  }
  if (at == t.size()) return true;
  // A Z has to be the last character, so a text that goes on after it is refused.
  if (t[at] == 'Z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  ++at;
  if (!digits(at, 2)) return false;
  at += 2;
  // The colon within the offset is optional: "+02:00" and "+0200" both pass. A bare "+02" does
  // not, because the minutes are asked for past the end and digits returns false.
  if (at < t.size() && t[at] == ':') ++at;
  return digits(at, 2) && at + 2 == t.size();
}

// Checks one string field of a form; adds its length to *total when counted.
void CheckText(const json::object& form, std::string_view key, std::size_t max, bool required, json::object& errors,
               std::size_t* total = nullptr) {
  // A missing field and a null one are treated alike: an error when the field is required,
  // otherwise accepted with nothing added to the total.
  const json::value* value = form.if_contains(key);
  if (value == nullptr || value->is_null()) {
    if (required) errors[key] = FieldErrors("BASE_TYPE_REQUIRED", "This field is required");
    return;
  }
  if (!value->is_string()) {
    errors[key] = FieldErrors("BASE_TYPE_STRING", fmt::format("Could not interpret \"{}\" as string.", Shown(*value)));
    return;
  }
  const std::size_t length = CodePoints(value->get_string());
  // A required field must also be non-empty, and an empty one gets the same error as a missing
  // one. An optional field may be an empty string. Length is counted by CodePoints and not in
  // bytes, so text outside ASCII is not charged for its encoding.
  if (required && length == 0) {
    errors[key] = FieldErrors("BASE_TYPE_REQUIRED", "This field is required");
  } else if (length > max) {
    errors[key] = FieldErrors("BASE_TYPE_MAX_LENGTH", fmt::format("Must be {} or fewer in length.", max));
  }
  // The length is added even when the field was over its limit. That does no harm, as CheckEmbed
  // looks at the total only when no field has an error.
  if (total != nullptr) *total += length;
}

// Checks a nested object field (footer, author, image, ...).
const json::object* Nested(const json::object& form, std::string_view key, json::object& errors) {
  // Returns null both when the field is absent and when it has the wrong type. The caller needs no
  // further test, because in the second case the error is already in errors; the returned pointer
  // looks into form and lives only as long as it.
  const json::value* value = form.if_contains(key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_object()) {
    errors[key] = FieldErrors("MODEL_TYPE_CONVERT", "Only dictionaries may be used in a ModelType");
    return nullptr;
  }
  return &value->get_object();
}

// Fills errors with what is wrong in one embed, keyed by field, and leaves it empty when the embed
// passes. The caller hands in a fresh object for each embed, since the emptiness of errors decides
// at the end whether the overall size is judged.
void CheckEmbed(const json::value& value, json::object& errors) {
  if (!value.is_object()) {
    // The error replaces the whole object instead of going under a key, because it concerns the
    // embed itself and not one of its fields.
    errors = FieldErrors("MODEL_TYPE_CONVERT", "Only dictionaries may be used in a ModelType");
    return;
  }
  const auto& embed = value.get_object();
  std::size_t total = 0;
  CheckText(embed, "title", 256, false, errors, &total);
  CheckText(embed, "description", 4096, false, errors, &total);
  // The url gets no total: only title, description, footer text, author name and the names and
  // values of fields count towards the embed size.
  CheckText(embed, "url", 2048, false, errors);
  if (const auto* ts = embed.if_contains("timestamp"); ts && !ts->is_null()) {
    if (!ts->is_string() || !IsIsoTime(ts->get_string())) {
      errors["timestamp"] =
          FieldErrors("DATE_TIME_TYPE_PARSE", fmt::format("Could not parse {}. Should be ISO8601.", Shown(*ts)));
    }
  }
  if (const auto* color = embed.if_contains("color"); color && !color->is_null()) {
    if (!color->is_int64() && !color->is_uint64()) {
      errors["color"] = FieldErrors("NUMBER_TYPE_COERCE", fmt::format("Value \"{}\" is not int.", Shown(*color)));
    } else if (color->to_number<std::int64_t>() < 0 || color->to_number<std::int64_t>() > 16777215) {
      errors["color"] = FieldErrors("NUMBER_TYPE_MAX", "int value should be less than or equal to 16777215.");
    }
  }
  // One row per nested object: its key in the embed, the text field it must have, that field's
  // limit and whether its length counts towards the embed size. A further nested object with one
  // required text needs only a new row.
  struct Part {
    std::string_view key;
    std::string_view text;
    std::size_t max;
    bool counted;
  };
  for (const Part part : {Part{"footer", "text", 2048, true}, Part{"author", "name", 256, true},
                          Part{"image", "url", 2048, false}, Part{"thumbnail", "url", 2048, false}}) {
    json::object part_errors;
    if (const auto* object = Nested(embed, part.key, errors)) {
      // The text is required only once the nested object is there: an embed without a footer
      // passes, while one with an empty footer object gets an error under footer.text.
      CheckText(*object, part.text, part.max, true, part_errors, part.counted ? &total : nullptr);
      for (std::string_view url : {"url", "icon_url", "proxy_icon_url"}) {
        // For image and thumbnail, url is the required text and was checked just above, so it is
        // skipped here. For footer and author all three links are checked as optional.
        if (url != part.text) CheckText(*object, url, 2048, false, part_errors);
      }
    }
    // This cannot overwrite the error Nested may have set under the same key: when Nested returns
    // null, nothing was checked and part_errors is still empty.
    if (!part_errors.empty()) errors[part.key] = std::move(part_errors);
  }
  if (const auto* fields = embed.if_contains("fields"); fields && !fields->is_null()) {
    if (!fields->is_array()) {
      errors["fields"] = FieldErrors("BASE_TYPE_LIST", "Only iterables may be used in a ListType");
    } else if (fields->get_array().size() > 25) {
      // A list that is too long gets one error for the whole list, and its entries are not looked
      // at. Exactly 25 fields are allowed.
      errors["fields"] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 25 or fewer in length.");
    } else {
      json::object field_errors;
      const auto& list = fields->get_array();
      for (std::size_t i = 0; i < list.size(); ++i) {
        json::object one;
        if (!list[i].is_object()) {
          one = FieldErrors("MODEL_TYPE_CONVERT", "Only dictionaries may be used in a ModelType");
        } else {
          CheckText(list[i].get_object(), "name", 256, true, one, &total);
          CheckText(list[i].get_object(), "value", 1024, true, one, &total);
        }
        // Errors are keyed by the position in the list, written as text. If only the third field
        // lacks a name, the error ends up under fields, then "2", then name.
        if (!one.empty()) field_errors[std::to_string(i)] = std::move(one);
      }
      if (!field_errors.empty()) errors["fields"] = std::move(field_errors);
    }
  }
  // The sum is judged only when each part passed on its own, so this error never hides a more
  // exact one. For example, a description of 4096 and two field values of 1000 each are within
  // their own limits but make 6096, which is over 6000.
  if (errors.empty() && total > kMaxEmbedTotal) {
    errors =
        FieldErrors("MAX_EMBED_SIZE_EXCEEDED", fmt::format("Embed size exceeds maximum size of {}", kMaxEmbedTotal));
  }
}

// How long Discord remembers a nonce for enforce_nonce.
constexpr auto kNonceMemory = std::chrono::minutes(5);

// Checks the form only and stores nothing; the handlers copy the object into the message later.
// Errors are gathered in own and put under allowed_mentions at the end, so a valid object leaves
// no empty entry that would make the form look wrong.
void CheckAllowedMentions(const json::object& form, json::object& errors) {
  const json::value* value = form.if_contains("allowed_mentions");
  if (value == nullptr || value->is_null()) return;
  if (!value->is_object()) {
    errors["allowed_mentions"] = FieldErrors("MODEL_TYPE_CONVERT", "Only dictionaries may be used in a ModelType");
    return;
  }
  const auto& allowed = value->get_object();
  json::object own;
  // Holds the accepted words from parse, which the loop over users and roles needs further down.
  // For that reason parse has to be read before the two ID lists.
  std::vector<std::string> parsed;
  if (const auto* parse = allowed.if_contains("parse"); parse && !parse->is_null()) {
    if (!parse->is_array()) {
      own["parse"] = FieldErrors("BASE_TYPE_LIST", "Only iterables may be used in a ListType");
    } else {
      json::object items;
      const auto& list = parse->get_array();
      for (std::size_t i = 0; i < list.size(); ++i) {
        const bool known = list[i].is_string() && (list[i].get_string() == "users" || list[i].get_string() == "roles" ||
                                                   list[i].get_string() == "everyone");
        if (!known) {
          // The doubled braces are fmt's escape for single ones, so the message shows the choices
          // within one pair of braces.
          items[std::to_string(i)] =
              FieldErrors("BASE_TYPE_CHOICES", fmt::format("Value must be one of {{'users', 'roles', 'everyone'}}."));
        } else {
          parsed.emplace_back(list[i].get_string());
        }
      }
      if (!items.empty()) own["parse"] = std::move(items);
    }
  }
  for (const char* key : {"users", "roles"}) {
    const auto* ids = allowed.if_contains(key);
    if (ids == nullptr || ids->is_null()) continue;
    if (!ids->is_array()) {
      own[key] = FieldErrors("BASE_TYPE_LIST", "Only iterables may be used in a ListType");
    } else if (ids->get_array().size() > 100) {
      own[key] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 100 or fewer in length.");
    } else if (std::find(parsed.begin(), parsed.end(), key) != parsed.end()) {
      own["parse"] = FieldErrors("MESSAGE_ALLOWED_MENTIONS_PARSE_EXCLUSIVE",
                                 fmt::format("parse:[\"{}\"] and {}: [ids] are mutually exclusive.", key, key));
    }
  }
  if (!own.empty()) errors["allowed_mentions"] = std::move(own);
}

// The nonce of a create form (a string of up to 25 characters or an
// integer); null when there is none.
json::value CheckNonce(const json::object& form, json::object& errors) {
  // The result keeps its JSON type, as CreateMessage uses the serialized form as a key: the string
  // "7" and the number 7 serialize differently and so count as two nonces. Null is also returned
  // on a wrong nonce, so the caller must look at errors before it uses the result.
  const json::value* nonce = form.if_contains("nonce");
  if (nonce == nullptr || nonce->is_null()) return nullptr;
  if (nonce->is_string()) {
    if (CodePoints(nonce->get_string()) > 25) {
      errors["nonce"] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 25 or fewer in length.");
      return nullptr;
    }
    return *nonce;
  }
  if (nonce->is_int64() || nonce->is_uint64()) return *nonce;
  errors["nonce"] = FieldErrors("NONCE_TYPE_INVALID", "Nonce must be an integer or string.");
  return nullptr;
}

// Validates content and embeds of a create or edit form.
json::object CheckMessageForm(const json::object& form) {
  // An empty result means the form passed. StoredEmbeds depends on that, since it takes each list
  // entry for an object without asking, so call it only after this check has come back empty.
  json::object errors;
  CheckText(form, "content", kMaxContent, false, errors);
  CheckAllowedMentions(form, errors);
  if (const auto* embeds = form.if_contains("embeds"); embeds && !embeds->is_null()) {
    if (!embeds->is_array()) {
      // Type first, then length, then the entries: each step needs the one before it, and only the
      // first of the first two failures is reported for the list.
      errors["embeds"] = FieldErrors("BASE_TYPE_LIST", "Only iterables may be used in a ListType");
    } else if (embeds->get_array().size() > kMaxEmbeds) {
      errors["embeds"] = FieldErrors("BASE_TYPE_MAX_LENGTH", fmt::format("Must be {} or fewer in length.", kMaxEmbeds));
    } else {
      json::object embed_errors;
      const auto& list = embeds->get_array();
      for (std::size_t i = 0; i < list.size(); ++i) {
        json::object one;
        CheckEmbed(list[i], one);
        // As with embed fields, the key is the position: a fault in the second embed's title is
        // reported under embeds, then "1", then title.
        if (!one.empty()) embed_errors[std::to_string(i)] = std::move(one);
      }
      if (!embed_errors.empty()) errors["embeds"] = std::move(embed_errors);
    }
  }
  return errors;
}

// Embeds as Discord stores them: each a "rich" embed unless it said otherwise.
json::array StoredEmbeds(const json::value* embeds) {
  json::array out;
  // A missing, null or non-list value gives an empty list. In an edit this is how "embeds": null
  // takes all embeds off a message.
  if (embeds == nullptr || !embeds->is_array()) return out;
  for (const auto& embed : embeds->get_array()) {
    // Works on a copy, so the request form stays as it was sent. The entry must be an object, as
    // get_object throws otherwise.
    json::object stored = embed.get_object();
    if (!stored.contains("type")) stored["type"] = "rich";
    for (auto it = stored.begin(); it != stored.end();) {
      // Null fields are dropped, so an embed sent with a null title is stored like one sent
      // without it. The loop goes on from the iterator that erase returns, because the erased one
      // may no longer be used.
      it = it->value().is_null() ? stored.erase(it) : std::next(it);
    }
    // Discord fills in a field's inline flag when the sender left it out.
    if (auto* fields = stored.if_contains("fields"); fields && fields->is_array()) {
      for (auto& field : fields->get_array()) {
        if (field.is_object() && !field.get_object().contains("inline")) field.get_object()["inline"] = false;
      }
    }
    out.push_back(std::move(stored));
  }
  return out;
}

// An integer form field within [low, high]; an error object when it is not.
std::optional<json::object> CheckInteger(const json::value& value, std::int64_t low, std::int64_t high,
                                         std::int64_t* out) {
  if (!value.is_int64() && !value.is_uint64()) {
    return FieldErrors("NUMBER_TYPE_COERCE", fmt::format("Value \"{}\" is not int.", Shown(value)));
  }
  const auto number = value.to_number<std::int64_t>();
  if (number < low) {
    return FieldErrors("NUMBER_TYPE_MIN", fmt::format("int value should be greater than or equal to {}.", low));
  }
  if (number > high) {
    return FieldErrors("NUMBER_TYPE_MAX", fmt::format("int value should be less than or equal to {}.", high));
  }
  *out = number;
  return std::nullopt;
}

// An integer query parameter, the same way.
std::optional<json::object> CheckQueryInteger(const std::string& text, std::int64_t low, std::int64_t high,
                                              std::int64_t* out) {
  // from_chars must consume the whole text. For "12x" it stops at the x with end short of the last
  // character, and the value is refused, as are an empty text and a number that overflows 64 bits.
  // The range test is then left to CheckInteger, so body and query give the same messages.
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return FieldErrors("NUMBER_TYPE_COERCE", fmt::format("Value \"{}\" is not int.", text));
  }
  // The output is written only on success, so a caller can preset *out with a default and keep it
  // when the parameter is refused.
  return CheckInteger(json::value(number), low, high, out);
}

}  // namespace

// Entry point of the request side: checks the path parameters, then picks a handler by route
// template and method. Handlers that change the world also get events, to which they append the
// gateway events their change causes, in the order they are to be seen. Those without that
// argument only answer.
ApiReply World::ServeLocked(const ApiCall& call, Events& events) {
  json::object errors;
  for (const auto& [name, value] : call.params) {
    // These two path parameters hold free text. The others must be snowflakes, and since that is
    // settled here, the handlers pass them to SnowflakeValue without checking again.
    if (name == "emoji_name" || name == "interaction_token") continue;
    if (!IsSnowflake(value)) {
      errors[name] = FieldErrors("NUMBER_TYPE_COERCE", fmt::format("Value \"{}\" is not snowflake.", value));
    }
  }
  if (!errors.empty()) return FormErrorReply(std::move(errors));
  const std::string& r = call.route;
  const std::string& m = call.method;
  // The slash command and webhook routes are matched by prefix and handed on before the exact
  // comparisons begin. The trailing slash after {application_id} keeps "/applications/@me" out of
  // this branch; it is answered further down.
  if (r.starts_with("/applications/{application_id}/") || r.starts_with("/interactions/") ||
      r.starts_with("/webhooks/")) {
    return ServeSlash(call, events);
  }
  if (r == "/channels/{channel_id}") return GetChannel(call);
  if (r == "/guilds/{guild_id}") return GetGuild(call);
  if (r == "/guilds/{guild_id}/members/{user_id}") {
    if (m == "PATCH") return ModifyGuildMember(call, false, events);
    // Where a route has several methods, the last alternative takes whatever the earlier ones did
    // not name. A method newly added to such a route therefore needs its own test, or it would run
    // the existing last branch, here the removal of the member.
    return m == "GET" ? GetGuildMember(call) : RemoveGuildMember(call, events);
  }
  if (r == "/users/@me") {
    // The account's own view adds what only its owner sees.
    json::object me = UserJson(*FindUser(bot_id_));
    me["mfa_enabled"] = false;
    me["locale"] = "en-US";
    return ApiReply{200, std::move(me)};
  }
  if (r == "/users/{user_id}") return GetUser(call);
  if (r == "/channels/{channel_id}/messages") {
    return m == "GET" ? GetChannelMessages(call) : CreateMessage(call, events);
  }
  if (r == "/channels/{channel_id}/messages/{message_id}") {
    if (m == "GET") return GetChannelMessage(call);
    return m == "DELETE" ? DeleteMessage(call, events) : EditMessageByBot(call, events);
  }
  if (r == "/channels/{channel_id}/messages/{message_id}/reactions/{emoji_name}/@me") {
    return m == "PUT" ? CreateReaction(call, events) : DeleteOwnReaction(call, events);
  }
  if (r == "/channels/{channel_id}/messages/{message_id}/reactions/{emoji_name}") return GetReactions(call);
  if (r == "/channels/{channel_id}/messages/{message_id}/reactions") return DeleteAllReactions(call, events);
  if (r == "/channels/{channel_id}/typing") return TriggerTyping(call, events);
  if (r == "/channels/{channel_id}/pins") return GetPins(call, false);
  if (r == "/channels/{channel_id}/messages/pins") return GetPins(call, true);
  // Two templates lead to the same handler, which is told by the flag whether to pin (PUT) or to
  // unpin.
  if (r == "/channels/{channel_id}/pins/{message_id}" || r == "/channels/{channel_id}/messages/pins/{message_id}") {
    return ChangePin(call, m == "PUT", events);
  }
  if (r == "/guilds/{guild_id}/members") return ListGuildMembers(call);
  if (r == "/guilds/{guild_id}/members/search") return SearchGuildMembers(call);
  if (r == "/guilds/{guild_id}/members/@me") return ModifyGuildMember(call, true, events);
  if (r == "/guilds/{guild_id}/members/@me/nick") {
    // The older form answers with the nickname alone.
    ApiReply reply = ModifyGuildMember(call, true, events);
    // Only a success is cut down to the nickname. An error reply passes unchanged, because it has
    // no nick and at would throw on it.
    if (reply.status == 200) reply.body = json::object{{"nick", reply.body.at("nick")}};
    return reply;
  }
  if (r == "/users/@me/channels") return CreateDm(call);
  if (r == "/guilds/{guild_id}/bans/{user_id}") {
    if (m == "GET") return GetGuildBan(call);
    return m == "PUT" ? CreateGuildBan(call, events) : RemoveGuildBan(call, events);
  }
  if (r == "/guilds/{guild_id}/bans") return GetGuildBans(call);
  if (r == "/guilds/{guild_id}/members/{user_id}/roles/{role_id}") {
    return ChangeMemberRole(call, m == "PUT", events);
  }
  if (r == "/guilds/{guild_id}/audit-logs") return GetGuildAuditLog(call);
  if (r == "/gateway/bot") return GetGatewayBot();
  if (r == "/gateway") return ApiReply{200, json::object{{"url", gateway_url_}}};
  if (r == "/oauth2/applications/@me" || r == "/applications/@me") return GetCurrentApplication();
  if (r == "/users/@me/guilds") return GetCurrentUserGuilds();
  if (r == "/guilds/{guild_id}/channels") return GetGuildChannels(call);
  if (r == "/guilds/{guild_id}/roles") return GetGuildRoles(call);
  if (r == "/channels/{channel_id}/threads") return StartThreadByBot(call, events);
  // Reached when no template matched. The code is 0 because the route itself is unknown, unlike
  // the 404 replies of the handlers, which name the missing object with a code of its own.
  return ErrorReply(404, 0, "404: Not Found");
}

ApiReply World::GetChannel(const ApiCall& call) {
  const Channel* channel = FindChannel(call.params.at("channel_id"));
  // Existence is tested before access here and in the other handlers: an unknown ID gives 404, a
  // known one the bot cannot see gives 403. The guild is then dereferenced without a test, so the
  // channel's guild_id must name a guild in the world.
  if (channel == nullptr) return ErrorReply(404, 10003, "Unknown Channel");
  const Guild* guild = FindGuild(channel->guild_id);
  if (!(ChannelPermissions(*guild, *channel, bot_id_) & permission::kViewChannel)) {
    return MissingAccess();
  }
  return ApiReply{200, ChannelJson(*channel, true)};
}

ApiReply World::GetGuild(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  json::object out = GuildJson(*guild);
  if (auto it = call.query.find("with_counts");
      it != call.query.end() && (it->second == "true" || it->second == "True" || it->second == "1")) {
    out["approximate_member_count"] = static_cast<std::int64_t>(guild->members.size());
    out["approximate_presence_count"] = 0;
  }
  return ApiReply{200, std::move(out)};
}

ApiReply World::GetGuildMember(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  // The bot's own membership is tested before the member is looked up, so a bot outside the guild
  // learns nothing about who is in it.
  auto it = guild->members.find(SnowflakeValue(call.params.at("user_id")));
  if (it == guild->members.end()) return ErrorReply(404, 10007, "Unknown Member");
  return ApiReply{200, MemberJson(it->second, true)};
}

ApiReply World::GetUser(const ApiCall& call) {
  const User* user = FindUser(call.params.at("user_id"));
  if (user == nullptr) return ErrorReply(404, 10013, "Unknown User");
  return ApiReply{200, UserJson(*user)};
}

// Runs in three stages: permission checks, form checks that gather their errors into one reply,
// then the change itself. No message is stored and no event queued before the last refusal is
// behind it, so a refused request leaves the channel untouched.
ApiReply World::CreateMessage(const ApiCall& call, Events& events) {
  Channel* channel = FindChannel(call.params.at("channel_id"));
  if (channel == nullptr) return ErrorReply(404, 10003, "Unknown Channel");
  const Guild* guild = FindGuild(channel->guild_id);
  const auto permissions = ChannelPermissions(*guild, *channel, bot_id_);
  if (!(permissions & permission::kViewChannel)) return MissingAccess();
  if (channel->spec.type == 4) {
    return ErrorReply(400, 50008, "Cannot send messages in a non-text channel");
  }
  // In a thread it is Send Messages in Threads that counts; a locked
  // archived thread takes messages only from those who manage threads.
  if (!(permissions & (channel->thread ? permission::kSendMessagesInThreads : permission::kSendMessages))) {
    return MissingPermissions();
  }
  // Archived alone is no obstacle here: a thread that is archived but not locked takes the
  // message. Archived and locked together need Manage Threads.
  if (channel->thread && channel->thread->archived && channel->thread->locked &&
      !(permissions & permission::kManageThreads)) {
    return ArchivedThread();
  }
  const json::object empty;
  // A missing body or one that is no object counts as an empty form. It has no errors, so it is
  // refused further down as an empty message. The reference may be bound to empty, which therefore
  // has to outlive it.
  const json::object& form = call.body && call.body->is_object() ? call.body->get_object() : empty;
  auto errors = CheckMessageForm(form);
  json::value nonce = CheckNonce(form, errors);
  // A reply names the message it answers, in this channel. One the channel
  // does not hold is refused, unless fail_if_not_exists is false: then the
  // message goes out as no reply.
  std::string reply_to;
  if (const auto* reference = form.if_contains("message_reference"); reference && !reference->is_null()) {
    if (!reference->is_object()) {
      errors["message_reference"] = FieldErrors("MODEL_TYPE_CONVERT", "Only dictionaries may be used in a ModelType");
    } else {
      const auto& ref = reference->get_object();
      // Reads an ID from the reference as text. Going through Shown lets an ID sent as a number
      // compare equal to the same ID sent as a string; a missing or null one gives an empty
      // string.
      const auto id_of = [&](std::string_view key) {
        const auto* v = ref.if_contains(key);
        return v == nullptr || v->is_null() ? std::string() : Shown(*v);
      };
      const std::string id = id_of("message_id");
      const std::string in_channel = id_of("channel_id");
      const auto* must = ref.if_contains("fail_if_not_exists");
      // Only a literal false lifts the demand. When the field is missing, null or not a boolean,
      // the message replied to must exist.
      const bool must_exist = !(must && must->is_bool() && !must->get_bool());
      // The channel_id in the reference is optional, but when given it must be this channel.
      // SnowflakeValue is called only after IsSnowflake, since this ID comes from the body and was
      // not covered by the check of the path parameters.
      const bool found = IsSnowflake(id) && (in_channel.empty() || in_channel == channel->spec.id) &&
                         channel->messages.contains(SnowflakeValue(id));
      if (found) {
        reply_to = id;
      } else if (must_exist) {
        errors["message_reference"] = FieldErrors("REPLIES_UNKNOWN_MESSAGE", "Unknown message");
      }
    }
  }
  // Content, embeds, mentions, nonce and reference have all been checked by now, so one reply can
  // report faults in several of them. Past this line embeds is a valid list, null or absent.
  if (!errors.empty()) return FormErrorReply(std::move(errors));
  const json::value* content = form.if_contains("content");
  std::string text = content && content->is_string() ? std::string(content->get_string()) : "";
  json::array embeds = StoredEmbeds(form.if_contains("embeds"));
  if (Blank(text) && embeds.empty()) return ErrorReply(400, 50006, "Cannot send an empty message");
  // Tested after the empty check, so a message with neither text nor embeds gets the 400 reply
  // whether or not the bot may embed links.
  if (!embeds.empty() && !(permissions & permission::kEmbedLinks)) return MissingPermissions();

  // enforce_nonce: the same author's message with this nonce from the last
  // few minutes is the answer, and nothing new is posted.
  const auto* enforce = form.if_contains("enforce_nonce");
  if (!nonce.is_null() && enforce && enforce->is_bool() && enforce->get_bool()) {
    const auto since = std::chrono::system_clock::now() - kNonceMemory;
    // The table gives the ID of the last message the bot sent here with this nonce. That message
    // may be gone or older than five minutes; then the lookup falls through and a new one is
    // posted. A nonce sent twice within a minute gives the first message again, with status 200
    // and no second event.
    if (auto seen = channel->bot_nonces.find(json::serialize(nonce)); seen != channel->bot_nonces.end()) {
      auto it = channel->messages.find(seen->second);
      if (it != channel->messages.end() && it->second.timestamp >= since) {
        return ApiReply{200, MessageJson(it->second)};
      }
    }
  }

  // Called before the message is stored and before MESSAGE_CREATE is queued, so any event it adds
  // about the thread comes ahead of the message's own.
  ThreadTakesMessage(*channel, bot_id_, (permissions & permission::kManageThreads) != 0, events);
  Message& stored = StoreMessage(*guild, *channel, bot_id_, std::move(text), std::move(embeds));
  // StoreMessage returns a reference into the channel, and the remaining fields are filled in
  // through it. They must all be set before MessageEvent and MessageJson read the message, or the
  // event and the reply would lack them.
  stored.nonce = std::move(nonce);
  stored.reply_to = std::move(reply_to);
  // Recorded for each message with a nonce, even without enforce_nonce, so a later request that
  // does enforce it can find this one. A newer message with the same nonce takes over the entry.
  // The key comes from stored.nonce because the local nonce was moved away.
  if (!stored.nonce.is_null()) channel->bot_nonces[json::serialize(stored.nonce)] = SnowflakeValue(stored.id);
  if (const auto* allowed = form.if_contains("allowed_mentions"); allowed && allowed->is_object()) {
    stored.allowed_mentions = allowed->get_object();
  }
  ScanMentions(*guild, stored);
  events.emplace_back("MESSAGE_CREATE", MessageEvent(stored, *channel));
  return ApiReply{200, MessageJson(stored)};
}

ApiReply World::EditMessageByBot(const ApiCall& call, Events& events) {
  Channel* channel = FindChannel(call.params.at("channel_id"));
  if (channel == nullptr) return ErrorReply(404, 10003, "Unknown Channel");
  const Guild* guild = FindGuild(channel->guild_id);
  const auto permissions = ChannelPermissions(*guild, *channel, bot_id_);
  if (!(permissions & permission::kViewChannel)) return MissingAccess();
  auto it = channel->messages.find(SnowflakeValue(call.params.at("message_id")));
  if (it == channel->messages.end()) return ErrorReply(404, 10008, "Unknown Message");
  Message& message = it->second;
  if (message.author_id != bot_id_) {
    return ErrorReply(403, 50005, "Cannot edit a message authored by another user");
  }
  // Stricter than posting: an archived thread refuses edits whether it is locked or not, and
  // Manage Threads makes no difference.
  if (channel->thread && channel->thread->archived) return ArchivedThread();
  const json::object empty;
  const json::object& form = call.body && call.body->is_object() ? call.body->get_object() : empty;
  if (auto errors = CheckMessageForm(form); !errors.empty()) return FormErrorReply(std::move(errors));
  // The new state is built in copies that start from the stored one. A field the form leaves out
  // keeps its value, and a request refused below leaves the message as it was.
  std::string text = message.content;
  json::array embeds = message.embeds;
  if (const auto* content = form.if_contains("content")) {
    // A content field that is null clears the text, unlike one that is absent. That is allowed
    // only if embeds remain, as the empty check works on the merged result.
    text = content->is_string() ? std::string(content->get_string()) : "";
  }
  if (const auto* list = form.if_contains("embeds")) embeds = StoredEmbeds(list);
  if (Blank(text) && embeds.empty()) return ErrorReply(400, 50006, "Cannot send an empty message");
  // Embed Links is needed only when the embeds really change. An edit of the text that sends the
  // same embeds back, or leaves them out, passes without it, as does one that removes them all.
  if (!embeds.empty() && embeds != message.embeds && !(permissions & permission::kEmbedLinks)) {
    return MissingPermissions();
  }
  message.content = std::move(text);
  message.embeds = std::move(embeds);
  message.edited = std::chrono::system_clock::now();
  if (const auto* allowed = form.if_contains("allowed_mentions")) {
    if (allowed->is_object()) {
      message.allowed_mentions = allowed->get_object();
    } else {
      // An explicit null drops the stored setting, whereas a form without the field does not come
      // here and keeps it.
      message.allowed_mentions.reset();
    }
  }
  // Runs after both the new text and the new mention settings are in the message, in the same
  // order as in CreateMessage.
  ScanMentions(*guild, message);
  events.emplace_back("MESSAGE_UPDATE", MessageEvent(message, *channel));
  return ApiReply{200, MessageJson(message)};
}

ApiReply World::CreateReaction(const ApiCall& call, Events& events) {
  Channel* channel = FindChannel(call.params.at("channel_id"));
  if (channel == nullptr) return ErrorReply(404, 10003, "Unknown Channel");
  const Guild* guild = FindGuild(channel->guild_id);
  const auto permissions = ChannelPermissions(*guild, *channel, bot_id_);
  if (!(permissions & permission::kViewChannel)) return MissingAccess();
  // Seeing the channel is not enough to react: the message history must be readable too. Both are
  // tested before the message is looked up.
  if (!(permissions & permission::kReadMessageHistory)) return MissingPermissions();
  auto it = channel->messages.find(SnowflakeValue(call.params.at("message_id")));
  if (it == channel->messages.end()) return ErrorReply(404, 10008, "Unknown Message");
  if (channel->thread && channel->thread->archived) return ArchivedThread();
  const std::string& emoji = call.params.at("emoji_name");
  // The world holds no custom emojis: "name:id" names none that exists.
  if (emoji.empty() || emoji.find(':') != std::string::npos) {
    return ErrorReply(400, 10014, "Unknown Emoji");
  }
  auto& reactions = it->second.reactions;
  auto reaction = std::find_if(reactions.begin(), reactions.end(), [&](const auto& r) { return r.first == emoji; });
  if (reaction == reactions.end()) {
    // Add Reactions is asked for only when the bot would be the first with this emoji. Joining a
    // reaction that is already on the message needs no more than the permissions tested above.
    if (!(permissions & permission::kAddReactions)) return MissingPermissions();
    reactions.emplace_back(emoji, std::vector<std::string>{});
    // The iterator is fetched again because emplace_back may move the list's storage, which makes
    // the old one invalid.
    reaction = std::prev(reactions.end());
  }
  auto& users = reaction->second;
  // Reacting twice is a success that changes nothing: the user is listed once per emoji and no
  // second event goes out.
  if (std::find(users.begin(), users.end(), bot_id_) != users.end()) return NoContent();
  users.push_back(bot_id_);
  json::object data{{"user_id", bot_id_},
                    {"type", 0},
                    {"message_id", it->second.id},
                    {"message_author_id", it->second.author_id},
                    {"channel_id", channel->spec.id},
                    {"guild_id", channel->guild_id},
                    {"burst", false},
                    {"emoji", json::object{{"id", nullptr}, {"name", emoji}}}};
  if (auto m = guild->members.find(SnowflakeValue(bot_id_)); m != guild->members.end()) {
    data["member"] = MemberJson(m->second, true);
  }
  events.emplace_back("MESSAGE_REACTION_ADD", std::move(data));
  return NoContent();
}

ApiReply World::RemoveGuildMember(const ApiCall& call, Events& events) {
  Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  if (!(BasePermissions(*guild, bot_id_) & permission::kKickMembers)) return MissingPermissions();
  const std::string& user_id = call.params.at("user_id");
  if (!guild->members.contains(SnowflakeValue(user_id))) return ErrorReply(404, 10007, "Unknown Member");
  // The permission alone does not do; the bot must also outrank the member. This comes after the
  // member lookup, so an unknown member gives 404 and not 403.
  if (!Outranks(*guild, bot_id_, user_id)) return MissingPermissions();
  // Only the membership goes. The user stays in the world, which the event below relies on when it
  // dereferences FindUser. The user_id refers to the request's own parameters, so erasing the
  // member does not invalidate it.
  guild->members.erase(SnowflakeValue(user_id));
  AddAuditEntry(
      *guild,
      AuditLogEntrySpec{.action_type = 20, .user_id = bot_id_, .target_id = user_id, .reason = call.audit_log_reason});
  events.emplace_back("GUILD_MEMBER_REMOVE",
                      json::object{{"guild_id", guild->spec.id}, {"user", UserJson(*FindUser(user_id))}});
  return NoContent();
}

ApiReply World::CreateGuildBan(const ApiCall& call, Events& events) {
  Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  if (!(BasePermissions(*guild, bot_id_) & permission::kBanMembers)) return MissingPermissions();
  const std::string& user_id = call.params.at("user_id");
  const User* user = FindUser(user_id);
  // The user must exist but need not be a member: someone who has left, or never joined, can be
  // banned as well.
  if (user == nullptr) return ErrorReply(404, 10013, "Unknown User");

  // How far back the user's messages are deleted, in seconds; 0 deletes none. Body and query may
  // both give it, in seconds or in days, and the code below brings these down to this one number.
  std::int64_t delete_seconds = 0;
  json::object errors;
  if (call.body && call.body->is_object()) {
    const auto& form = call.body->get_object();
    std::int64_t value = 0;
    if (const auto* s = form.if_contains("delete_message_seconds"); s && !s->is_null()) {
      if (auto e = CheckInteger(*s, 0, 604800, &value)) {
        errors["delete_message_seconds"] = std::move(*e);
      } else {
        delete_seconds = value;
      }
    }
    if (const auto* d = form.if_contains("delete_message_days"); d && !d->is_null()) {
      if (auto e = CheckInteger(*d, 0, 7, &value)) {
        errors["delete_message_days"] = std::move(*e);
      } else if (!form.contains("delete_message_seconds")) {
        delete_seconds = value * 86400;
      }
    }
  }
  // Older clients send the window in the query string, which Discord still
  // reads when the body does not name it.
  const bool in_body = call.body && call.body->is_object() &&
                       (call.body->get_object().contains("delete_message_seconds") ||
                        call.body->get_object().contains("delete_message_days"));
  // The query is left alone as soon as the body names either field, even with a null value. Within
  // the query the seconds win again, and there the days are not even checked when both are given.
  if (!in_body) {
    std::int64_t value = 0;
    if (auto s = call.query.find("delete_message_seconds"); s != call.query.end()) {
      if (auto e = CheckQueryInteger(s->second, 0, 604800, &value)) {
        errors["delete_message_seconds"] = std::move(*e);
      } else {
        delete_seconds = value;
      }
    } else if (auto d = call.query.find("delete_message_days"); d != call.query.end()) {
      if (auto e = CheckQueryInteger(d->second, 0, 7, &value)) {
        errors["delete_message_days"] = std::move(*e);
      } else {
        delete_seconds = value * 86400;
      }
    }
  }
  if (!errors.empty()) return FormErrorReply(std::move(errors));
  const bool member = guild->members.contains(SnowflakeValue(user_id));
  // Rank matters only for those in the guild, so a non-member can be banned whatever the bot's
  // position. The bot itself is refused separately on the next line.
  if (member && !Outranks(*guild, bot_id_, user_id)) return MissingPermissions();
  if (user_id == bot_id_) return MissingPermissions();

  guild->bans[SnowflakeValue(user_id)] = Ban{user_id, call.audit_log_reason};
  AddAuditEntry(
      *guild,
      AuditLogEntrySpec{.action_type = 22, .user_id = bot_id_, .target_id = user_id, .reason = call.audit_log_reason});
  // The event order follows the steps: ban, then removal for someone who was a member, then the
  // deletions. The flag member was read before the erase, as afterwards it could not be told.
  events.emplace_back("GUILD_BAN_ADD", json::object{{"guild_id", guild->spec.id}, {"user", UserJson(*user)}});
  if (member) {
    guild->members.erase(SnowflakeValue(user_id));
    events.emplace_back("GUILD_MEMBER_REMOVE", json::object{{"guild_id", guild->spec.id}, {"user", UserJson(*user)}});
  }
  if (delete_seconds > 0) {
    // Messages with a timestamp at or after the cutoff go. With a window of 86400 seconds that
    // covers the last 24 hours up to now.
    const auto cutoff = std::chrono::system_clock::now() - std::chrono::seconds(delete_seconds);
    std::vector<std::string> swept = guild->channel_ids;
    // Threads are kept in a list of their own, so they are added to a copy of the channel list.
    // Without this the user's messages in threads would stay.
    swept.insert(swept.end(), guild->thread_ids.begin(), guild->thread_ids.end());
    for (const auto& channel_id : swept) {
      Channel* channel = FindChannel(channel_id);
      json::array ids;
      for (auto it = channel->messages.begin(); it != channel->messages.end();) {
        if (it->second.author_id == user_id && it->second.timestamp >= cutoff) {
          ids.push_back(json::value(it->second.id));
          // Erase returns the next message, so the loop advances by hand only in the other branch.
          // The ID is copied out first, while the message still exists.
          it = channel->messages.erase(it);
        } else {
          ++it;
        }
      }
      // Messages are deleted in every swept channel, but the bot is told only about those it can
      // see. It gets one event per channel with all the IDs, and none where nothing was deleted.
      if (!ids.empty() && BotSees(*channel)) {
        events.emplace_back(
            "MESSAGE_DELETE_BULK",
            json::object{{"ids", std::move(ids)}, {"channel_id", channel_id}, {"guild_id", guild->spec.id}});
      }
    }
  }
  return NoContent();
}

ApiReply World::GetGuildBans(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  if (!(BasePermissions(*guild, bot_id_) & permission::kBanMembers)) return MissingPermissions();
  std::int64_t limit = 1000;
  json::object errors;
  if (auto it = call.query.find("limit"); it != call.query.end()) {
    // The limit keeps its preset of 1000 unless the query gives a valid one, because
    // CheckQueryInteger writes only on success.
    if (auto e = CheckQueryInteger(it->second, 1, 1000, &limit)) errors["limit"] = std::move(*e);
  }
  for (const char* key : {"before", "after"}) {
    if (auto it = call.query.find(key); it != call.query.end() && !IsSnowflake(it->second)) {
      errors[key] = FieldErrors("NUMBER_TYPE_COERCE", fmt::format("Value \"{}\" is not snowflake.", it->second));
    }
  }
  if (!errors.empty()) return FormErrorReply(std::move(errors));
  // The defaults stand for an open range. Both bounds are exclusive: with bans for users 10, 20
  // and 30, after=10 and before=30 leave only 20.
  std::uint64_t after = 0, before = UINT64_MAX;
  if (auto it = call.query.find("after"); it != call.query.end()) after = SnowflakeValue(it->second);
  if (auto it = call.query.find("before"); it != call.query.end()) before = SnowflakeValue(it->second);
  json::array out;
  for (const auto& [id, ban] : guild->bans) {
    if (id <= after && after != 0) continue;
    // Stopping here instead of skipping relies on bans being walked by ascending user ID. A
    // container without that order would need continue, or later bans could be lost.
    if (id >= before) break;
    if (static_cast<std::int64_t>(out.size()) >= limit) break;
    out.push_back(json::object{{"reason", ban.reason.empty() ? json::value(nullptr) : json::value(ban.reason)},
                               {"user", UserJson(*FindUser(ban.user_id))}});
  }
  return ApiReply{200, std::move(out)};
}

ApiReply World::GetGuildBan(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  if (!(BasePermissions(*guild, bot_id_) & permission::kBanMembers)) return MissingPermissions();
  auto it = guild->bans.find(SnowflakeValue(call.params.at("user_id")));
  if (it == guild->bans.end()) return ErrorReply(404, 10026, "Unknown Ban");
  // An empty reason is shown as null, as in the list of bans, since a ban without a reason is
  // stored with an empty string.
  return ApiReply{
      200, json::object{{"reason", it->second.reason.empty() ? json::value(nullptr) : json::value(it->second.reason)},
                        {"user", UserJson(*FindUser(it->second.user_id))}}};
}

ApiReply World::RemoveGuildBan(const ApiCall& call, Events& events) {
  Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  if (!(BasePermissions(*guild, bot_id_) & permission::kBanMembers)) return MissingPermissions();
  const std::string& user_id = call.params.at("user_id");
  auto it = guild->bans.find(SnowflakeValue(user_id));
  if (it == guild->bans.end()) return ErrorReply(404, 10026, "Unknown Ban");
  guild->bans.erase(it);
  // Lifting a ban leaves an audit entry and an event but does not bring the user back as a member.
  AddAuditEntry(
      *guild,
      AuditLogEntrySpec{.action_type = 23, .user_id = bot_id_, .target_id = user_id, .reason = call.audit_log_reason});
  events.emplace_back("GUILD_BAN_REMOVE",
                      json::object{{"guild_id", guild->spec.id}, {"user", UserJson(*FindUser(user_id))}});
  return NoContent();
}

ApiReply World::ChangeMemberRole(const ApiCall& call, bool add, Events& events) {
  Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  if (!(BasePermissions(*guild, bot_id_) & permission::kManageRoles)) return MissingPermissions();
  const std::string& user_id = call.params.at("user_id");
  auto member = guild->members.find(SnowflakeValue(user_id));
  if (member == guild->members.end()) return ErrorReply(404, 10007, "Unknown Member");
  const std::string& role_id = call.params.at("role_id");
  auto role = guild->roles.find(role_id);
  // The role whose ID equals the guild's is @everyone. It belongs to all members and cannot be
  // given or taken, so it is treated as unknown.
  if (role == guild->roles.end() || role_id == guild->spec.id) {
    return ErrorReply(404, 10011, "Unknown Role");
  }
  // A bot manages only roles below its own highest role, and never managed ones.
  if (role->second.spec.managed) return MissingPermissions();
  // Strictly below is required: if the bot's highest role is at position 5, it can manage a role
  // at 4 but not one at 5. A bot that owns the guild skips this test, though not the one for
  // managed roles.
  if (bot_id_ != guild->spec.owner_id && role->second.spec.position >= HighestPosition(*guild, bot_id_)) {
    return MissingPermissions();
  }
  auto& roles = member->second.roles;
  const auto found = std::find(roles.begin(), roles.end(), role_id);
  // Adding a role the member has, or removing one they lack, ends here with success and without
  // audit entry or event. So found is valid when the erase below is reached, and a role is never
  // listed twice.
  if (add == (found != roles.end())) return NoContent();  // nothing changes
  if (add) {
    roles.push_back(role_id);
  } else {
    roles.erase(found);
  }
  AddAuditEntry(*guild,
                AuditLogEntrySpec{
                    .action_type = 25,
                    .user_id = bot_id_,
                    .target_id = user_id,
                    .reason = call.audit_log_reason,
                    .changes = json::array{json::object{
                        {"key", add ? "$add" : "$remove"},
                        {"new_value", json::array{json::object{{"id", role_id}, {"name", role->second.spec.name}}}}}}});
  // Built after the change, so the event carries the member's new list of roles. MemberJson's
  // result is completed with the guild's ID, as an event has no path to tell the guild.
  json::object data = MemberJson(member->second, true);
  data["guild_id"] = guild->spec.id;
  events.emplace_back("GUILD_MEMBER_UPDATE", std::move(data));
  return NoContent();
}

ApiReply World::GetGuildAuditLog(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  if (!(BasePermissions(*guild, bot_id_) & permission::kViewAuditLog)) return MissingPermissions();
  std::int64_t limit = 50;
  // -1 means no filter, which is why the query accepts only 0 and up: an action_type of 0 is then
  // a real filter.
  std::int64_t action = -1;
  json::object errors;
  if (auto it = call.query.find("limit"); it != call.query.end()) {
    if (auto e = CheckQueryInteger(it->second, 1, 100, &limit)) errors["limit"] = std::move(*e);
  }
  if (auto it = call.query.find("action_type"); it != call.query.end()) {
    if (auto e = CheckQueryInteger(it->second, 0, 1000, &action)) errors["action_type"] = std::move(*e);
  }
  for (const char* key : {"user_id", "before", "after", "target_id"}) {
    if (auto it = call.query.find(key); it != call.query.end() && !IsSnowflake(it->second)) {
      errors[key] = FieldErrors("NUMBER_TYPE_COERCE", fmt::format("Value \"{}\" is not snowflake.", it->second));
    }
  }
  if (!errors.empty()) return FormErrorReply(std::move(errors));
  // Gives a query value or an empty string. For user_id and target_id empty means no filter; for
  // before and after the code asks contains first, because their defaults are numbers.
  const auto query = [&](const char* key) {
    auto it = call.query.find(key);
    return it == call.query.end() ? std::string() : it->second;
  };
  const std::string by = query("user_id"), target = query("target_id");
  const std::uint64_t before = call.query.contains("before") ? SnowflakeValue(query("before")) : UINT64_MAX;
  const std::uint64_t after = call.query.contains("after") ? SnowflakeValue(query("after")) : 0;

  json::array entries;
  std::vector<std::string> user_ids;
  // Walks the log from its end, so the entries added last come first in the reply. The limit
  // counts entries that passed the filters, not those looked at: limit=2 with an action filter
  // goes back until two match.
  for (auto it = guild->audit_log.rbegin(); it != guild->audit_log.rend(); ++it) {
    if (static_cast<std::int64_t>(entries.size()) >= limit) break;
    const auto id = SnowflakeValue(it->id);
    if (id >= before || id <= after) continue;
    if (action >= 0 && it->spec.action_type != action) continue;
    if (!by.empty() && it->spec.user_id != by) continue;
    if (!target.empty() && it->spec.target_id != target) continue;
    entries.push_back(AuditEntryJson(*it));
    for (const auto* user : {&it->spec.user_id, &it->spec.target_id}) {
      // Collects the users the entries speak of, the one who acted and the target, each once. A
      // target that is no user, or an entry without one, is passed over because FindUser finds
      // nothing, so the lookup below can dereference its result.
      if (FindUser(*user) && std::find(user_ids.begin(), user_ids.end(), *user) == user_ids.end()) {
        user_ids.push_back(*user);
      }
    }
  }
  json::array users;
  for (const auto& id : user_ids) users.push_back(UserJson(*FindUser(id)));
  return ApiReply{200, json::object{{"application_commands", json::array{}},
                                    {"audit_log_entries", std::move(entries)},
                                    {"auto_moderation_rules", json::array{}},
                                    {"guild_scheduled_events", json::array{}},
                                    {"integrations", json::array{}},
                                    {"threads", json::array{}},
                                    {"users", std::move(users)},
                                    {"webhooks", json::array{}}}};
}

// Reports the address and the session limits that the world holds in gateway_url_ and
// gateway_bot_. It only reads them: asking does not use up a session start.
ApiReply World::GetGatewayBot() {
  return ApiReply{
      200, json::object{{"url", gateway_url_},
                        {"shards", gateway_bot_.shards},
                        {"session_start_limit", json::object{{"total", gateway_bot_.total},
                                                             {"remaining", gateway_bot_.remaining},
                                                             {"reset_after", gateway_bot_.reset_after_ms},
                                                             {"max_concurrency", gateway_bot_.max_concurrency}}}}};
}

}  // namespace halcy::standin

namespace halcy::standin {

// The bot's application: its ID is the bot user's, as for any bot made in
// the developer portal; the owner is the bot user itself.
ApiReply World::GetCurrentApplication() {
  // As with "/users/@me", the bot's user must be in the world. The same user supplies the name,
  // the owner and the bot entry of the reply.
  const User* bot = FindUser(bot_id_);
  return ApiReply{200, json::object{{"id", bot_id_},
                                    {"name", bot->spec.username},
                                    {"icon", nullptr},
                                    {"description", ""},
                                    {"summary", ""},
                                    {"type", nullptr},
                                    {"bot_public", true},
                                    {"bot_require_code_grant", false},
                                    {"verify_key", std::string(64, '0')},
                                    {"flags", 0},
                                    {"flags_new", "0"},
                                    {"redirect_uris", json::array{}},
                                    {"interactions_endpoint_url", nullptr},
                                    {"role_connections_verification_url", nullptr},
                                    {"approximate_guild_count", static_cast<std::int64_t>(guilds_.size())},
                                    {"approximate_user_install_count", 0},
                                    {"approximate_user_authorization_count", 0},
                                    {"explicit_content_filter", 0},
                                    {"eligible_oauth2_scopes", json::array{"bot", "applications.commands"}},
                                    {"team", nullptr},
                                    {"owner", UserJson(*bot)},
                                    {"bot", UserJson(*bot)}}};
}

ApiReply World::GetCurrentUserGuilds() {
  std::vector<const Guild*> mine;
  for (const auto& [id, guild] : guilds_) {
    if (guild->members.contains(SnowflakeValue(bot_id_))) mine.push_back(guild.get());
  }
  // Sorted by the numeric value of the ID, so the reply does not depend on how guilds_ is ordered.
  // Comparing the texts would go wrong for different lengths: "10" sorts before "9" as text but
  // after it as a number.
  std::sort(mine.begin(), mine.end(),
            [](const Guild* a, const Guild* b) { return SnowflakeValue(a->spec.id) < SnowflakeValue(b->spec.id); });
  json::array out;
  for (const Guild* guild : mine) {
    out.push_back(
        json::object{{"id", guild->spec.id},
                     {"name", guild->spec.name},
                     {"icon", guild->spec.icon.empty() ? json::value(nullptr) : json::value(guild->spec.icon)},
                     {"banner", nullptr},
                     {"owner", guild->spec.owner_id == bot_id_},
                     {"permissions", std::to_string(BasePermissions(*guild, bot_id_))},
                     {"features", json::array{}}});
  }
  return ApiReply{200, std::move(out)};
}

ApiReply World::GetGuildChannels(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  json::array out;
  // Membership is the only condition: the channels are not filtered by View Channel, as GetChannel
  // would do for a single one. Only channel_ids is walked, so threads, which are listed in
  // thread_ids, do not come from here.
  for (const auto& channel_id : guild->channel_ids) {
    if (const Channel* channel = FindChannel(channel_id)) out.push_back(ChannelJson(*channel, true));
  }
  return ApiReply{200, std::move(out)};
}

ApiReply World::GetGuildRoles(const ApiCall& call) {
  const Guild* guild = FindGuild(call.params.at("guild_id"));
  if (guild == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
  if (!guild->members.contains(SnowflakeValue(bot_id_))) return MissingAccess();
  // Takes the list out of the guild's own JSON, so both routes show the roles in the same form. It
  // must be a copy: the object GuildJson returns is a temporary, gone after this statement, and a
  // reference into it would dangle.
  const auto roles = GuildJson(*guild).at("roles");
  return ApiReply{200, roles};
}

}  // namespace halcy::standin
