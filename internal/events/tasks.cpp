#include "internal/events/tasks.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "discord/cache/state_cache.hpp"
#include "discord/model/embed.hpp"
#include "support/console.hpp"

namespace halcy::events {
namespace {

// A name from Discord inside a logger line: a line break in it would start a
// line of its own.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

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

// The steps of a claimed task; each way out before the delivery is a cancel
// line. True when the run went to its end (the claim is then released).
bool deliver(const postgres::Task& task, discord::Session& session) {
  LogF("Processing task {}", task.ID);

  // The empty ID (a column that held no ID) names nothing: no request for it.
  auto guild = task.GuildID ? session.GetGuild(task.GuildID) : Result<discord::Guild>(Fail("no guild ID"));
  if (!guild) {
    LogF("Can't find guild with ID {}. Canceling task {}.", idText(task.GuildID), task.ID);
    return false;
  }
  auto channel = task.ChannelID ? session.GetChannel(task.ChannelID) : Result<discord::Channel>(Fail("no channel ID"));
  if (!channel) {
    LogF("Can't find channel with ID {}. Canceling task {}.", idText(task.ChannelID), task.ID);
    return false;
  }
  if (channel->GuildID != guild->ID) {
    LogF("The channel {} is not in guild {}. Canceling task {}.", oneLine(channel->Name), oneLine(guild->Name),
         task.ID);
    return false;
  }
  auto member =
      task.UserID ? session.GetGuildMember(guild->ID, task.UserID) : Result<discord::Member>(Fail("no user ID"));
  if (!member) {
    LogF("Can't find user with ID {} in guild {}. Canceling task {}.", idText(task.UserID), oneLine(guild->Name),
         task.ID);
    return false;
  }

  if (task.Type == postgres::TaskType::Reminder) {
    const discord::Snowflake member_id = member->User ? member->User->ID : task.UserID;
    discord::Embed embed;
    embed.Title = "REMINDER";
    embed.Description = task.Content;
    embed.Color = session.State().DisplayColour(member_id, channel->ID);
    embed.Timestamp = rfc3339(task.CreationTime);
    embed.Footer = discord::EmbedFooter{.Text = "Created: ", .IconURL = {}};
    auto sent = session.CreateMessage(
        channel->ID, discord::MessageCreate{
                         .Content = "<@!" + member_id.ToString() + ">", .Embeds = {embed}, .LogFailure = false});
    if (!sent) Log(sent.error().text());
  }
  return true;
}

}  // namespace

std::vector<postgres::Task> getTasksToRun(const postgres::TasksStore& tasks, const Clock& clock,
                                          postgres::TaskShards shards) {
  auto due = tasks.Due(clock.Now(), shards);
  if (!due) {
    Log(due.error().text());
    return {};
  }
  return std::move(*due);
}

void processTask(postgres::Task task, discord::Session& session, const postgres::TasksStore& tasks) {
  auto flags = tasks.Flags(task.ID);
  if (!flags) {
    Log(flags.error().text());
    return;
  }
  // Done already, or another run is busy with it.
  if (flags->Completed || flags->Processing) return;

  // The claim changes the row only while nobody else holds it: a run that
  // lost the race ends here and leaves the row to the run that won.
  auto claimed = tasks.Claim(task.ID);
  if (claimed && !*claimed) return;
  if (!claimed) Log(claimed.error().text());
  const bool ran = claimed && deliver(task, session);
  // Whatever happened after the claim (also a failed claim), the task is
  // dealt with for good. The completion is written before the claim is
  // released: released first, the row would be waiting again for a moment,
  // and a run starting then would claim it and deliver it a second time.
  static_cast<void>(tasks.Complete(task.ID));  // nothing more to do: the claim holds it
  if (ran) {
    if (auto released = tasks.Release(task.ID); !released) Log(released.error().text());
  }
}

void ProcessTasks(discord::Session& session, const postgres::TasksStore& tasks, const Clock& clock,
                  std::chrono::milliseconds interval, std::stop_token stop, postgres::TaskShards shards) {
  std::mutex mutex;
  std::condition_variable_any woken;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex);
      // Wakes early only when stop is requested.
      static_cast<void>(woken.wait_for(lock, stop, interval, [] { return false; }));  // the loop checks stop
    }
    if (stop.stop_requested()) break;
    for (postgres::Task& task : getTasksToRun(tasks, clock, shards)) {
      session.Spawn([task = std::move(task), &session, &tasks]() mutable {
        processTask(std::move(task), session, tasks);
      });
    }
  }
}

}  // namespace halcy::events
