// The stand-in's application commands and interactions: the command lists
// the bot registers (global and per guild), users running them as Discord's
// client does, and the bot's answers through the interaction callback and the
// interaction webhooks, with Discord's deadline for the first response and
// the lifetime of the interaction token.
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <variant>

#include <fmt/format.h>

#include "standin/world_state.hpp"

namespace halcy::standin {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// One interaction and what the bot answered.
struct World::SlashInteraction {
  // Also the key of this entry in Slash::interactions.
  std::string id;
  // The webhook routes identify the interaction by this token alone, and the callback route
  // requires it together with the ID.
  std::string token;
  std::string guild_id;    // empty in a DM
  std::string channel_id;  // a guild channel, or the DM's ID (not a world channel)
  std::string user_id;
  // Taken from the steady clock, so setting the system time neither shortens nor extends the
  // deadline or the token's lifetime.
  Clock::time_point created;
  int response_type = 0;  // 0 none yet, 4, 5
  bool response_ephemeral = false;
  bool original_deleted = false;
  bool answered = false;  // the response's message exists (type 4, or a deferral edited)
  // Assigned when the callback is accepted. After a deferral the ID therefore exists before its
  // message does, and answered tells the two states apart.
  std::string original_id;
  // The messages that are not in a world channel (ephemeral ones, a DM's):
  // Discord's object by message ID.
  std::map<std::string, json::object> loose;
  std::vector<std::pair<std::string, bool>> order;  // message ID, ephemeral; the response first
};

// All the state of commands and interactions, reached through SlashState. Interactions are added
// and not removed, so one whose token has expired can still be looked up by its ID.
struct World::Slash {
  std::map<std::string, std::vector<json::object>> commands;  // "" global, else guild ID
  std::map<std::string, SlashInteraction> interactions;       // by ID
  // How long the bot has for its first response. This and the lifetime are compared with the time
  // since the interaction was created, so a change applies to interactions already open.
  std::chrono::milliseconds deadline{3000};
  std::chrono::milliseconds lifetime{std::chrono::minutes(15)};
  std::mt19937_64 random{std::random_device{}()};
};

World::Slash& World::SlashState() const {
  // Created on first use, also from const methods. Nothing here guards the creation, so mutex_
  // should be held on entry, as the public methods below do.
  if (!slash_) slash_ = std::make_shared<Slash>();
  return *slash_;
}

namespace {

// Bit 6 of a message's flags, value 64. A body with flags 64 asks for an ephemeral message, and
// the same bit is written back in the message's JSON.
constexpr std::uint64_t kEphemeral = 1ull << 6;

// Used for an unknown ID, a wrong token and a missed deadline alike, so the bot cannot tell from
// the reply which it was.
ApiReply UnknownInteraction() { return ErrorReply(404, 10062, "Unknown interaction"); }
ApiReply InvalidToken() { return ErrorReply(401, 50027, "Invalid Webhook Token"); }

// Discord's rule for CHAT_INPUT names: 1 to 32 lower-case letters, digits,
// '-' or '_' (ASCII here: the bot registers no other).
bool ValidName(std::string_view name) {
  // Static because building a regex is costly and the pattern is the same for every name.
  static const std::regex pattern("^[-_a-z0-9]{1,32}$");
  return std::regex_match(name.begin(), name.end(), pattern);
}

// A missing key and a value of another kind both give an empty string. ValidName refuses an empty
// name, so the checks below need no separate test for a name that is absent or not text.
std::string TextOf(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The problems of one command of a Bulk Overwrite body, as Discord's form errors.
json::object CommandErrors(const json::value& value) {
  // Stays empty for a valid command, and that is what the caller tests. Otherwise it maps field
  // names to their errors, and the caller files the whole under the command's index in the list.
  json::object errors;
  const auto* command = value.if_object();
  if (!command) return FieldErrors("DICT_TYPE_CONVERT", "Only dictionaries may be used in a DictType");
  if (!ValidName(TextOf(*command, "name"))) {
    errors["name"] = FieldErrors("APPLICATION_COMMAND_INVALID_NAME", "Command name is invalid");
  }
  const std::string description = TextOf(*command, "description");
  // Counted in code points, so a description of 100 accented letters passes although it takes more
  // bytes.
  if (description.empty() || CodePoints(description) > 100) {
    errors["description"] = FieldErrors("BASE_TYPE_BAD_LENGTH", "Must be between 1 and 100 in length.");
  }
  // Null and absent both pass as no restriction. Otherwise the set must be a decimal string; "0"
  // is let through by name, because it is a valid setting that UseSlashCommand reads as
  // administrators only.
  if (const auto* bits = command->if_contains("default_member_permissions"); bits && !bits->is_null()) {
    if (!bits->is_string() || (!IsSnowflake(bits->get_string()) && bits->get_string() != "0")) {
      errors["default_member_permissions"] = FieldErrors("NUMBER_TYPE_COERCE", "Value is not a number.");
    }
  }
  if (const auto* options = command->if_contains("options"); options && options->is_array()) {
    const auto& list = options->get_array();
    if (list.size() > 25) errors["options"] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 25 or fewer in length.");
    // Becomes true at the first option that is not required; a required option after that is an
    // error.
    bool optional_seen = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto* option = list[i].if_object();
      if (!option) continue;
      const auto* required = option->if_contains("required");
      // An option without the field, or with something other than a boolean in it, counts as
      // optional.
      const bool is_required = required && required->is_bool() && required->get_bool();
      json::object problems;
      if (!ValidName(TextOf(*option, "name"))) {
        problems["name"] = FieldErrors("APPLICATION_COMMAND_INVALID_NAME", "Command name is invalid");
      }
      const std::string text = TextOf(*option, "description");
      if (text.empty() || CodePoints(text) > 100) {
        problems["description"] = FieldErrors("BASE_TYPE_BAD_LENGTH", "Must be between 1 and 100 in length.");
      }
      if (is_required && optional_seen) {
        problems["required"] = FieldErrors("APPLICATION_COMMAND_OPTIONS_REQUIRED_INVALID",
                                           "Required options must be placed before non-required options");
      }
      // Updated after the check, so an option is judged by those before it. For required,
      // optional, required, the third is the one reported, under the key "2".
      optional_seen = optional_seen || !is_required;
      if (!problems.empty()) {
        json::object at;
        at[std::to_string(i)] = std::move(problems);
        errors["options"] = std::move(at);
      }
    }
  }
  return errors;
}

// What the bot's message body sets; the rest is Discord's.
struct MessageForm {
  std::optional<std::string> content;
  std::optional<json::array> embeds;
  std::optional<json::object> allowed_mentions;
  std::uint64_t flags = 0;
};

std::variant<MessageForm, ApiReply> ReadMessageForm(const json::value* body) {
  MessageForm form;
  const auto* object = body ? body->if_object() : nullptr;
  // No body, or one that is not an object, gives an empty form rather than an error. Whether an
  // empty message is acceptable is for the caller to decide with Empty.
  if (!object) return form;
  // A field of the wrong kind is treated as not sent. The two limits below are what can make this
  // function return a refusal.
  if (const auto* content = object->if_contains("content"); content && content->is_string()) {
    form.content = std::string(content->get_string());
    if (CodePoints(*form.content) > 2000) {
      json::object errors;
      errors["content"] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 2000 or fewer in length.");
      return FormErrorReply(std::move(errors));
    }
  }
  if (const auto* embeds = object->if_contains("embeds"); embeds && embeds->is_array()) {
    if (embeds->get_array().size() > 10) {
      json::object errors;
      errors["embeds"] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 10 or fewer in length.");
      return FormErrorReply(std::move(errors));
    }
    form.embeds = embeds->get_array();
  }
  if (const auto* allowed = object->if_contains("allowed_mentions"); allowed && allowed->is_object()) {
    form.allowed_mentions = allowed->get_object();
  }
  // A JSON integer that fits is held by Boost.JSON as int64, so flags are read from that kind;
  // without them the value stays 0 and the message is not ephemeral.
  if (const auto* flags = object->if_contains("flags"); flags && flags->is_int64()) {
    form.flags = static_cast<std::uint64_t>(flags->get_int64());
  }
  return form;
}

bool Empty(const MessageForm& form) {
  // Text of nothing but spaces, tabs and newlines counts as no text, so " \n" alone is empty. One
  // embed is enough to make the same form acceptable.
  const bool no_text = !form.content || form.content->find_first_not_of(" \t\n") == std::string::npos;
  return no_text && (!form.embeds || form.embeds->empty());
}

}  // namespace

void World::SetInteractionLimits(std::chrono::milliseconds deadline, std::chrono::milliseconds token_lifetime) {
  // Both values are set under one lock, so no request sees a new deadline with an old lifetime.
  std::lock_guard lock(mutex_);
  SlashState().deadline = deadline;
  SlashState().lifetime = token_lifetime;
}

// Takes "" for the global list. A guild's ID gives that guild's own commands without the global
// ones, and an unknown scope an empty list. The result is a copy, so it stays valid after the lock
// is released.
std::vector<json::object> World::ApplicationCommands(const std::string& guild_id) const {
  std::lock_guard lock(mutex_);
  auto& commands = SlashState().commands;
  auto found = commands.find(guild_id);
  return found == commands.end() ? std::vector<json::object>{} : found->second;
}

// Chooses the handler by the start of the route; whatever is neither a command list nor a callback
// is taken as a webhook call. No lock is taken here or in the three handlers, unlike in the public
// methods around them.
ApiReply World::ServeSlash(const ApiCall& call, Events& events) {
  if (call.route.starts_with("/applications/")) return ApplicationCommandsReply(call);
  if (call.route.starts_with("/interactions/")) return InteractionCallback(call, events);
  return InteractionWebhook(call, events);
}

ApiReply World::ApplicationCommandsReply(const ApiCall& call) {
  if (call.params.at("application_id") != bot_id_) return ErrorReply(403, 50001, "Missing Access");
  // Empty means the global list. The guild's ID replaces it only after the guild is found and the
  // bot is known to be in it.
  std::string scope;
  if (auto guild = call.params.find("guild_id"); guild != call.params.end()) {
    const Guild* found = FindGuild(guild->second);
    if (found == nullptr) return ErrorReply(404, 10004, "Unknown Guild");
    if (!found->members.contains(SnowflakeValue(bot_id_))) return ErrorReply(403, 50001, "Missing Access");
    scope = guild->second;
  }
  Slash& slash = SlashState();
  // A scope used for the first time gets an empty list here, so GET answers with an empty array
  // instead of an error.
  std::vector<json::object>& held = slash.commands[scope];
  if (call.method == "GET") {
    json::array out;
    for (const auto& command : held) out.push_back(command);
    return ApiReply{200, std::move(out)};
  }
  // Anything but GET is handled as an overwrite with the full list; a body that is not an array is
  // refused before the stored list is touched.
  const auto* list = call.body ? call.body->if_array() : nullptr;
  if (!list) return FormErrorReply(FieldErrors("ARRAY_TYPE_CONVERT", "Only iterables may be used in a ListType"));
  json::object errors;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // Keyed by position, so problems in the first and third command appear under "0" and "2" in a
    // single reply.
    if (auto problems = CommandErrors((*list)[i]); !problems.empty()) errors[std::to_string(i)] = std::move(problems);
  }
  if (list->size() > 100) {
    // The error concerns the list itself, so the inner "_errors" array is lifted to the top level,
    // beside the numbered entries.
    errors["_errors"] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 100 or fewer in length.").at("_errors");
  }
  // One bad command refuses the whole request, and the list held before stays in force.
  if (!errors.empty()) return FormErrorReply(std::move(errors));

