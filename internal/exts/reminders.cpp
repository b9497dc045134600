/*
 * Carries out the commands that store, list and cancel a member's reminders and set the time zone
 * they are read in. ReminderCommands ties each command's name and options to a closure that hands
 * the stores, and where needed the clock and the cap, to the function doing the work. Those
 * functions check the input first, then call the store, and reply last, so a success message is
 * sent only after the store has answered. A zone set with timezone takes effect in remind and
 * reminders through MemberZone, which is asked anew on each call.
 */
#include "internal/exts/reminders.hpp"

#include <fmt/format.h>

#include "discord/session.hpp"
#include "internal/exts/arguments.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/reminder_text.hpp"
#include "internal/exts/report.hpp"
#include "pkg/dateparse/dateparse.hpp"
#include "support/console.hpp"

namespace halcy::exts {
// Never fails: a database error (logged), no stored zone and a stored name that Named does not
// know all end in the process's local zone. A reminder can thus still be read or listed when the
// zone cannot be fetched.
dateparse::Zone MemberZone(const postgres::RemindersStore& reminders, discord::Snowflake user) {
  auto stored = reminders.MemberZone(user);
  if (!stored) {
    Log(stored.error().text());
    return dateparse::Zone::Local();
  }
  if (!*stored) return dateparse::Zone::Local();
  return dateparse::Zone::Named(**stored).value_or(dateparse::Zone::Local());
}

// Fails only when the pending reminders cannot be read; trouble with the zone merely changes the
// zone the times are shown in. The number listed is the stored ID, the same one forget passes to
// Cancel.
Result<std::vector<ListedReminder>> ListReminders(const postgres::RemindersStore& reminders, discord::Snowflake guild,
                                                  discord::Snowflake user) {
  auto pending = reminders.Pending(guild, user);
  if (!pending) return std::unexpected(pending.error());
  const dateparse::Zone zone = MemberZone(reminders, user);
  std::vector<ListedReminder> listed;
  listed.reserve(pending->size());
  for (const postgres::PendingReminder& r : *pending) {
    listed.push_back({.Number = r.ID,
                      .When = ReminderTime(r.TriggerTime, zone),
                      .Text = r.Content,
                      .Repeats = r.Repeat ? RepeatShown(r.Repeat->Count, r.Repeat->Unit) : std::string()});
  }
  return listed;
}

void addReminderCommand(const postgres::TasksStore& tasks, const postgres::RemindersStore& reminders,
                        const Clock& clock, std::int64_t cap, tessara::Context context,
                        std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;

  const std::string request = JoinWords(words);
  // Read once and used for both the parse and the check for a past time, so a phrase relative to
  // now is measured against the very instant it was computed from.
  const auto now = clock.Now();
  const dateparse::Zone zone = MemberZone(reminders, context.User->ID);
  auto found = dateparse::Parse(request, now, zone);
  if (!found) {
    // A date the calendar lacks is refused as such, not moved to another.
    Report(context, found.error().text() == dateparse::kNoSuchDate ? "There is no such date" : "Error parsing time",
           found.error());
    return;
  }
  // Parse has three outcomes: an error for a request it refuses, an empty optional when no time
  // was found, and a match. The error has to be ruled out first, as the optional exists only
  // without one.
  if (!*found) {
    Report(context, "You need to include a valid time", Error("no time found"));
    return;
  }
  // Refers into found, which must stay alive and unchanged until the last use of match below.
  const dateparse::Match& match = **found;
  // A time already gone ("5 minutes ago", "on 1900-01-01") would be sent at
  // once: refused instead.
  if (match.time <= now) {
    Report(context, "That time has already passed", Error("time in the past"));
    return;
  }
  const std::string text = ReminderText(request, match.phrase);

  // The count of the member's waiting reminders and the insert are one
  // statement. A repeating reminder counts once: only its next occurrence
  // ever waits.
  Result<bool> added = false;
  // Both branches end in the same two-level result: an error when the database failed, false when
  // the cap left no room, true when stored. AddRepeating returns an optional ID instead, so it is
  // reduced to whether there is one.
  if (match.repeat) {
    // The unit is stored by its name, which RepeatShown later turns back into a unit for the list.
    // The zone is an empty string when the match carries none.
    const postgres::TaskRepeat repeat{.Count = match.repeat->count,
                                      .Unit = std::string(RepeatUnitName(match.repeat->unit)),
                                      .Zone = match.zone ? match.zone->Name() : std::string()};
    auto id =
        reminders.AddRepeating(text, *guild, context.Message->ChannelID, context.User->ID, match.time, repeat, cap);
    if (id) {
      added = id->has_value();
    } else {
      added = std::unexpected(id.error());
    }
  } else {
    added = tasks.AddReminderWithin(text, *guild, context.Message->ChannelID, context.User->ID, match.time, cap);
  }
  // Must precede the look at the cap: the bool inside exists only when there is no error.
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
    static_cast<void>(context.Send(ReminderConfirmation(match.time, text, zone, match.repeat) +
                                   std::string(kNoReactionNote)));  // logged
    return;
  }
  // The results of the reaction and of the confirmation are dropped separately, so a failed
  // reaction does not keep the confirmation from being sent.
  static_cast<void>(
      context.Session->CreateReaction(context.Message->ChannelID, context.Message->ID, "\u2705"));  // stored
  static_cast<void>(context.Send(ReminderConfirmation(match.time, text, zone, match.repeat)));  // logged by the session
}

