/*
 * Carries a prefixed chat message from arrival to a running handler, and keeps the table that maps
 * words to commands. OnMessage matches a prefix, obtains the channel and guild, splits the words,
 * builds the context, runs the checks and hands over to Run. RunChecked takes a ready context
 * through the same checks. ReportError either stores a failure in a capturing context or queues
 * it, with a ticket when the context tracks reports; OnMessage ends by waiting on those tickets.
 */
#include "tessara/command_manager.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "metrics/metrics.hpp"
#include "support/console.hpp"
#include "tessara/checks.hpp"
#include "tessara/interaction_reply.hpp"
#include "tessara/mentions.hpp"
#include "tessara/words.hpp"

namespace tessara {

namespace discord = halcy::discord;

namespace {

// A refusal of the checks, as the invocation's series count it.
bool refused(const Context& context) {
  if (context.Record) context.Record->Refused();
  return false;
}

}  // namespace

halcy::Result<discord::Guild> CommandManager::FetchGuild(discord::Session& session, discord::Snowflake id) const {
  if (Lookups == LookupSource::Cache) {
    if (auto cached = session.State().GetGuild(id); cached && !cached->Unavailable) return cached;
  }
  return session.GetGuild(id);
}

void CommandManager::Run(discord::Session& session, const Command& command, Context context,
                         std::vector<std::string> words) {
  if (session.OnWorker()) {
    command.Invoke(std::move(context), std::move(words));
    return;
  }
  // The task owns the handler, context and words, because it can outlive this call; mutable lets
  // it move them on into the handler.
  session.Spawn([invoke = command.Invoke, context = std::move(context), words = std::move(words)]() mutable {
    invoke(std::move(context), std::move(words));
  });
}

halcy::Status CommandManager::AddCommand(Command command) {
  std::vector<std::string> words;
  words.reserve(command.Aliases.size() + 1);
  words.push_back(command.Name);
  words.insert(words.end(), command.Aliases.begin(), command.Aliases.end());
  for (const auto& word : words) {
    // Every word is tested before the first is inserted, so a clash leaves the table untouched. A
    // word repeated within the command passes here, and emplace below ignores its second copy.
    if (Commands.contains(word)) return halcy::Fail("An alias named " + word + " already exists");
  }
  auto shared = std::make_shared<const Command>(std::move(command));
  for (const auto& word : words) Commands.emplace(word, shared);
  return halcy::Ok();
}

bool CommandManager::PassesChecks(discord::Session& session, const Command& command, const Context& context,
                                  discord::Snowflake author_id) const {
  static const halcy::Error insufficient("insufficient permissions");
  // The qualification is needed: inside the class the plain name means the bool member
  // CheckPermissions, not the function.
  if (!tessara::CheckPermissions(session, author_id, *context.Channel, command.RequiredPermissions)) {
    ReportError(context, "You don't have the correct permissions to run this command.", insufficient);
    return refused(context);
  }
  // When the session can't give its own user this is the empty ID, which matches no member
  // overwrite; a command that requires no bits still passes.
  const discord::Snowflake bot_id = [&] {
    auto me = session.ReadyUser();
    return me ? me->ID : discord::Snowflake();
  }();
  if (!tessara::CheckPermissions(session, bot_id, *context.Channel, command.RequiredPermissions)) {
    ReportError(context, "I don't have the correct permissions to run this command.", insufficient);
    return refused(context);
  }
  if (command.OwnerOnly && !IsOwner(author_id)) {
    ReportError(context, "Sorry, only the bot owner(s) can run that command!", insufficient);
    return refused(context);
  }
  return true;
}

bool CommandManager::IsOwner(discord::Snowflake user_id) const {
  return std::find(Owners.begin(), Owners.end(), user_id) != Owners.end();
}

bool CommandManager::RunChecked(discord::Session& session, const Command& command, Context context,
                                std::vector<std::string> words) const {
  if (command.SanitizeEveryone) {
    for (auto& word : words) word = DefuseMentions(word);
  }
  // The checks borrow the context, so it is moved only after they pass.
  if (!PassesChecks(session, command, context, context.User ? context.User->ID : discord::Snowflake())) return false;
  command.Invoke(std::move(context), std::move(words));
  return true;
}

void CommandManager::ReportError(const Context& context, std::string message, halcy::Error error) const {
  if (context.Captured) {
    std::lock_guard lock(context.Captured->Mutex);
    context.Captured->Failures.push_back(message.empty() ? error.text() : std::move(message));
    return;
  }
  if (context.Record) context.Record->Failed();
  if (context.Interaction) context.Interaction->NoteErrorReported();
  // The ticket is added before the push, so a waiter on Reports can't miss a failure that is
  // already queued. Without Reports it stays null.
  std::shared_ptr<ReportTicket> answered = context.Reports ? context.Reports->Add() : nullptr;
  ErrorChannel->Push(CommandError{context, std::move(message), std::move(error), std::move(answered)});
}

bool CommandManager::WantsMessage(const discord::Message& message) const { return !(IgnoreBots && message.Author.Bot); }

void CommandManager::OnMessage(discord::Session& session, const discord::Message& message) {
  if (!WantsMessage(message)) return;
  // Taken before the lookups, so the time handed to the record precedes any wait for them.
  const auto received = std::chrono::steady_clock::now();

  const std::vector<std::string> prefixes = Prefixes(message.GuildID);
  const std::string* prefix = nullptr;
  // The first match wins, not the longest: with "!" listed before "!!", the text "!!ping" leaves
  // "!ping" as the command word. The pointer refers into prefixes, which must live as long as it
  // is used.
  for (const auto& p : prefixes) {
    if (message.Content.starts_with(p)) {
      prefix = &p;
      break;
    }
  }
  if (!prefix) return;

  // The invoking channel and guild: from the cache when the lookups say so
  // and it holds them, else from Discord, both at once when both are to be
  // fetched. A channel that could not be had ends the command before its
  // guild counts, as when they were asked one after the other.
  std::optional<halcy::Result<discord::Channel>> channel;
  std::optional<halcy::Result<discord::Guild>> fetched_guild;
  if (Lookups == LookupSource::Cache) {
    if (auto cached = session.State().GetChannel(message.ChannelID)) channel = std::move(cached);
    if (message.GuildID) {
      if (auto cached = session.State().GetGuild(message.GuildID); cached && !cached->Unavailable) {
        fetched_guild = std::move(cached);
      }
    }
  }
  // The joint fetch is for when both are missing. A single missing one is requested by the
  // separate calls below, and a direct message asks for no guild.
  if (!channel && message.GuildID && !fetched_guild) {
    auto [fetched, fetched_of_guild] = session.GetChannelAndGuild(message.ChannelID, message.GuildID);
    channel = std::move(fetched);
    fetched_guild = std::move(fetched_of_guild);
  }
  if (!channel) channel = session.GetChannel(message.ChannelID);
  if (!*channel) {
    halcy::PrintLine("Couldn't retrieve Channel.");
    return;
  }
  std::shared_ptr<const discord::Guild> guild;
  if (message.GuildID) {
    if (!fetched_guild) fetched_guild = session.GetGuild(message.GuildID);
    // A guild that can't be fetched leaves the pointer null, as in a direct message, and the
    // command still goes on to its checks.
    if (*fetched_guild) guild = std::make_shared<const discord::Guild>(std::move(**fetched_guild));
  }

  std::vector<std::string> words = SplitWords(std::string_view(message.Content).substr(prefix->size()));
  if (words.empty()) return;

  auto found = Commands.find(words.front());
  if (found == Commands.end()) {
    halcy::PrintLine("Command Not Found");
    return;
  }
  const Command& command = *found->second;
  if (command.SanitizeEveryone) {
    // Starts at 1 to leave the command word as typed, which Invoked records below.
    for (std::size_t i = 1; i < words.size(); ++i) words[i] = DefuseMentions(words[i]);
  }

  Context context;
  context.Session = &session;
  context.Channel = std::make_shared<const discord::Channel>(std::move(**channel));
  auto shared_message = std::make_shared<const discord::Message>(message);
  context.Message = shared_message;
  // Shares ownership of the message copy while pointing at its author, so User, and Member
  // likewise, stay valid for as long as they are held without copies of their own.
  context.User = std::shared_ptr<const discord::User>(shared_message, &shared_message->Author);
  if (shared_message->Member) {
    context.Member = std::shared_ptr<const discord::Member>(shared_message, &*shared_message->Member);
  }
  context.Guild = std::move(guild);
  context.Invoked = words.front();
  context.CommandManager = this;
  if (Metrics) context.Record = Metrics->StartCommand(command.Name, halcy::metrics::Invocation::Prefix, received);
  context.Reports = std::make_shared<PendingReports>();
  // A separate reference, because context is moved into Run before the wait.
  const std::shared_ptr<PendingReports> reports = context.Reports;

  if (PassesChecks(session, command, context, message.Author.ID)) {
    words.erase(words.begin());
    Run(session, command, std::move(context), std::move(words));
  }
  // The command is done for its lane once its error replies are out too.
  static_cast<void>(reports->WaitAll(kReportWait));
}

}  // namespace tessara