  // The whole list is replaced; a command that keeps its name keeps its ID.
  std::vector<json::object> next;
  for (const auto& item : *list) {
    // as_object cannot fail here, because CommandErrors has already refused entries that are not
    // objects.
    json::object command = item.as_object();
    const std::string name = TextOf(command, "name");
    std::string id;
    // Looks in the old list for the same name. If "ping" was stored with an ID and comes again
    // with a new description, it gets that ID back; a name not seen in this scope gets a new one.
    for (const auto& earlier : held) {
      if (TextOf(earlier, "name") == name) id = TextOf(earlier, "id");
    }
    if (id.empty()) id = NextId();
    command["id"] = id;
    command["application_id"] = bot_id_;
    // Unlike the ID, the version is new on each overwrite, even for a command that did not change.
    command["version"] = NextId();
    // From here to dm_permission and contexts, a field is filled in only where the bot left it
    // out; the lines after that overwrite whatever was sent.
    if (!command.contains("type")) command["type"] = 1;
    if (!command.contains("options")) command["options"] = json::array{};
    if (!command.contains("default_member_permissions")) command["default_member_permissions"] = nullptr;
    if (!command.contains("dm_permission")) command["dm_permission"] = true;
    if (!command.contains("contexts")) command["contexts"] = json::array{0, 1, 2};
    command["integration_types"] = json::array{0};
    command["nsfw"] = false;
    // This field marks a guild command: UseSlashCommand copies it into the interaction's data when
    // it is present.
    if (!scope.empty()) command["guild_id"] = scope;
    next.push_back(std::move(command));
  }
  // Replaced after the loop, since the loop still reads the earlier IDs from held.
  held = std::move(next);
  json::array out;
  for (const auto& command : held) out.push_back(command);
  return ApiReply{200, std::move(out)};
}

