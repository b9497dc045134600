#include "internal/exts/moderation.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "discord/session.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/moderation_texts.hpp"
#include "internal/exts/report.hpp"
#include "tessara/checks.hpp"

namespace halcy::exts {

namespace discord = halcy::discord;

namespace {

constexpr std::uint32_t kKickColour = 0xFF8C00;
constexpr std::uint32_t kBanColour = 0xFF0000;
constexpr std::uint32_t kUnbanColour = 0x00FF00;
constexpr std::chrono::seconds kBanDeletesMessagesOf = std::chrono::days(7);
constexpr std::string_view kNeedHigherRole = "need higher role";
constexpr std::string_view kCallerNotFound = "can't find caller member";

discord::Snowflake botID(const tessara::Context& context) {
  auto me = context.Session->ReadyUser();
  return me ? me->ID : discord::Snowflake();
}

// ban's reading of a hierarchy check: only a caller (or bot) that Discord
// does not know as a member stops it with its own message; any other error
// lets the ban go ahead, so that users who are not members can be banned.
// Reports the refusal and answers false, or answers true to go on.
bool banRankPasses(const tessara::Context& context, const Result<bool>& outranks, std::string_view unknown,
                   std::string_view lower) {
  if (!outranks) {
    if (outranks.error().text() != kCallerNotFound) return true;
    Report(context, unknown, outranks.error());
    return false;
  }
  if (*outranks) return true;
  Report(context, lower, Error(std::string(kNeedHigherRole)));
  return false;
}

// The user, as Discord knows it, that the command's mentions or first word
// name (ban and unban also reach users who are not members).
[[nodiscard]] Result<discord::User> targetUser(const tessara::Context& context, const std::vector<std::string>& words) {
  auto id = ModerationTarget(context.Message->Mentions, words);
  if (!id) return std::unexpected(id.error());
  return context.Session->GetUser(*id);
}

// Whom a moderation command acts on: a member of the guild (kick), or any
// user Discord knows (ban and unban also reach users who are not members).
enum class Reach { Member, User };

struct Target {
  discord::Snowflake guild;
  discord::User user;
};

// The opening every moderation command shares: the invoking guild and the
// user its mentions or first word name. Nothing, once the failure is
// answered.
std::optional<Target> openModeration(const tessara::Context& context, const std::vector<std::string>& words,
                                     Reach reach) {
  auto guild = RequireGuild(context);
  if (!guild) return std::nullopt;
  if (reach == Reach::User) {
    auto user = targetUser(context, words);
    if (!user) {
      Report(context, "Couldn't get that user", user.error());
      return std::nullopt;
    }
    return Target{*guild, std::move(*user)};
  }
  auto id = ModerationTarget(context.Message->Mentions, words);
  Result<discord::Member> member =
      id ? context.Session->GetGuildMember(*guild, *id) : Result<discord::Member>(std::unexpected(id.error()));
  if (member && !member->User) member = Fail("the member came without its user");
  if (!member) {
    Report(context, "Couldn't get that member", member.error());
    return std::nullopt;
  }
  return Target{*guild, std::move(*member->User)};
}

// Queues the action's report for the guild's logging channel, stamped now;
// waits while the queue is full.
void queueReport(const Stores& stores, const tessara::Context& context, discord::Snowflake guild,
                 std::string_view title, std::string description, std::uint32_t colour) {
  events::PutLogEvent(stores.Logging, events::LogEvent{
                                          .Embed = ModerationEmbed(std::string(title), std::move(description), colour,
                                                                   std::chrono::system_clock::now()),
                                          .GuildID = guild,
                                          .Session = *context.Session,
                                      });
}

// What a kick or a ban is called in its report and its reply.
struct Done {
  std::string_view title;  // "User Kicked"
  std::string_view verb;   // "kicked"
  std::uint32_t colour;
};

// After a kick or a ban: the report for the logging channel, then the reply.
void reportDone(const Stores& stores, const tessara::Context& context, discord::Snowflake guild,
                const discord::User& user, const std::string& reason, const Done& done) {
  queueReport(stores, context, guild, done.title,
              fmt::format("User {}#{} was {} by {}.\nReason: {}", user.Username, user.Discriminator, done.verb,
                          context.User->Username, reason),
              done.colour);
  static_cast<void>(context.Send(
      fmt::format("User {}#{} has been {}.", user.Username, user.Discriminator, done.verb)));  // logged by the session
}

}  // namespace

void kickUserCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  const auto target = openModeration(context, words, Reach::Member);
  if (!target) return;
  const discord::Snowflake guild = target->guild;
  const discord::User& user = target->user;
  auto caller = tessara::HasHigherRole(*context.Session, guild, context.User->ID, user.ID);
  if (!caller || !*caller) {
    Report(context, "You must have a higher role than the person you are trying to kick",
           Error(std::string(kNeedHigherRole)));
    return;
  }
  auto bot = tessara::HasHigherRole(*context.Session, guild, botID(context), user.ID);
  if (!bot || !*bot) {
    Report(context, "I don't have a high enough role to kick that person", Error(std::string(kNeedHigherRole)));
    return;
  }

