#include "discord/model/interaction.hpp"

#include <charconv>

#include <boost/json.hpp>

#include "discord/model/json_read.hpp"

namespace halcy::discord {

namespace json = boost::json;

json::value ToJson(const ApplicationCommand& command) {
  json::object out;
  out["type"] = 1;
  out["name"] = command.Name;
  out["description"] = command.Description;
  json::array options;
  for (const auto& option : command.Options) {
    options.push_back(json::object{{"type", option.Type},
                                   {"name", option.Name},
                                   {"description", option.Description},
                                   {"required", option.Required}});
  }
  out["options"] = std::move(options);
  if (command.DefaultMemberPermissions) {
    // Written as a string because a 64-bit mask can exceed 2^53, beyond which many JSON readers
    // lose precision.
    out["default_member_permissions"] = std::to_string(*command.DefaultMemberPermissions);
  } else {
    out["default_member_permissions"] = nullptr;
  }
  out["dm_permission"] = command.DMPermission;
  // "contexts" and "dm_permission" come from the same flag and so agree: true gives [0, 1], false
  // gives [0].
  json::array contexts{command_context::kGuild};
  if (command.DMPermission) contexts.push_back(command_context::kBotDM);
  out["contexts"] = std::move(contexts);
  return out;
}

namespace {

[[nodiscard]] Result<ApplicationCommandOption> parseOption(const json::value& value) {
  ApplicationCommandOption option;
  FieldReader r(value, "application command option");
  r.Optional("type", option.Type);
  r.Required("name", option.Name);
  r.Optional("description", option.Description);
  r.Optional("required", option.Required);
  return r.Finish(std::move(option));
}

}  // namespace

[[nodiscard]] Result<ApplicationCommand> ParseApplicationCommand(const json::value& value) {
  ApplicationCommand command;
  FieldReader r(value, "application command");
  r.Required("name", command.Name);
  r.Optional("description", command.Description);
  r.List("options", command.Options, parseOption);
  if (const auto* bits = r.Find("default_member_permissions")) {
    std::uint64_t parsed = 0;
    if (bits->is_string()) {
      const auto text = bits->get_string();
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      if (ec != std::errc() || end != text.data() + text.size())
        r.FieldError("default_member_permissions", "not a number");
    } else if (bits->is_int64() && bits->get_int64() >= 0) {
      parsed = static_cast<std::uint64_t>(bits->get_int64());
    } else if (bits->is_uint64()) {
      parsed = bits->get_uint64();
    } else {
      r.FieldError("default_member_permissions", "expected a decimal string");
    }
    command.DefaultMemberPermissions = parsed;
  }
  r.Optional("dm_permission", command.DMPermission);
  if (const auto* contexts = r.Find("contexts")) {
    if (const auto* list = contexts->if_array()) {
      command.DMPermission = false;
      for (const auto& context : *list) {
        if (context.is_int64() && context.get_int64() == command_context::kBotDM) command.DMPermission = true;
      }
    }
  }
  return r.Finish(std::move(command));
}

[[nodiscard]] Result<std::vector<ApplicationCommand>> ParseApplicationCommands(const json::value& value) {
  const auto* list = value.if_array();
  if (!list) return Fail(ErrorSource::Parse, "malformed application commands: expected an array");
  std::vector<ApplicationCommand> out;
  out.reserve(list->size());
  for (const auto& item : *list) {
    auto command = ParseApplicationCommand(item);
    if (!command) return std::unexpected(command.error());
    out.push_back(std::move(*command));
  }
  return out;
}

namespace {

// An option value as text: strings as given, numbers in decimal, booleans as
// true or false.
std::optional<std::string> valueText(const json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  if (value.is_double()) return json::serialize(value);
  if (value.is_bool()) return std::string(value.get_bool() ? "true" : "false");
  // Arrays and objects end here, and the caller reports them. Null doesn't arrive from
  // parseInteractionOption, since Find filters it out.
  return std::nullopt;
}

[[nodiscard]] Result<InteractionOption> parseInteractionOption(const json::value& value) {
  InteractionOption option;
  FieldReader r(value, "interaction option");
  r.Required("name", option.Name);
  r.Optional("type", option.Type);
  if (const auto* given = r.Find("value")) {
    auto text = valueText(*given);
    if (!text)
      r.FieldError("value", "expected a string, number or boolean");
    else
      option.Value = std::move(*text);
  }
  return r.Finish(std::move(option));
}

}  // namespace

[[nodiscard]] Result<Interaction> ParseInteraction(const json::value& value) {
  Interaction interaction;
  FieldReader r(value, "interaction");
  r.Required("id", interaction.ID);
  r.Required("application_id", interaction.ApplicationID);
  r.Required("token", interaction.Token);
  if (!r.Has("type")) r.FieldError("type", "missing");
  r.Optional("type", interaction.Type);
  r.Optional("guild_id", interaction.GuildID);
  r.Optional("channel_id", interaction.ChannelID);
  r.Nested("channel", interaction.Channel, ParseChannel);
  r.Nested("member", interaction.Member, ParseMember);
  r.Nested("user", interaction.User, ParseUser);
  if (!r.Ok()) return std::unexpected(r.Finish().error());
  if (interaction.Member && interaction.Member->User) interaction.User = *interaction.Member->User;
  if (interaction.ChannelID.Empty() && interaction.Channel) interaction.ChannelID = interaction.Channel->ID;
  if (interaction.Type != interaction_type::kApplicationCommand) return interaction;

  if (interaction.User.ID.Empty()) r.Error("an application command without its user");
  const auto* data = r.Find("data");
  if (!data) {
    r.FieldError("data", "missing");
    return std::unexpected(r.Finish().error());
  }
  FieldReader d(*data, "interaction data");
  d.Required("name", interaction.CommandName);
  d.List("options", interaction.Options, parseInteractionOption);
  if (const auto* resolved = d.Find("resolved")) {
    if (const auto* users = resolved->is_object() ? resolved->get_object().if_contains("users") : nullptr) {
      if (const auto* by_id = users->if_object()) {
        for (const auto& [id, user] : *by_id) {
          auto parsed = ParseUser(user);
          if (!parsed) {
            d.FieldError("resolved", parsed.error().text());
            break;
          }
          interaction.ResolvedUsers.push_back(std::move(*parsed));
        }
      }
    }
  }
  if (!d.Ok()) return std::unexpected(d.Finish().error());
  return r.Finish(std::move(interaction));
}

json::value WebhookMessageBody(const MessageCreate& body, bool ephemeral) {
  // Works on a copy, since the nonce has to be cleared and the caller's body is const.
  MessageCreate plain = body;
  plain.Nonce.clear();  // webhook messages take no nonce
  json::object out = ToJson(plain).as_object();
  // Assignment replaces a "flags" value the body may already have.
  if (ephemeral) out["flags"] = kEphemeral;
  return out;
}

json::value InteractionMessageResponse(const MessageCreate& body, bool ephemeral) {
  return json::object{{"type", callback_type::kChannelMessageWithSource},
                      {"data", WebhookMessageBody(body, ephemeral)}};
}

json::value DeferredResponse(bool ephemeral) {
  json::object out{{"type", callback_type::kDeferredChannelMessageWithSource}};
  // "data" is left out entirely when there is no flag to send.
  if (ephemeral) out["data"] = json::object{{"flags", kEphemeral}};
  return out;
}

}  // namespace halcy::discord