Result<std::string> World::UseSlashCommand(const SlashCall& call) {
  // Held until the method returns, while mutex_ is held only inside the lambda. Emit thus runs
  // with the world unlocked, yet no other holder of events_mutex_ can put its events between this
  // change and its event. The order of locking is events_mutex_ first, then mutex_.
  std::lock_guard order(events_mutex_);
  Events events;
  // A lambda, so that each failure can return early and still release mutex_ before Emit. A failed
  // call leaves events empty.
  auto result = [&]() -> Result<std::string> {
    std::lock_guard lock(mutex_);
    Slash& slash = SlashState();
    const bool in_dm = call.guild_id.empty();
    const User* user = FindUser(call.user_id);
    if (user == nullptr) return Fail("no user " + call.user_id);

    // The command, from the guild's list first, then the global one.
    auto findIn = [&](const std::string& scope) -> const json::object* {
      // The pointer returned refers into the stored list. It stays valid because mutex_ is held
      // until the lambda ends and nothing here changes the commands.
      auto list = slash.commands.find(scope);
      if (list == slash.commands.end()) return nullptr;
      for (const auto& c : list->second) {
        if (TextOf(c, "name") == call.command) return &c;
      }
      return nullptr;
    };
    // A guild command hides a global one of the same name. In a DM only the global list is
    // searched.
    const json::object* command = in_dm ? nullptr : findIn(call.guild_id);
    if (command == nullptr) command = findIn("");
    if (command == nullptr) return Fail("/" + call.command + " is not a command of the bot here");

    const Guild* guild = in_dm ? nullptr : FindGuild(call.guild_id);
    const Channel* channel = in_dm ? nullptr : FindChannel(call.channel_id);
    // The channel has to belong to the guild named, so a valid channel of another guild is refused
    // as well.
    if (!in_dm && (guild == nullptr || channel == nullptr || channel->guild_id != call.guild_id)) {
      return Fail("no channel " + call.channel_id + " in guild " + call.guild_id);
    }
    if (channel != nullptr && channel->thread && channel->thread->archived) {
      return Fail("thread " + call.channel_id + " is archived; Discord offers no commands there");
    }
    if (!in_dm && !guild->members.contains(SnowflakeValue(call.user_id))) {
      return Fail(user->spec.username + " is not a member of the guild");
    }
    // These checks stand for what Discord's client would not let a user do. A call with as_client
    // false skips them, but still needs an existing command, a channel and membership.
    if (call.as_client) {
      // Where the command is offered: "contexts" when set, else dm_permission.
      bool in_dms = true;
      if (const auto* contexts = command->if_contains("contexts"); contexts && contexts->is_array()) {
        in_dms = std::find(contexts->get_array().begin(), contexts->get_array().end(), json::value(1)) !=
                 contexts->get_array().end();
      } else if (const auto* dm = command->if_contains("dm_permission"); dm && dm->is_bool()) {
        in_dms = dm->get_bool();
      }
      if (in_dm && !in_dms) return Fail("/" + call.command + " is not available in DMs");
      if (!in_dm) {
        if (const auto* bits = command->if_contains("default_member_permissions"); bits && bits->is_string()) {
          const std::uint64_t need = std::stoull(std::string(bits->get_string()));
          const std::uint64_t have = ChannelPermissions(*guild, *channel, call.user_id);
          // All the bits are required, not just one: if need is 6 and have is 2, the call is
          // refused because bit 4 is missing. A need of 0 would be met by everyone under that
          // test, so it is handled apart and asks for Administrator.
          if ((have & need) != need || (need == 0 && !(have & permission::kAdministrator))) {
            return Fail("you do not have permission to use /" + call.command);
          }
        }
      }
    }

    // The options: typed as declared, required ones present.
    json::array options;
    // Objects for the users, members, roles and channels named by options, keyed by ID. The option
    // itself carries only the ID, and the bot finds the rest here.
    json::object resolved_users, resolved_members, resolved_roles, resolved_channels;
    // A named empty array for the reference below, so that a command without options goes through
    // the same loops.
    const json::array no_options;
    const auto* declared_value = command->if_contains("options");
    const json::array& declared =
        declared_value && declared_value->is_array() ? declared_value->get_array() : no_options;
    // Goes through the options in the order the caller gave them, and the payload keeps that order
    // rather than the declared one.
    for (const auto& [name, value] : call.options) {
      const json::object* option = nullptr;
      for (const auto& d : declared) {
        if (d.is_object() && TextOf(d.get_object(), "name") == name) option = &d.get_object();
      }
      if (option == nullptr) {
        // Discord's client offers only the declared options; a call made
        // without it passes the stray one on as a string, as a stale or
        // forged invocation would.
        if (!call.as_client) {
          options.push_back(json::object{{"name", name}, {"type", 3}, {"value", value}});
          continue;
        }
        // The declared names are gathered for the message, so a mistyped option in a test shows
        // what could have been used.
        std::string names;
        for (const auto& d : declared) {
          if (!d.is_object()) continue;
          names += (names.empty() ? "" : ", ") + TextOf(d.get_object(), "name");
        }
        return Fail("/" + call.command + " has no option " + name +
                    (names.empty() ? std::string(" (it takes none)") : " (its options: " + names + ")"));
      }
      const auto type = option->at("type").to_number<int>();
      json::value given;
      if (type == 3) {
        if (value.empty() || CodePoints(value) > 6000) return Fail("option " + name + " takes 1 to 6,000 characters");
        given = value;
      } else if (type == 4) {
        std::int64_t number = 0;
        try {
          std::size_t used = 0;
          number = std::stoll(value, &used);
          // stoll stops at the first character that is not a digit, so the count of characters
          // used must be compared too: "12abc" gives 12 with 2 of 5 used. The throw sends this
          // case to the same refusal as text without a number and a number too large.
          if (used != value.size()) throw std::invalid_argument(value);
        } catch (const std::exception&) {
          return Fail("option " + name + " takes a whole number");
        }
        given = number;
      } else if (type == 6) {
        // The value may be an ID or a user name. The ID is tried first, and the names are searched
        // only if it finds nobody.
        const User* named = FindUser(value);
        if (named == nullptr) {
          for (const auto& [id, u] : users_) {
            if (u->spec.username == value) named = u.get();
          }
        }
        if (named == nullptr) return Fail("no user " + value);
        given = named->spec.id;
        resolved_users[named->spec.id] = UserJson(*named);
        // A user who is not in the guild, or a call from a DM, yields an entry under users and
        // none under members.
        if (guild) {
          if (auto m = guild->members.find(SnowflakeValue(named->spec.id)); m != guild->members.end()) {
            resolved_members[named->spec.id] = MemberJson(m->second, false);
          }
        }
      } else if (type == 7) {
        const Channel* named = nullptr;
        // Channels and roles belong to a guild, so in a DM nothing is found and the option is
        // refused. Either may be given by ID or by name, and the ID is what goes to the bot.
        if (guild) {
          for (const auto& id : guild->channel_ids) {
            const Channel* c = FindChannel(id);
            if (c && (c->spec.id == value || c->spec.name == value)) named = c;
          }
        }
        if (named == nullptr) return Fail("no channel " + value + " in this guild");
        given = named->spec.id;
        resolved_channels[named->spec.id] = ChannelJson(*named, true);
      } else if (type == 8) {
        const Role* named = nullptr;
        if (guild) {
          for (const auto& [id, r] : guild->roles) {
            if (id == value || r.spec.name == value) named = &r;
          }
        }
        if (named == nullptr) return Fail("no role " + value + " in this guild");
        given = named->spec.id;
        resolved_roles[named->spec.id] = RoleJson(*named);
      } else {
        given = value;
      }
      options.push_back(json::object{{"name", name}, {"type", type}, {"value", std::move(given)}});
    }
    // The loop above checked what was given; this one checks what was left out. It applies to
    // calls with as_client false too.
    for (const auto& d : declared) {
      if (!d.is_object()) continue;
      const auto* required = d.get_object().if_contains("required");
      if (!required || !required->is_bool() || !required->get_bool()) continue;
      const std::string name = TextOf(d.get_object(), "name");
      const bool given =
          std::any_of(call.options.begin(), call.options.end(), [&](const auto& o) { return o.first == name; });
      if (!given) return Fail("/" + call.command + " needs the option " + name);
    }

    // Reached only after the last possible refusal, so a failed call creates no interaction and
    // sends nothing to the bot.
    SlashInteraction interaction;
    interaction.id = NextId();
    interaction.token =
        fmt::format("aW50ZXJhY3Rpb246{}:{:016x}{:016x}", interaction.id, slash.random(), slash.random());
    interaction.guild_id = call.guild_id;
    // A DM gets a new ID that is not entered among the world's channels. Later lookups of it
    // therefore find no channel, and the bot's answers are kept in loose.
    interaction.channel_id = in_dm ? NextId() : call.channel_id;
    interaction.user_id = call.user_id;
    // The bot's deadline runs from here, before the event is sent, so the time the event takes to
    // arrive counts against it.
    interaction.created = Clock::now();

    json::object data{
        {"id", TextOf(*command, "id")}, {"name", call.command}, {"type", 1}, {"options", std::move(options)}};
    // Groups without entries are left out, and so is resolved itself when no option named an
    // object.
    json::object resolved;
    if (!resolved_users.empty()) resolved["users"] = std::move(resolved_users);
    if (!resolved_members.empty()) resolved["members"] = std::move(resolved_members);
    if (!resolved_roles.empty()) resolved["roles"] = std::move(resolved_roles);
    if (!resolved_channels.empty()) resolved["channels"] = std::move(resolved_channels);
    if (!resolved.empty()) data["resolved"] = std::move(resolved);
    if (command->contains("guild_id")) data["guild_id"] = TextOf(*command, "guild_id");

    json::object payload{{"id", interaction.id},
                         {"application_id", bot_id_},
                         {"type", 2},
                         {"token", interaction.token},
                         {"version", 1},
                         {"data", std::move(data)},
                         {"locale", "en-US"},
                         {"entitlements", json::array{}},
                         {"attachment_size_limit", 10485760}};
    // A DM describes the person as user, while a guild call describes them as member and adds the
    // guild. The bot tells the two apart by these fields and by context.
    if (in_dm) {
      payload["channel_id"] = interaction.channel_id;
      payload["channel"] = json::object{
          {"id", interaction.channel_id}, {"type", 1}, {"flags", 0}, {"recipients", json::array{UserJson(*user)}}};
      payload["user"] = UserJson(*user);
      payload["context"] = 1;
      payload["app_permissions"] = std::to_string(permission::kAll & ~permission::kAdministrator);
      payload["authorizing_integration_owners"] = json::object{{"0", nullptr}};
    } else {
      // at() cannot throw here: membership was checked above, and mutex_ has been held since then.
      const auto& member = guild->members.at(SnowflakeValue(call.user_id));
      json::object member_json = MemberJson(member, true);
      // Computed for this channel, overwrites included, rather than for the guild as a whole.
      // app_permissions below is the same computation for the bot.
      member_json["permissions"] = std::to_string(ChannelPermissions(*guild, *channel, call.user_id));
      payload["guild_id"] = call.guild_id;
      payload["guild"] = json::object{{"id", call.guild_id}, {"locale", "en-US"}, {"features", json::array{}}};
      payload["guild_locale"] = "en-US";
      payload["channel_id"] = call.channel_id;
      json::object channel_json = ChannelJson(*channel, true);
      // The overwrites are removed and the caller's computed permissions put in their place, so
      // the bot gets the outcome rather than the rules.
      channel_json.erase("permission_overwrites");
      channel_json["permissions"] = std::to_string(ChannelPermissions(*guild, *channel, call.user_id));
      payload["channel"] = std::move(channel_json);
      payload["member"] = std::move(member_json);
      payload["context"] = 0;
      payload["app_permissions"] = std::to_string(ChannelPermissions(*guild, *channel, bot_id_));
      payload["authorizing_integration_owners"] = json::object{{"0", call.guild_id}};
    }
    // Copied before the interaction is moved into the map, since the ID is both its key and the
    // result.
    const std::string id = interaction.id;
    slash.interactions.emplace(id, std::move(interaction));
    // The interaction is stored before its event can be emitted, so a bot that answers at once
    // finds it.
    events.emplace_back("INTERACTION_CREATE", std::move(payload));
    return id;
  }();
  // Runs after the lambda has released mutex_, with events_mutex_ still held.
  Emit(events);
  return result;
}

