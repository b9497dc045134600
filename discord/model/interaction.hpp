#pragma once
// Application commands and the interactions that invoke them: the records of
// INTERACTION_CREATE, the command list the bot registers, and the bodies of
// interaction responses.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/channel.hpp"
#include "discord/model/member.hpp"
#include "discord/model/message_body.hpp"
#include "discord/model/snowflake.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {

// Interaction types and the option types the bot uses.
namespace interaction_type {
inline constexpr int kPing = 1;
inline constexpr int kApplicationCommand = 2;
}  // namespace interaction_type

namespace option_type {
inline constexpr int kString = 3;
inline constexpr int kInteger = 4;
inline constexpr int kBoolean = 5;
inline constexpr int kUser = 6;
inline constexpr int kChannel = 7;
inline constexpr int kRole = 8;
inline constexpr int kMentionable = 9;
inline constexpr int kNumber = 10;
}  // namespace option_type

// Interaction callback types.
namespace callback_type {
inline constexpr int kChannelMessageWithSource = 4;
inline constexpr int kDeferredChannelMessageWithSource = 5;
}  // namespace callback_type

// The message flag that shows a reply to the invoking user only.
inline constexpr std::uint64_t kEphemeral = 1ull << 6;

// Where a command may be used (an application command's "contexts").
namespace command_context {
inline constexpr int kGuild = 0;
inline constexpr int kBotDM = 1;
}  // namespace command_context

// One option of an application command as registered.
struct ApplicationCommandOption {
  int Type = option_type::kString;
  std::string Name;
  std::string Description;
  bool Required = false;

  friend bool operator==(const ApplicationCommandOption&, const ApplicationCommandOption&) = default;
};

// One CHAT_INPUT application command as registered (the fields the bot sets).
struct ApplicationCommand {
  std::string Name;
  std::string Description;
  std::vector<ApplicationCommandOption> Options;
  // Sent as a decimal string; none: every member may use the command.
  std::optional<std::uint64_t> DefaultMemberPermissions;
  // false: guilds only (contexts [0]); true: guilds and the bot's DMs.
  bool DMPermission = true;

  friend bool operator==(const ApplicationCommand&, const ApplicationCommand&) = default;
};

// The body of one command in Bulk Overwrite: type 1 (CHAT_INPUT), name,
// description, options, default_member_permissions, dm_permission, contexts.
boost::json::value ToJson(const ApplicationCommand& command);
// A command as Discord lists it; fields the bot does not set are not kept.
// "contexts" wins over "dm_permission" when both are there, as at Discord.
[[nodiscard]] Result<ApplicationCommand> ParseApplicationCommand(const boost::json::value& value);
[[nodiscard]] Result<std::vector<ApplicationCommand>> ParseApplicationCommands(const boost::json::value& value);

// One option value of an invocation. Value is the option's value as text:
// a string as given, an ID for a user, channel or role, a number in decimal.
struct InteractionOption {
  std::string Name;
  int Type = option_type::kString;
  std::string Value;

  friend bool operator==(const InteractionOption&, const InteractionOption&) = default;
};

// INTERACTION_CREATE.
struct Interaction {
  Snowflake ID;
  Snowflake ApplicationID;
  int Type = 0;
  std::string Token;
  Snowflake GuildID;  // empty in a DM
  Snowflake ChannelID;
  std::optional<discord::Channel> Channel;  // the partial channel the payload carries
  // The invoker in a guild, with its user inside; none in a DM.
  std::optional<discord::Member> Member;
  discord::User User;  // the invoker: the member's user, or "user" in a DM
  // APPLICATION_COMMAND: the command's name and its options in the order given.
  std::string CommandName;
  std::vector<InteractionOption> Options;
  // data.resolved.users: the users the options name.
  std::vector<discord::User> ResolvedUsers;

  friend bool operator==(const Interaction&, const Interaction&) = default;
};

// Needs "id", "application_id", "type" and "token"; an APPLICATION_COMMAND
// also needs data.name and an invoker (member.user or user).
[[nodiscard]] Result<Interaction> ParseInteraction(const boost::json::value& value);

// Create Interaction Response with a message (type 4): the message body as
// for Create Message (allowed_mentions, cut texts) without a nonce, and the
// ephemeral flag when asked.
boost::json::value InteractionMessageResponse(const MessageCreate& body, bool ephemeral);
// Create Interaction Response that defers (type 5), ephemeral when asked.
boost::json::value DeferredResponse(bool ephemeral);
// A webhook message body (follow-up): as for Create Message without a nonce.
boost::json::value WebhookMessageBody(const MessageCreate& body, bool ephemeral);

}  // namespace halcy::discord