void timezoneCommand(const postgres::RemindersStore& reminders, const Clock& clock, tessara::Context context,
                     std::vector<std::string> words) {
  const auto now = std::chrono::floor<std::chrono::seconds>(clock.Now());
  if (words.empty()) {
    // Asks the store directly instead of through MemberZone: the member wants to know what is
    // stored, so a failed read is reported rather than passed off as the server's zone.
    auto stored = reminders.MemberZone(context.User->ID);
    if (!stored) {
      Report(context, "Couldn't read your time zone", stored.error());
      return;
    }
    // A stored name that Named no longer knows is shown as no zone set, which matches MemberZone,
    // where it falls back to the local zone too.
    std::optional<dateparse::Zone> zone = *stored ? dateparse::Zone::Named(**stored) : std::nullopt;
    static_cast<void>(context.Send(TimeZoneShown(zone, now)));
    return;
  }
  const std::string name = JoinWords(words);
  std::optional<dateparse::Zone> zone = dateparse::Zone::Named(name);
  if (!zone) {
    Report(context, UnknownTimeZone(name, dateparse::ClosestZoneNames(name, 3)), Error("unknown time zone"));
    return;
  }
  // Reached only with a zone Named has accepted. What is stored is the zone's own name, not the
  // typed text, and MemberZone passes it to Named again later.
  if (auto stored = reminders.SetMemberZone(context.User->ID, zone->Name()); !stored) {
    Report(context, "Couldn't store your time zone", stored.error());
    return;
  }
  static_cast<void>(context.Send(TimeZoneSet(*zone, now)));
}

void remindersCommand(const postgres::RemindersStore& reminders, tessara::Context context,
                      std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  std::size_t page = 1;
  if (!words.empty()) {
    // Only the first word is looked at. It is checked before the store is asked, so a bad page
    // costs no query; whether the page exists is settled in RemindersPage, once the list is known.
    std::optional<std::size_t> n = PageNumber(words[0]);
    if (!n) {
      Report(context, "The page is a number: reminders 2", Error("no page number"));
      return;
    }
    page = *n;
  }
  auto listed = ListReminders(reminders, *guild, context.User->ID);
  if (!listed) {
    Report(context, "Couldn't read your reminders", listed.error());
    return;
  }
  static_cast<void>(context.SendEmbed(RemindersPage(*listed, page)));
}

void forgetCommand(const postgres::RemindersStore& reminders, tessara::Context context,
                   std::vector<std::string> words) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  // Exactly one word is accepted, so "forget 12 13" cancels nothing. The size test also keeps
  // words[0] from being read when there are no words.
  std::optional<std::size_t> number = words.size() == 1 ? PageNumber(words[0]) : std::nullopt;
  if (!number) {
    Report(context, "Give the number the reminders command shows: forget 12", Error("no reminder number"));
    return;
  }
  // The cast cannot overflow, as PageNumber lets through nine digits at most. Guild and member go
  // along with the number, and false from the store is an ordinary reply, not an error.
  auto cancelled = reminders.Cancel(static_cast<std::int64_t>(*number), *guild, context.User->ID);
  if (!cancelled) {
    Report(context, "Couldn't cancel the reminder", cancelled.error());
    return;
  }
  static_cast<void>(context.Send(*cancelled ? fmt::format("Reminder {} cancelled.", *number)
                                            : fmt::format("You have no waiting reminder {} here.", *number)));
}

Family ReminderCommands(const Stores& stores, const Settings& settings) {
  // The closures own copies of the stores, the clock and the cap, since they are called after this
  // function has returned and its reference parameters may be gone. A later change to settings
  // does not reach them.
  auto remind = [stores, clock = settings.Clock, cap = settings.ReminderCap](tessara::Context context,
                                                                             std::vector<std::string> words) {
    addReminderCommand(stores.Tasks, stores.Reminders, clock, cap, std::move(context), std::move(words));
  };
  auto timezone = [stores, clock = settings.Clock](tessara::Context context, std::vector<std::string> words) {
    timezoneCommand(stores.Reminders, clock, std::move(context), std::move(words));
  };
  auto list = [stores](tessara::Context context, std::vector<std::string> words) {
    remindersCommand(stores.Reminders, std::move(context), std::move(words));
  };
  auto forget = [stores](tessara::Context context, std::vector<std::string> words) {
    forgetCommand(stores.Reminders, std::move(context), std::move(words));
  };
  // timezone alone is not marked GuildOnly: its function never calls RequireGuild, while the other
  // three need the guild for their store calls.
  return Family{
      .Title = "Reminders",
      .File = FamilyFile(),
      .Commands =
          {
              {.Name = "remind",
               .Description = "Remind me at a later time",
               .Usage = "<text naming a time...>",
               .Invoke = remind,
               .Options = {slash::Text("reminder", "What and when, e.g. me in 2 hours to stretch")},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "timezone",
               .Description = "Show or set the time zone your reminders are read in",
               .Usage = "[zone, e.g. America/New_York]",
               .Invoke = timezone,
               .Options = {slash::Text("zone", "A zone such as Europe/Berlin (leave out to see yours)",
                                       slash::Need::Optional)},
               .Defers = true},
              {.Name = "reminders",
               .Description = "List your waiting reminders here",
               .Usage = "[page]",
               .Invoke = list,
               .Options = {slash::Word("page", "Which page (leave out for the first)", slash::Need::Optional)},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "forget",
               .Description = "Cancel one of your reminders",
               .Usage = "<number>",
               .Invoke = forget,
               .Options = {slash::Word("number", "The number the reminders command shows")},
               .GuildOnly = true,
               .Defers = true},
          },
  };
}

}  // namespace halcy::exts