// Gives a message as the bot would receive it, from whichever place holds it. Reads world state
// without locking, so the caller must hold mutex_; Interaction does.
json::object World::InteractionMessageJson(const SlashInteraction& interaction, const std::string& id) const {
  // Loose messages are stored as finished JSON and returned as they are. Channel messages are
  // stored as Message and get the interaction's fields added on each call.
  if (auto loose = interaction.loose.find(id); loose != interaction.loose.end()) return loose->second;
  if (const Channel* channel = FindChannel(interaction.channel_id)) {
    if (auto it = channel->messages.find(SnowflakeValue(id)); it != channel->messages.end()) {
      json::object out = MessageJson(it->second);
      out["type"] = 20;  // CHAT_INPUT_COMMAND
      out["webhook_id"] = bot_id_;
      out["application_id"] = bot_id_;
      // Installed to a guild: its owner is the guild ("0"); used as a user's
      // app it would be the user ("1").
      json::object owners;
      if (interaction.guild_id.empty())
        owners["1"] = interaction.user_id;
      else
        owners["0"] = interaction.guild_id;
      json::object metadata{{"id", interaction.id},
                            {"type", 2},
                            {"user_id", interaction.user_id},
                            {"authorizing_integration_owners", std::move(owners)}};
      if (const User* user = FindUser(interaction.user_id)) metadata["user"] = UserJson(*user);
      out["interaction_metadata"] = std::move(metadata);
      return out;
    }
  }
  // An ID found in neither place gives an empty object, for example when the channel no longer
  // holds the message.
  return {};
}