  const std::string reason = ModerationReason(words);
  if (auto kicked = context.Session->RemoveGuildMember(guild, user.ID, AuditLogReason(*context.User, reason));
      !kicked) {
    Report(context, fmt::format("Something went wrong kicking {}", user.Username), kicked.error());
    return;
  }
  reportDone(stores, context, guild, user, reason, {"User Kicked", "kicked", kKickColour});
}

void banUserCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  const auto target = openModeration(context, words, Reach::User);
  if (!target) return;
  const discord::Snowflake guild = target->guild;
  const discord::User& user = target->user;
  auto caller = tessara::HasHigherRole(*context.Session, guild, context.User->ID, user.ID);
  if (!banRankPasses(context, caller, "Who are you?",
                     "You must have a higher role than the person you are trying to ban")) {
    return;
  }
  auto bot = tessara::HasHigherRole(*context.Session, guild, botID(context), user.ID);
  if (!banRankPasses(context, bot, "Who am I?", "I don't have a high enough role to ban that person")) return;

  const std::string reason = ModerationReason(words);
  std::optional<std::chrono::seconds> deleting;
  if (context.Invoked != kBanNoDeleteAlias) deleting = kBanDeletesMessagesOf;
  if (auto banned = context.Session->CreateGuildBan(guild, user.ID, AuditLogReason(*context.User, reason), deleting);
      !banned) {
    Report(context, fmt::format("Something went wrong banning {}", user.Username), banned.error());
    return;
  }
  reportDone(stores, context, guild, user, reason, {"User Banned", "banned", kBanColour});
}

void unbanUserCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  const auto target = openModeration(context, words, Reach::User);
  if (!target) return;
  const discord::Snowflake guild = target->guild;
  const discord::User& user = target->user;

  // The one ban asked for directly: Discord's list of bans comes in pages.
  auto ban = context.Session->GetGuildBan(guild, user.ID);
  if (!ban) {
    Report(context, "Error processing current bans", ban.error());
    return;
  }
  if (!*ban) {
    static_cast<void>(context.Send(fmt::format("{}#{} is not banned in this guild.", user.Username,
                                               user.Discriminator)));  // logged by the session
    return;
  }
  if (auto lifted = context.Session->RemoveGuildBan(guild, user.ID); !lifted) {
    Report(context, fmt::format("Something went wrong unbanning {}", user.Username), lifted.error());
    return;
  }
  queueReport(stores, context, guild, "User Unbanned",
              fmt::format("User {}#{} was unbanned by {}.\nOrignal Ban Reason: {}", user.Username, user.Discriminator,
                          context.User->Username, (*ban)->Reason),
              kUnbanColour);
  static_cast<void>(context.Send(
      fmt::format("User {}#{} has been unbanned.", user.Username, user.Discriminator)));  // logged by the session
}

Family ModerationCommands(const Stores& stores, const Settings&) {
  using namespace permission_bits;
  const tessara::CommandOption reason = slash::Text("reason", "Why (shown in the audit log)", slash::Need::Optional);
  return Family{
      .Title = "Moderation",
      .File = FamilyFile(),
      .Commands =
          {
              {.Name = "kick",
               .Description = "Kicks the given user with the given reason",
               .Usage = "<@member or ID> [reason...]",
               .RequiredPermissions = kKickMembers,
               .Invoke = WithStores(stores, kickUserCommand),
               .Options = {slash::User("user", "The member"), reason},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "ban",
               .Aliases = {std::string(kBanNoDeleteAlias)},
               .Description = "Bans the given user with the given reason",
               .Usage = "<@user or ID> [reason...]",
               .RequiredPermissions = kBanMembers,
               .Invoke = WithStores(stores, banUserCommand),
               .Options = {slash::User("user", "The user"), reason},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "unban",
               .Description = "Unbans the given user",
               .Usage = "<@user or ID>",
               .RequiredPermissions = kBanMembers,
               .Invoke = WithStores(stores, unbanUserCommand),
               .Options = {slash::User("user", "The user")},
               .GuildOnly = true,
               .Defers = true},
          },
  };
}

}  // namespace halcy::exts
