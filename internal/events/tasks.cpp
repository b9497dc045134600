#include "internal/events/tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "discord/cache/state_cache.hpp"
#include "discord/model/embed.hpp"
#include "internal/events/delivery_lane.hpp"
#include "metrics/metrics.hpp"
#include "pkg/dateparse/dateparse.hpp"
#include "support/console.hpp"

namespace halcy::events {
namespace {

// A name from Discord inside a logger line: its line breaks read as blanks,
// the way the logger flattens every text (a name is shown as Discord shows it
// on one line, not with \n in it), and every other control character is
// escaped as on every console line.
std::string oneLine(std::string_view text) { return Escape(OneLine(text)); }

// "2020-05-17T21:04:09Z": the instant in UTC, to the second.
std::string rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto seconds_since = floor<seconds>(when);
  const auto day = floor<days>(seconds_since);
  const year_month_day date(day);
  const hh_mm_ss time(seconds_since - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// An ID in a logger line; the empty ID (a column that held no ID) as nothing.
std::string idText(discord::Snowflake id) { return id ? id.ToString() : std::string(); }

// The subjects of the scheduler's repeating failures.
constexpr std::string_view kClaimSubject = "Claiming the due tasks";
constexpr std::string_view kOutcomeSubject = "Writing the outcome of a delivered task";

void countDelivery(const DeliveryCount& count, metrics::ReminderEvent event) {
  if (count.Metrics) count.Metrics->Reminders(event);
}

}  // namespace

std::string TaskNonce(const postgres::Task& task) { return fmt::format("task-{}", task.ID); }

// Each way out before the delivery is a cancel line.
TaskOutcome deliverTask(const postgres::Task& task, discord::Session& session, const DeliveryCount& count) {
  LogF("Processing task {}", task.ID);

  // Its requests are background work: a flood of due reminders leaves a
  // share of the global rate limit to the commands of everyone else.
  constexpr auto kBackground = discord::RequestPriority::Background;
  // The empty ID (a column that held no ID) names nothing: no request for it.
  auto guild = task.GuildID ? session.GetGuild(task.GuildID, kBackground) : Result<discord::Guild>(Fail("no guild ID"));
  if (!guild) {
    LogF("Can't find guild with ID {}. Canceling task {}.", idText(task.GuildID), task.ID);
    countDelivery(count, metrics::ReminderEvent::Cancelled);
    return TaskOutcome::Cancelled;
  }
  auto channel = task.ChannelID ? session.GetChannel(task.ChannelID, kBackground)
                                : Result<discord::Channel>(Fail("no channel ID"));
  if (!channel) {
    LogF("Can't find channel with ID {}. Canceling task {}.", idText(task.ChannelID), task.ID);
    countDelivery(count, metrics::ReminderEvent::Cancelled);
    return TaskOutcome::Cancelled;
  }
  if (channel->GuildID != guild->ID) {
    LogF("The channel {} is not in guild {}. Canceling task {}.", oneLine(channel->Name), oneLine(guild->Name),
         task.ID);
    countDelivery(count, metrics::ReminderEvent::Cancelled);
    return TaskOutcome::Cancelled;
  }
  auto member = task.UserID ? session.GetGuildMember(guild->ID, task.UserID, kBackground)
                            : Result<discord::Member>(Fail("no user ID"));
  if (!member) {
    LogF("Can't find user with ID {} in guild {}. Canceling task {}.", idText(task.UserID), oneLine(guild->Name),
         task.ID);
    countDelivery(count, metrics::ReminderEvent::Cancelled);
    return TaskOutcome::Cancelled;
  }

  if (task.Type == postgres::TaskType::Reminder) {
    const discord::Snowflake member_id = member->User ? member->User->ID : task.UserID;
    discord::Embed embed;
    embed.Title = "REMINDER";
    embed.Description = task.Content;
    // By the guild, not the channel: a thread archived since the reminder was
    // set is no longer in the cache, yet the reminder goes there.
    embed.Color = session.State().MemberColour(guild->ID, member_id);
    embed.Timestamp = rfc3339(task.CreationTime);
    embed.Footer = discord::EmbedFooter{.Text = "Created: ", .IconURL = {}};
    auto sent = session.CreateMessage(channel->ID,
                                      discord::MessageCreate{.Content = "<@!" + member_id.ToString() + ">",
                                                             .Embeds = {embed},
                                                             .Nonce = TaskNonce(task),
                                                             .LogFailure = false},
                                      kBackground);
    if (sent) {
      countDelivery(count, metrics::ReminderEvent::Delivered);
      if (count.Metrics) count.Metrics->ReminderLag(count.Time.Now() - task.TriggerTime);
    } else {
      Log(sent.error().text());
      countDelivery(count, metrics::ReminderEvent::Failed);
    }
  }
  return TaskOutcome::Ran;
}

namespace {

// The zone a repeating reminder's next occurrence is placed in: the one it
// was set in, else its member's (as set now), else the server's.
Result<dateparse::Zone> repeatZone(const postgres::TaskRepeat& repeat, const postgres::Task& task,
                                   const postgres::RemindersStore& reminders) {
  if (!repeat.Zone.empty()) {
    if (auto zone = dateparse::Zone::Named(repeat.Zone)) return *zone;
  }
  auto member = reminders.MemberZone(task.UserID);
  if (!member) return std::unexpected(member.error());
  if (*member) {
    if (auto zone = dateparse::Zone::Named(**member)) return *zone;
  }
  return dateparse::Zone::Local();
}

// The write of a delivered task's outcome: a repeating reminder is completed
// and stored again at its next occurrence, any other finished. A repeat the
// clock cannot carry on (its next time out of range, a unit this build does
// not know) ends with this delivery.
[[nodiscard]] Status writeRan(const postgres::TasksStore& tasks, const postgres::RemindersStore& reminders,
                              const Clock& clock, const postgres::Task& task) {
  if (task.Type != postgres::TaskType::Reminder) return tasks.Finish(task.ID);
  auto repeat = reminders.RepeatOf(task.ID);
  if (!repeat) return std::unexpected(repeat.error());
  if (!*repeat) return tasks.Finish(task.ID);
  std::optional<dateparse::RepeatUnit> unit = dateparse::RepeatUnitNamed((*repeat)->Unit);
  if (!unit) return tasks.Finish(task.ID);
  auto zone = repeatZone(**repeat, task, reminders);
  if (!zone) return std::unexpected(zone.error());
  const auto now = std::max(task.TriggerTime, clock.Now());
  std::optional<std::chrono::system_clock::time_point> next =
      dateparse::NextOccurrence(dateparse::Repeat{(*repeat)->Count, *unit}, task.TriggerTime, now, *zone);
  if (!next) return tasks.Finish(task.ID);
  // False when the task was completed already (by a run that reclaimed it,
  // or by this one's earlier attempt whose answer was lost): nothing to do.
  auto done = reminders.CompleteAndReschedule(task.ID, *next);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

}  // namespace

std::vector<postgres::Task> getTasksToRun(const postgres::TasksStore& tasks, const Clock& clock,
                                          std::chrono::milliseconds lease, int limit, FailureLog& failures,
                                          postgres::TaskShards shards, metrics::Metrics* metrics) {
  auto claimed = tasks.ClaimDue(clock.Now(), lease, limit, shards);
  if (!claimed) {
    failures.Failed(kClaimSubject, claimed.error().text());
    return {};
  }
  failures.Succeeded(kClaimSubject);
  if (metrics && !claimed->empty()) {
    const auto reclaimed = std::ranges::count_if(*claimed, [](const postgres::Task& task) { return task.Reclaimed; });
    const auto all = static_cast<std::int64_t>(claimed->size());
    metrics->Reminders(metrics::ReminderEvent::Claimed, all);
    metrics->Reminders(metrics::ReminderEvent::Reclaimed, reclaimed);
    metrics->Reminders(metrics::ReminderEvent::Due, all - reclaimed);
  }
  return std::move(*claimed);
}

bool recordOutcome(const postgres::TasksStore& tasks, const postgres::RemindersStore& reminders, const Clock& clock,
                   const postgres::Task& task, TaskOutcome outcome, FailureLog& failures, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::chrono::milliseconds pause{100};
  for (;;) {
    const Status written =
        outcome == TaskOutcome::Ran ? writeRan(tasks, reminders, clock, task) : tasks.Cancel(task.ID);
    if (written) {
      failures.Succeeded(kOutcomeSubject);
      return true;
    }
    failures.Failed(kOutcomeSubject, written.error().text());
    std::unique_lock lock(mutex);
    if (woken.wait_for(lock, stop, pause, [] { return false; }) || stop.stop_requested()) return false;
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(5));
  }
}

void processTask(const postgres::Task& task, discord::Session& session, const postgres::TasksStore& tasks,
                 const postgres::RemindersStore& reminders, const Clock& clock, FailureLog& failures,
                 std::stop_token stop, const DeliveryCount& count) {
  static_cast<void>(recordOutcome(tasks, reminders, clock, task, deliverTask(task, session, count), failures, stop));
}

void ProcessTasks(discord::Session& session, const postgres::TasksStore& tasks,
                  const postgres::RemindersStore& reminders, const Clock& clock, const SchedulerSettings& settings,
                  std::stop_token stop, postgres::TaskShards shards) {
  FailureLog failures;
  // The tasks this process delivers now: a claim of one of them again (its
  // lease ran out while it was still in flight here) is left to that run.
  std::mutex in_flight_mutex;
  std::unordered_set<std::int64_t> in_flight;
  const DeliveryCount count{.Metrics = settings.Metrics, .Time = clock};
  // Declared last: it ends (its runs stopped and joined) before what they use.
  DeliveryLane lane(settings.Deliveries, "halcy-deliver");

  std::mutex mutex;
  std::condition_variable_any woken;
  bool more_due = false;
  while (!stop.stop_requested()) {
    if (more_due) {
      // A full batch came back: claim the next as soon as there is room.
      if (!lane.WaitForRoom(stop)) break;
    } else {
      std::unique_lock lock(mutex);
      // Wakes early only when stop is requested.
      static_cast<void>(woken.wait_for(lock, stop, settings.Interval, [] { return false; }));
      if (stop.stop_requested()) break;
      if (lane.Room() == 0) continue;
    }
    const auto room = static_cast<int>(lane.Room());
    auto claimed = getTasksToRun(tasks, clock, settings.Lease, room, failures, shards, settings.Metrics);
    more_due = static_cast<int>(claimed.size()) == room;
    for (postgres::Task& task : claimed) {
      {
        std::lock_guard lock(in_flight_mutex);
        if (!in_flight.insert(task.ID).second) continue;
      }
      const std::int64_t id = task.ID;
      const bool posted = lane.Post([task = std::move(task), &session, &tasks, &reminders, &clock, &failures,
                                     &in_flight, &in_flight_mutex, count](std::stop_token lane_stop) {
        processTask(task, session, tasks, reminders, clock, failures, lane_stop, count);
        std::lock_guard lock(in_flight_mutex);
        in_flight.erase(task.ID);
      });
      // Only this loop posts, and it asked for no more than the room.
      if (!posted) {
        std::lock_guard lock(in_flight_mutex);
        in_flight.erase(id);
      }
    }
  }
}

}  // namespace halcy::events