namespace {

// The message a response or follow-up makes, outside any world channel (an
// ephemeral one, or in a DM).
json::object LooseMessage(const std::string& id, const std::string& channel_id, json::object author,
                          std::string content, json::array embeds, std::optional<json::object> allowed_mentions,
                          bool ephemeral) {
  // A complete message object is built at once, because nothing adds to it on reading; later edits
  // change this JSON in place. The flags are 64 for an ephemeral message and 0 for one in a DM.
  return json::object{{"id", id},
                      {"type", 20},
                      {"channel_id", channel_id},
                      {"author", std::move(author)},
                      {"content", std::move(content)},
                      {"embeds", std::move(embeds)},
                      {"attachments", json::array{}},
                      {"components", json::array{}},
                      {"mentions", json::array{}},
                      {"mention_roles", json::array{}},
                      {"mention_everyone", false},
                      {"pinned", false},
                      {"tts", false},
                      {"timestamp", IsoTime(std::chrono::system_clock::now())},
                      {"edited_timestamp", nullptr},
                      {"flags", ephemeral ? kEphemeral : 0},
                      {"allowed_mentions", allowed_mentions ? json::value(*allowed_mentions) : json::value(nullptr)}};
}

}  // namespace

// Puts a message where it belongs: into the channel, with the events others would see, or into the
// interaction's loose list, with none. The caller supplies the ID, since for a deferral it was
// given out earlier.
void World::StoreInteractionMessage(SlashInteraction& interaction, const std::string& id, std::string content,
                                    json::array embeds, std::optional<json::object> allowed_mentions, bool ephemeral,
                                    Events& events) {
  Channel* channel = FindChannel(interaction.channel_id);
  // An ephemeral message must not enter the channel even in a guild, or the routes that read the
  // channel would return it.
  if (channel == nullptr || ephemeral) {
    interaction.loose[id] = LooseMessage(id, interaction.channel_id, UserJson(*FindUser(bot_id_)), std::move(content),
                                         std::move(embeds), std::move(allowed_mentions), ephemeral);
    return;
  }
  const Guild* guild = FindGuild(channel->guild_id);
  ThreadTakesMessage(*channel, bot_id_, true, events);  // the bot joins a thread it answers in
  // The message keeps the ID the interaction handed out for it.
  Message message = std::move(StoreMessage(*guild, *channel, bot_id_, std::move(content), std::move(embeds)));
  channel->messages.erase(SnowflakeValue(message.id));
  message.id = id;
  channel->last_message_id = id;
  message.allowed_mentions = std::move(allowed_mentions);
  Message& kept = channel->messages[SnowflakeValue(id)] = std::move(message);
  ForgetOldMessages(*channel, SnowflakeValue(id));
  // Done once the message has its final ID and allowed_mentions, and before the event is built
  // from the stored copy.
  ScanMentions(*guild, kept);
  events.emplace_back("MESSAGE_CREATE", MessageEvent(kept, *channel));
}

