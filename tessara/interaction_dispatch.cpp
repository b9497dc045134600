// The dispatcher of slash commands, beside the prefixed one (OnMessage): an
// APPLICATION_COMMAND interaction is turned into the context and the words
// its prefixed form would have, checked the same way, and handed to the same
// handler; its replies answer the interaction.
#include <chrono>
#include <memory>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "metrics/metrics.hpp"
#include "support/console.hpp"
#include "tessara/application_commands.hpp"
#include "tessara/checks.hpp"
#include "tessara/command_manager.hpp"
#include "tessara/interaction_reply.hpp"
#include "tessara/mentions.hpp"

namespace tessara {

namespace discord = halcy::discord;

namespace {

// The invoking channel: the cached one (it carries the overwrites the
// permission check reads), else Discord's, else the partial channel of the
// interaction (a DM the bot has not seen).
std::optional<discord::Channel> invokingChannel(discord::Session& session, const discord::Interaction& interaction) {
  if (auto cached = session.State().GetChannel(interaction.ChannelID)) return *cached;
  if (auto fetched = session.GetChannel(interaction.ChannelID)) return *fetched;
  if (interaction.Channel) return *interaction.Channel;
  return std::nullopt;
}

// The message the prefixed form would have had: the channel, guild, author
// and member, the mentions of the user options, and the command line.
std::shared_ptr<discord::Message> invokingMessage(const discord::Interaction& interaction, const Command& command,
                                                  const std::string& line) {
  auto message = std::make_shared<discord::Message>();
  message->ID = interaction.ID;
  message->ChannelID = interaction.ChannelID;
  message->GuildID = interaction.GuildID;
  message->Author = interaction.User;
  if (interaction.Member) {
    message->Member = *interaction.Member;
    message->Member->User.reset();
  }
  message->Content = "/" + SlashName(command.Name) + (line.empty() ? "" : " " + line);
  for (const auto& option : command.Options) {
    if (option.Type != discord::option_type::kUser) continue;
    for (const auto& given : interaction.Options) {
      if (given.Name != option.Name) continue;
      for (const auto& user : interaction.ResolvedUsers) {
        if (user.ID == discord::Snowflake::Parse(given.Value).value_or(discord::Snowflake())) {
          message->Mentions.push_back(user);
        }
      }
    }
  }
  return message;
}

void deferLogged(InteractionReply& reply, const std::string& command) {
  if (auto deferred = reply.Defer(); !deferred) {
    halcy::Log("Couldn't defer the answer to /" + halcy::Escape(command) + ": " +
               halcy::Escape(deferred.error().text()));
  }
}

}  // namespace

void CommandManager::OnInteraction(discord::Session& session, const discord::Interaction& interaction) {
  if (interaction.Type != discord::interaction_type::kApplicationCommand) return;
  auto reply =
      std::make_shared<InteractionReply>(session, interaction.ID, interaction.ApplicationID, interaction.Token);
  runInteraction(session, interaction, reply);
}

bool CommandManager::defersAtOnce(const discord::Session& session, const Command& command,
                                  const discord::Interaction& interaction) const {
  if (!command.Defers || (command.GuildOnly && interaction.GuildID.Empty())) return false;
  if (command.OwnerOnly && !IsOwner(interaction.User.ID)) return false;
  // Options the command refuses are answered privately too.
  if (!OptionWords(command, interaction.Options)) return false;
  if (command.RequiredPermissions == 0) return true;
  // A refusal is answered privately, which a public deferral would not
  // allow: only a check the cache can decide quietly counts here; the
  // others are left to the deadline.
  auto channel = session.State().GetChannel(interaction.ChannelID);
  auto me = session.ReadyUser();
  if (!channel || !me || channel->GuildID.Empty()) return false;
  if (!session.State().GetMember(channel->GuildID, interaction.User.ID) ||
      !session.State().GetMember(channel->GuildID, me->ID)) {
    return false;
  }
  return tessara::CheckPermissions(session, interaction.User.ID, *channel, command.RequiredPermissions) &&
         tessara::CheckPermissions(session, me->ID, *channel, command.RequiredPermissions);
}

std::function<void()> CommandManager::TakeInteraction(discord::Session& session,
                                                      const discord::Interaction& interaction) {
  if (interaction.Type != discord::interaction_type::kApplicationCommand) return {};
  auto reply =
      std::make_shared<InteractionReply>(session, interaction.ID, interaction.ApplicationID, interaction.Token);
  const std::string name = interaction.CommandName;
  auto command = FindSlashCommand(*this, name);
  if (command && defersAtOnce(session, *command, interaction)) {
    session.Acknowledge([reply, name] { deferLogged(*reply, name); });
  } else {
    session.After(kDeferAfter, [&session, reply, name] {
      if (!reply->Answered()) session.Acknowledge([reply, name] { deferLogged(*reply, name); });
    });
  }
  return [this, &session, interaction, reply, name] {
    runInteraction(session, interaction, reply);
    // Every interaction gets an answer: where the command gave none and no
    // error of it is on its way to the reporter, a short one of ours.
    if (!reply->Replied() && !reply->ErrorReported()) {
      halcy::discord::MessageCreate body;
      body.Content = kNoAnswerText;
      if (auto sent = reply->Send(body, true); !sent) {
        halcy::Log("Couldn't answer /" + halcy::Escape(name) + ": " + halcy::Escape(sent.error().text()));
      }
    }
  };
}

void CommandManager::runInteraction(discord::Session& session, const discord::Interaction& interaction,
                                    const std::shared_ptr<InteractionReply>& reply) {
  const auto received = std::chrono::steady_clock::now();
  auto command = FindSlashCommand(*this, interaction.CommandName);
  if (!command) {
    halcy::PrintLine("Command Not Found");
    return;
  }
  auto channel = invokingChannel(session, interaction);
  if (!channel) {
    halcy::PrintLine("Couldn't retrieve Channel.");
    return;
  }
  std::shared_ptr<const discord::Guild> guild;
  if (interaction.GuildID) {
    if (auto fetched = FetchGuild(session, interaction.GuildID)) {
      guild = std::make_shared<const discord::Guild>(std::move(*fetched));
    }
  }

  const std::string line = OptionLine(*command, interaction.Options);
  // The handler's words come from the values themselves, not from the line.
  halcy::Result<std::vector<std::string>> words = OptionWords(*command, interaction.Options);
  if (words && command->SanitizeEveryone) {
    for (auto& word : *words) word = DefuseMentions(word);
  }

  Context context;
  context.Session = &session;
  context.Channel = std::make_shared<const discord::Channel>(std::move(*channel));
  std::shared_ptr<const discord::Message> message = invokingMessage(interaction, *command, line);
  context.Message = message;
  context.User = std::shared_ptr<const discord::User>(message, &message->Author);
  if (message->Member) context.Member = std::shared_ptr<const discord::Member>(message, &*message->Member);
  context.Guild = std::move(guild);
  context.Invoked = command->Name;
  context.CommandManager = this;
  context.Interaction = reply;
  if (Metrics) context.Record = Metrics->StartCommand(command->Name, halcy::metrics::Invocation::Slash, received);
  context.Reports = std::make_shared<PendingReports>();
  const std::shared_ptr<PendingReports> reports = context.Reports;
  // The command is done for its lane once its error replies are out too.
  struct WaitForReports {
    const std::shared_ptr<PendingReports>& reports;
    ~WaitForReports() { static_cast<void>(reports->WaitAll(kReportWait)); }
  } wait_for_reports{reports};

  // The checks of the prefixed form, in its order and with its texts.
  if (!PassesChecks(session, *command, context, interaction.User.ID)) return;
  // Options the command cannot take are refused before any deferral, so the
  // answer stays the invoker's alone.
  if (!words) {
    ReportError(context, words.error().text(), words.error());
    return;
  }

  // A handler that may outlast Discord's three seconds answers with a
  // deferral first; its first reply then edits it. A guild-only command
  // outside a guild is refused at once, privately, without one.
  if (command->Defers && !(command->GuildOnly && interaction.GuildID.Empty())) {
    deferLogged(*reply, interaction.CommandName);
  }
  Run(session, *command, std::move(context), std::move(*words));
}

}  // namespace tessara
