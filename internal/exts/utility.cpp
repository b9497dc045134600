/*
 * Answers the ping, say, user, git and invite commands and builds the records that register them.
 * The handlers share no state of their own: they work from the context and the words, and git and
 * invite also take one setting, bound to them at registration. Texts and the user embed come from
 * the utility_texts functions, while the requests and cache reads happen here. A failed step is
 * passed to Report, which in most handlers also ends the command.
 */
#include "internal/exts/utility.hpp"

#include <algorithm>
#include <chrono>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "internal/exts/arguments.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/report.hpp"
#include "internal/exts/utility_texts.hpp"
#include "tessara/mentions.hpp"

namespace halcy::exts {

namespace discord = halcy::discord;

namespace {

// The user the user command is about: the first mentioned user, else the
// first word as an ID, else the author.
[[nodiscard]] Result<discord::Snowflake> chosenUser(const tessara::Context& context,
                                                    const std::vector<std::string>& words) {
  // Without words the author is chosen before the mentions are looked at.
  if (words.empty()) return context.User->ID;
  // A mention wins over the text of the words: given "123" and a mentioned user, the mentioned
  // user is chosen and "123" is not parsed.
  if (!context.Message->Mentions.empty()) return context.Message->Mentions.front().ID;
  return discord::Snowflake::Parse(words.front());
}

}  // namespace

// The clock stops right after the first send, before its result is checked, so the figure covers
// that request alone and not the edit that shows it. A steady clock is used because adjusting the
// system time cannot distort the difference.
void pingCommand(tessara::Context context, std::vector<std::string>) {
  const auto start = std::chrono::steady_clock::now();
  auto sent = context.Send("Pong!");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!sent) {
    Report(context, "Ping Failed", sent.error());
    return;
  }
  discord::MessageEdit edit;
  edit.Content = PingReply(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  auto edited = context.EditReply(*sent, edit);
  if (!edited) Report(context, "Ping Failed", edited.error());
}

void sayCommand(tessara::Context context, std::vector<std::string> words) {
  // Joining comes first, so that mentions are defused in the very text that is sent, including one
  // that only takes shape across two words.
  const std::string text = tessara::DefuseMentions(JoinWords(words));
  auto sent = context.Send(text);
  if (!sent) Report(context, "Say Failed", sent.error());
}

// Works in stages that each need the one before: guild, user ID, member, then roles and colour
// from the cached state. The first three report and stop on failure.
void userCommand(tessara::Context context, std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;

  auto user_id = chosenUser(context, words);
  if (!user_id) {
    Report(context, "Couldn't get that member", user_id.error());
    return;
  }
  auto member = context.Session->GetGuildMember(*guild, *user_id);
  if (!member) {
    Report(context, "Couldn't get that member", member.error());
    return;
  }
  // The ID is read through this optional below, and UserEmbed would otherwise describe a blank
  // default user.
  if (!member->User) {
    Report(context, "Couldn't get that member", Error("Discord sent the member without its user"));
    return;
  }

  // Roles the cache does not know are left out: their positions are unknown.
  const auto& state = context.Session->State();
  std::vector<discord::Role> roles;
  for (auto role_id : member->Roles) {
    if (auto role = state.GetRole(*guild, role_id)) roles.push_back(*role);
  }
  // The colour is asked for by channel, not by guild, and comes from the cached state rather than
  // from the roles collected above.
  const std::uint32_t colour = state.DisplayColour(member->User->ID, context.Channel->ID);

  auto sent = context.SendEmbed(UserEmbed(*member, std::move(roles), colour));
  if (!sent) Report(context, "Couldn't send the user embed", sent.error());
}

// The title becomes the link, since the embed carries the address as its URL.
void gitCommand(const std::string& source_url, tessara::Context context, std::vector<std::string>) {
  discord::Embed embed;
  embed.Title = "Hi there, My code is on Github";
  embed.Color = 0;
  embed.URL = source_url;
  auto sent = context.SendEmbed(embed);
  if (!sent) Report(context, "Git failed", sent.error());
}

void inviteCommand(const std::string& oauth_host, tessara::Context context, std::vector<std::string> words) {
  std::vector<std::string> client_ids = std::move(words);
  if (client_ids.empty()) {
    // Without words the bot's own ID is put in the list, so the loop below handles both cases
    // alike.
    auto self = context.Session->State().GetReadyUser();
    if (!self) {
      Report(context, "Couldn't send the invite link.", self.error());
      return;
    }
    client_ids.push_back(self->ID.ToString());
  }
  // At most kMaxInviteLinks messages per invocation: one message asking for
  // hundreds would keep the channel's rate limit, and a worker, busy for
  // minutes. The words beyond the cap get one command error.
  const std::size_t sending = std::min(client_ids.size(), kMaxInviteLinks);
  // A failed send is reported and the loop moves on to the next ID. With 12 IDs, ten links are
  // tried and the remaining two share one report.
  for (std::size_t i = 0; i < sending; ++i) {
    auto sent = context.Send(InviteLink(oauth_host, client_ids[i]));
    if (!sent) Report(context, "Couldn't send the invite link.", sent.error());
  }
  if (client_ids.size() > sending) Report(context, std::string(kTooManyInvites));
}

// Both lambdas hold their own copy of the setting, so the handlers do not depend on the settings
// object after registration. They also adapt the three-argument handlers to the context-and-words
// form that Invoke takes.
Family UtilityCommands(const Stores&, const Settings& settings) {
  using slash::Need;
  auto git = [url = settings.SourceURL](tessara::Context context, std::vector<std::string> words) {
    gitCommand(url, std::move(context), std::move(words));
  };
  auto invite = [host = settings.OAuthHost](tessara::Context context, std::vector<std::string> words) {
    inviteCommand(host, std::move(context), std::move(words));
  };
  return Family{
      .Title = "Utility",
      .File = FamilyFile(),
      .Commands =
          {
              {.Name = "ping", .Aliases = {" "}, .Description = "Check the bot's ping", .Invoke = pingCommand},
              {.Name = "say",
               .Description = "Repeat a message",
               .Usage = "<message...>",
               .SanitizeEveryone = true,
               .Invoke = sayCommand,
               .Options = {slash::Text("message", "What to say")}},
              {.Name = "user",
               .Description = "Get user info",
               .Usage = "[@member or ID]",
               .Invoke = userCommand,
               .Options = {slash::User("user", "The member (leave out for yourself)", Need::Optional)},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "git", .Description = "Show my github link", .Invoke = git},
              {.Name = "invite",
               .Description = "Get the invite link for this bot or others",
               .Usage = "[bot IDs...]",
               .Invoke = invite,
               .Options = {slash::Text("bots", "Client IDs of bots to invite, separated by blanks (leave out for me)",
                                       Need::Optional)}},
          },
  };
}

}  // namespace halcy::exts