ApiReply World::InteractionCallback(const ApiCall& call, Events& events) {
  Slash& slash = SlashState();
  auto found = slash.interactions.find(call.params.at("interaction_id"));
  // The ID finds the interaction and the token must match it, so one interaction's token cannot
  // answer another.
  if (found == slash.interactions.end() || found->second.token != call.params.at("interaction_token")) {
    return UnknownInteraction();
  }
  SlashInteraction& interaction = found->second;
  // Any accepted first response sets response_type, so a second callback is refused even if the
  // first was a deferral. This test precedes the deadline, so a late duplicate gets this error
  // rather than the other.
  if (interaction.response_type != 0) {
    return ErrorReply(400, 40060, "Interaction has already been acknowledged.");
  }
  // Too late for a first response: Discord has shown the user that the
  // application did not respond.
  if (Clock::now() - interaction.created > slash.deadline) return UnknownInteraction();
  const auto* body = call.body ? call.body->if_object() : nullptr;
  const auto* type = body ? body->if_contains("type") : nullptr;
  // Type 4 answers with a message now; type 5 defers, and the message follows through the webhook.
  if (!type || !type->is_int64() || (type->get_int64() != 4 && type->get_int64() != 5)) {
    json::object errors;
    errors["type"] = FieldErrors("BASE_TYPE_CHOICES", "Value must be one of {4, 5}.");
    return FormErrorReply(std::move(errors));
  }
  // if_contains gives null when data is absent, which reads as an empty form. That is fine for a
  // deferral and refused below for a message.
  auto read = ReadMessageForm(body->if_contains("data"));
  if (auto* refusal = std::get_if<ApiReply>(&read)) return *refusal;
  MessageForm form = std::get<MessageForm>(std::move(read));
  const bool ephemeral = (form.flags & kEphemeral) != 0;
  const int response = static_cast<int>(type->get_int64());
  if (response == 4 && Empty(form)) return ErrorReply(400, 50006, "Cannot send an empty message");

  // Nothing is recorded until the request has passed each check, so after a refusal the bot may
  // try again while the deadline lasts.
  interaction.response_type = response;
  interaction.response_ephemeral = ephemeral;
  interaction.original_id = NextId();
  // A deferral is entered too, though it has no message yet. Its entry keeps the visibility chosen
  // here, which the later edit or follow-up reads back.
  interaction.order.emplace_back(interaction.original_id, ephemeral);
  json::object resource{{"type", response}};
  if (response == 4) {
    StoreInteractionMessage(interaction, interaction.original_id, form.content.value_or(""),
                            form.embeds.value_or(json::array{}), form.allowed_mentions, ephemeral, events);
    interaction.answered = true;
    resource["message"] = InteractionMessageJson(interaction, interaction.original_id);
  }
  // The stored result is the same either way; with_response=true only decides whether the bot gets
  // the created message back or a bare 204.
  const auto with_response = call.query.find("with_response");
  if (with_response == call.query.end() || with_response->second != "true") return ApiReply{204, nullptr};
  return ApiReply{200, json::object{{"interaction", json::object{{"id", interaction.id}, {"type", 2}}},
                                    {"resource", std::move(resource)}}};
}

