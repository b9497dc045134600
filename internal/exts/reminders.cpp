#include "internal/exts/reminders.hpp"

#include "discord/session.hpp"
#include "internal/exts/arguments.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/reminder_text.hpp"
#include "internal/exts/report.hpp"
#include "pkg/dateparse/dateparse.hpp"

namespace halcy::exts {

void addReminderCommand(const postgres::TasksStore& tasks, const Clock& clock, std::int64_t cap,
                        tessara::Context context, std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;

  const std::string request = JoinWords(words);
  const auto now = clock.Now();
  const dateparse::Zone zone = dateparse::Zone::Local();
  auto found = dateparse::Parse(request, now, zone);
  if (!found) {
    // A date the calendar lacks is refused as such, not moved to another.
    Report(context, found.error().text() == dateparse::kNoSuchDate ? "There is no such date" : "Error parsing time",
           found.error());
    return;
  }
  if (!*found) {
    Report(context, "You need to include a valid time", Error("no time found"));
    return;
  }
  const dateparse::Match& match = **found;
  // A time already gone ("5 minutes ago", "on 1900-01-01") would be sent at
  // once: refused instead.
  if (match.time <= now) {
    Report(context, "That time has already passed", Error("time in the past"));
    return;
  }
  const std::string text = ReminderText(request, match.phrase);

  // The count of the member's waiting reminders and the insert are one
  // statement.
  auto added = tasks.AddReminderWithin(text, *guild, context.Message->ChannelID, context.User->ID, match.time, cap);
  if (!added) {
    Report(context, "Error adding task to database", added.error());
    return;
  }
  if (!*added) {
    Report(context, ReminderCapReached(cap), Error("reminder cap reached"));
    return;
  }
  // The reminder is stored: a failed reaction or confirmation leaves it so.
  // A slash command has no message to react to; its confirmation says so.
  if (context.Interaction) {
    static_cast<void>(context.Send(ReminderConfirmation(match.time, text, zone) + std::string(kNoReactionNote)));  // logged
    return;
  }
  static_cast<void>(context.Session->CreateReaction(context.Message->ChannelID, context.Message->ID, "\u2705"));  // stored
  static_cast<void>(context.Send(ReminderConfirmation(match.time, text, zone)));  // logged by the session
}

Family ReminderCommands(const Stores& stores, const Settings& settings) {
  auto remind = [stores, clock = settings.Clock, cap = settings.ReminderCap](tessara::Context context,
                                                                              std::vector<std::string> words) {
    addReminderCommand(stores.Tasks, clock, cap, std::move(context), std::move(words));
  };
  return Family{
      .Title = "Reminders",
      .File = FamilyFile(),
      .Commands = {
          {.Name = "remind",
           .Description = "Remind me at a later time",
           .Usage = "<text naming a time...>",
           .Invoke = remind,
           .Options = {slash::Text("reminder", "What and when, e.g. me in 2 hours to stretch")},
           .GuildOnly = true,
           .Defers = true},
      },
  };
}

}  // namespace halcy::exts