ApiReply World::InteractionWebhook(const ApiCall& call, Events& events) {
  Slash& slash = SlashState();
  if (call.params.at("application_id") != bot_id_) return ErrorReply(404, 10015, "Unknown Webhook");
  const std::string& token = call.params.at("interaction_token");
  SlashInteraction* interaction = nullptr;
  // Interactions are keyed by ID, but this route carries just the token, so the list is searched.
  for (auto& [id, candidate] : slash.interactions) {
    if (candidate.token == token) interaction = &candidate;
  }
  if (interaction == nullptr) return ErrorReply(404, 10015, "Unknown Webhook");
  if (Clock::now() - interaction->created > slash.lifetime) return InvalidToken();
  // Until the first response is accepted there is no webhook to speak of, so a follow-up sent too
  // early is refused.
  if (interaction->response_type == 0) return ErrorReply(404, 10015, "Unknown Webhook");

  const bool original = call.route.ends_with("/@original");
  const bool followup = call.method == "POST";
  // For a follow-up the ID stays empty at this point; it is settled further down, either a new one
  // or that of the deferred response.
  std::string message_id = original ? interaction->original_id : std::string();
  if (!original && !followup) message_id = call.params.at("message_id");
  if (!followup) {
    // The bot may address only messages that this interaction made; the ID of another message in
    // the same channel is answered as unknown.
    const bool known = std::any_of(interaction->order.begin(), interaction->order.end(),
                                   [&](const auto& entry) { return entry.first == message_id; });
    if (!known || (original && interaction->original_deleted)) return ErrorReply(404, 10008, "Unknown Message");
  }

  Channel* channel = FindChannel(interaction->channel_id);
  // Null in a DM, where the channel is not in the world. The branches that use guild are those
  // where channel is set.
  const Guild* guild = channel ? FindGuild(channel->guild_id) : nullptr;
  if (call.method == "DELETE") {
    interaction->original_deleted = true;
    if (channel) {
      // The event is sent when a message was really taken out of the channel. An ephemeral or DM
      // message is removed from loose below without one.
      if (channel->messages.erase(SnowflakeValue(message_id)) > 0) {
        events.emplace_back(
            "MESSAGE_DELETE",
            json::object{{"id", message_id}, {"channel_id", channel->spec.id}, {"guild_id", channel->guild_id}});
      }
    }
    interaction->loose.erase(message_id);
    return ApiReply{204, nullptr};
  }

  auto read = ReadMessageForm(call.body ? &*call.body : nullptr);
  if (auto* refusal = std::get_if<ApiReply>(&read)) return *refusal;
  MessageForm form = std::get<MessageForm>(std::move(read));

  // The first follow-up after a deferral fills in the deferred response,
  // with the visibility the deferral chose.
  const bool fills_deferral =
      followup && interaction->response_type == 5 && !interaction->answered && !interaction->original_deleted;
  // An ordinary follow-up: it gets its own ID and chooses its own visibility, whatever the first
  // response was.
  if (followup && !fills_deferral) {
    if (Empty(form)) return ErrorReply(400, 50006, "Cannot send an empty message");
    const bool ephemeral = (form.flags & kEphemeral) != 0;
    const std::string id = NextId();
    interaction->order.emplace_back(id, ephemeral);
    StoreInteractionMessage(*interaction, id, form.content.value_or(""), form.embeds.value_or(json::array{}),
                            form.allowed_mentions, ephemeral, events);
    const auto wait = call.query.find("wait");
    // The message is stored in either case; without wait=true the bot simply does not get it back.
    if (wait == call.query.end() || wait->second != "true") return ApiReply{204, nullptr};
    return ApiReply{200, InteractionMessageJson(*interaction, id)};
  }

  // An edit: of a deferral's "thinking" state, the response or a follow-up.
  if (fills_deferral) message_id = interaction->original_id;
  // The search cannot miss: an edit passed the check against order above, and original_id was put
  // there when the deferral was accepted. Visibility comes from that entry, so flags in this body
  // do not change it.
  const bool ephemeral = std::find_if(interaction->order.begin(), interaction->order.end(), [&](const auto& entry) {
                           return entry.first == message_id;
                         })->second;
  // The deferred response has an ID but no message, so there is nothing to edit. The first edit or
  // follow-up creates it through StoreInteractionMessage, and later edits find it.
  const bool placeholder = (original || fills_deferral) && !interaction->answered;
  if (placeholder) {
    // Refused before answered is set, so the deferral stays open for another try.
    if (Empty(form)) return ErrorReply(400, 50006, "Cannot send an empty message");
    interaction->answered = true;
    StoreInteractionMessage(*interaction, message_id, form.content.value_or(""), form.embeds.value_or(json::array{}),
                            form.allowed_mentions, ephemeral, events);
    return ApiReply{200, InteractionMessageJson(*interaction, message_id)};
  }
  if (auto loose = interaction->loose.find(message_id); loose != interaction->loose.end()) {
    // Only fields that were sent are replaced: a body with embeds alone keeps the text, and
    // content "" clears it.
    if (form.content) loose->second["content"] = *form.content;
    if (form.embeds) loose->second["embeds"] = *form.embeds;
    if (form.allowed_mentions) loose->second["allowed_mentions"] = *form.allowed_mentions;
    loose->second["edited_timestamp"] = IsoTime(std::chrono::system_clock::now());
    return ApiReply{200, loose->second};
  }
  if (channel) {
    auto it = channel->messages.find(SnowflakeValue(message_id));
    // The ID was made by this interaction, but the message may have left the channel since.
    if (it == channel->messages.end()) return ErrorReply(404, 10008, "Unknown Message");
    Message& message = it->second;
    if (form.content) message.content = *form.content;
    if (form.embeds) message.embeds = *form.embeds;
    if (form.allowed_mentions) message.allowed_mentions = form.allowed_mentions;
    message.edited = std::chrono::system_clock::now();
    // The new text may mention others than the old one did, so the scan is repeated before the
    // update is sent.
    ScanMentions(*guild, message);
    events.emplace_back("MESSAGE_UPDATE", MessageEvent(message, *channel));
    return ApiReply{200, InteractionMessageJson(*interaction, message_id)};
  }
  return ErrorReply(404, 10008, "Unknown Message");
}

// A snapshot for tests of what became of an interaction. The messages in it are copies, so later
// edits do not alter a view already taken.
std::optional<World::InteractionView> World::Interaction(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const Slash& slash = SlashState();
  auto found = slash.interactions.find(id);
  if (found == slash.interactions.end()) return std::nullopt;
  const SlashInteraction& interaction = found->second;
  InteractionView view;
  view.id = interaction.id;
  view.token = interaction.token;
  view.response_type = interaction.response_type;
  // Worked out on each call rather than stored: with no response, the same interaction reads as
  // not failed at 2 seconds and as failed at 4, under the default deadline of 3.
  view.failed = interaction.response_type == 0 && Clock::now() - interaction.created > slash.deadline;
  view.thinking = interaction.response_type == 5 && !interaction.answered && !interaction.original_deleted;
  for (const auto& [message_id, ephemeral] : interaction.order) {
    const bool original = message_id == interaction.original_id;
    // An unfilled deferral stands in order without a message, so it is passed over here and shows
    // up as thinking instead.
    if (original && (!interaction.answered || interaction.original_deleted)) continue;
    view.messages.push_back(InteractionMessage{.id = message_id,
                                               .message = InteractionMessageJson(interaction, message_id),
                                               .ephemeral = ephemeral,
                                               .original = original});
  }
  return view;
}

}  // namespace halcy::standin
