// Threads and forum posts: started by members or by the bot (Start Thread
// without Message), archived, unarchived and deleted, with the events and
// JSON shapes Discord gives them. A thread is a channel of the world whose
// record carries a Thread; its messages live in it as in any channel.
#include <algorithm>

#include <fmt/format.h>

#include "standin/world.hpp"
#include "standin/world_state.hpp"
#include "support/utf8.hpp"

namespace halcy::standin {

namespace json = boost::json;

namespace {

// Discord's channel types that take part in threads.
constexpr int kText = 0;
constexpr int kAnnouncement = 5;
constexpr int kForum = 15;
// ThreadTypeFor turns either public type, 10 or 11, into this one when the parent is an
// announcement channel.
constexpr int kAnnouncementThread = 10;
constexpr int kPublicThread = 11;
constexpr int kPrivateThread = 12;

// Counted in code points, not bytes: a name of 100 two-byte characters is 200 bytes long and still
// fits.
constexpr std::size_t kMaxThreadName = 100;
// Discord's approximate member count stops at 50.
constexpr std::size_t kCountedMembers = 50;

// A fixed set, not a range: an hour, a day, three days or a week. 120 is refused although it lies
// between two allowed values.
bool ValidArchiveDuration(std::int64_t minutes) {
  return minutes == 60 || minutes == 1440 || minutes == 4320 || minutes == 10080;
}

// The type of thread a parent channel starts when asked for `asked`; 0 when
// it starts none. A text channel starts public and private threads, an
// announcement channel announcement threads, a forum channel public posts.
int ThreadTypeFor(int parent_type, int asked) {
  // The asked type is kept or refused, never replaced: 12 gives 12, while 10 gives 0, since a text
  // channel has no announcement threads.
  if (parent_type == kText) return asked == kPublicThread || asked == kPrivateThread ? asked : 0;
  if (parent_type == kAnnouncement) {
    return asked == kAnnouncementThread || asked == kPublicThread ? kAnnouncementThread : 0;
  }
  // The asked type is ignored here. StartThreadByBot relies on this: its default for a forum is
  // 12, and the post still becomes type 11.
  if (parent_type == kForum) return kPublicThread;
  // Thread types as parents end here too. 0 is free to mean "none" because it is the type of a
  // text channel, never of a thread.
  return 0;
}

// An empty string stands for "no value" in the records; in JSON it has to be null, as for the last
// message of a thread that has none yet.
json::value NullOr(const std::string& text) {
  if (text.empty()) return nullptr;
  return json::value(text);
}

ApiReply WrongChannelType() { return ErrorReply(400, 50024, "Cannot execute action on this channel type"); }

}  // namespace

// --- JSON shapes ---

json::object World::ThreadJson(const Channel& channel) const {
  const ChannelSpec& c = channel.spec;
  // The channel must be a thread, as the record is read without a check. Callers test
  // channel.thread first or pass what MakeThread returned.
  const Thread& t = *channel.thread;
  json::object metadata{{"archived", t.archived},
                        {"archive_timestamp", IsoTime(t.archive_changed)},
                        {"auto_archive_duration", t.auto_archive_duration},
                        {"locked", t.locked},
                        {"create_timestamp", IsoTime(t.created)}};
  if (c.type == kPrivateThread) metadata["invitable"] = t.invitable;
  // The messages it holds now, as Discord counts them: a forum post's first
  // message (which shares the post's ID) left out.
  auto message_count = static_cast<std::int64_t>(channel.messages.size());
  // Messages are keyed by their numeric ID, so this finds the one stored under the post's own ID.
  // A post with its first message and two replies holds 3 and reports 2.
  if (channel.messages.contains(SnowflakeValue(c.id))) --message_count;
  json::object out{{"id", c.id},
                   {"type", c.type},
                   {"guild_id", channel.guild_id},
                   {"name", c.name},
                   {"parent_id", c.parent_id},
                   {"owner_id", t.owner_id},
                   {"last_message_id", NullOr(channel.last_message_id)},
                   {"rate_limit_per_user", 0},
                   {"flags", 0},
                   {"message_count", message_count},
                   {"member_count", static_cast<std::int64_t>(std::min(t.members.size(), kCountedMembers))},
                   {"total_message_sent", t.total_message_sent},
                   {"thread_metadata", std::move(metadata)}};
  // The parent is looked up again by ID and may be gone; the field is then left out, as it is for
  // parents that are not forums.
  if (const Channel* parent = FindChannel(c.parent_id); parent && parent->spec.type == kForum) {
    out["applied_tags"] = json::array{};
  }
  // The bot's own thread member, where it is one.
  const auto me = std::find_if(t.members.begin(), t.members.end(), [&](const auto& m) { return m.first == bot_id_; });
  // Without the bot among the members there is no "member" key at all, rather than a null;
  // ThreadListSync tests for the key.
  if (me != t.members.end()) {
    out["member"] =
        json::object{{"id", c.id}, {"user_id", bot_id_}, {"join_timestamp", IsoTime(me->second)}, {"flags", 0}};
  }
  return out;
}

// Threads come in the order of guild.thread_ids, to which MakeThread appends. An ID without a
// channel record is skipped.
json::array World::ActiveThreadsJson(const Guild& guild) const {
  json::array out;
  for (const auto& id : guild.thread_ids) {
    const Channel* thread = FindChannel(id);
    if (thread && thread->thread && !thread->thread->archived && BotSees(*thread)) out.push_back(ThreadJson(*thread));
  }
  return out;
}

// Covers the threads of one parent only. BotSees is asked for each thread at the time of the call,
// so a change of permissions must be stored before calling this.
json::object World::ThreadListSync(const Guild& guild, const Channel& parent) const {
  json::array threads, members;
  for (const auto& id : guild.thread_ids) {
    const Channel* thread = FindChannel(id);
    if (!thread || !thread->thread || thread->spec.parent_id != parent.spec.id) continue;
    if (thread->thread->archived || !BotSees(*thread)) continue;
    json::object record = ThreadJson(*thread);
    // The event carries the bot's memberships in a list of their own. Each has the thread's ID as
    // its "id", so it can still be matched to its thread after the move.
    if (auto* member = record.if_contains("member")) members.push_back(std::move(*member));
    record.erase("member");
    threads.push_back(std::move(record));
  }
  return json::object{{"guild_id", guild.spec.id},
                      {"channel_ids", json::array{json::value(parent.spec.id)}},
                      {"threads", std::move(threads)},
                      {"members", std::move(members)}};
}

// Takes the lock itself and returns a finished JSON object, so the caller holds no reference into
// the world's state once the lock is released.
std::optional<json::object> World::ThreadObject(const std::string& thread_id) const {
  std::lock_guard lock(mutex_);
  const Channel* channel = FindChannel(thread_id);
  if (channel == nullptr || !channel->thread) return std::nullopt;
  return ThreadJson(*channel);
}

// --- the state ---

World::Channel& World::MakeThread(Guild& guild, const Channel& parent, const std::string& owner_id,
                                  const std::string& name, int type, int auto_archive_duration) {
  // One reading of the clock serves the creation time, the archive time and the owner's joining,
  // so the three agree exactly in a new thread.
  const auto now = std::chrono::system_clock::now();
  auto record = std::make_unique<Channel>();
  record->guild_id = guild.spec.id;
  record->spec = ChannelSpec{.id = NextId(), .name = name, .type = type, .parent_id = parent.spec.id};
  record->thread = Thread{.owner_id = owner_id,
                          .auto_archive_duration = auto_archive_duration,
                          .created = now,
                          .archive_changed = now,
                          .members = {{owner_id, now}}};
  // Taken before the pointer is moved from. The Channel itself stays where it is on the heap, so
  // the reference holds until the thread is erased from channels_.
  Channel& stored = *record;
  // A thread is entered twice, in its guild's list and in channels_. DeleteThread has to undo
  // both.
  guild.thread_ids.push_back(stored.spec.id);
  channels_[stored.spec.id] = std::move(record);
  return stored;
}

// Called with the author of a message; false only if the thread is archived and locked and the
// author does not manage threads. A locked thread that is not archived still takes messages, and a
// channel that is no thread always does.
bool World::ThreadTakesMessage(Channel& channel, const std::string& author_id, bool manages_threads, Events& events) {
  if (!channel.thread) return true;
  Thread& thread = *channel.thread;
  const auto now = std::chrono::system_clock::now();
  if (thread.archived) {
    if (thread.locked && !manages_threads) return false;
    // Writing reopens an archived thread. The new state is set before ThreadJson runs, so the
    // event shows the thread as open; the locked flag stays as it was.
    thread.archived = false;
    thread.archive_changed = now;
    if (BotSees(channel)) events.emplace_back("THREAD_UPDATE", ThreadJson(channel));
  }
  auto& members = thread.members;
  // Keeps each author once in the list, with the time of the first joining.
  if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.first == author_id; })) {
    members.emplace_back(author_id, now);
  }
  return true;
}

// --- what members do ---

Result<std::string> World::StartThread(const std::string& channel_id, const std::string& member_id, ThreadSpec spec) {
  // All checks come before MakeThread, so a refusal leaves nothing half made in the world.
  return Apply([&](Events& events) -> Result<std::string> {
    Channel* parent = FindChannel(channel_id);
    if (parent == nullptr) return Fail("no channel " + channel_id);
    // ThreadTypeFor would also give 0 for a parent of type 10, 11 or 12; this check comes first to
    // name the real reason.
    if (parent->thread) return Fail("channel " + channel_id + " is a thread; threads do not nest");
    Guild* guild = FindGuild(parent->guild_id);
    if (!guild->members.contains(SnowflakeValue(member_id))) {
      return Fail("user " + member_id + " is not a member of guild " + parent->guild_id);
    }
    // From here on the mapped type counts, not spec.type: asked for 11 in an announcement channel,
    // the thread is made as 10.
    const int type = ThreadTypeFor(parent->spec.type, spec.type);
    if (type == 0) {
      return Fail(
          fmt::format("channel {} (type {}) starts no thread of type {}", channel_id, parent->spec.type, spec.type));
    }
    const std::size_t length = CodePoints(spec.name);
    if (length == 0 || length > kMaxThreadName || !IsValidUtf8(spec.name)) {
      return Fail("a thread's name is 1 to 100 characters of UTF-8; Discord would refuse it");
    }
    if (!ValidArchiveDuration(spec.auto_archive_duration)) {
      return Fail(fmt::format("{} minutes is no auto-archive duration of Discord's", spec.auto_archive_duration));
    }
    const bool forum = parent->spec.type == kForum;
    // Only a forum post uses the message; for other parents spec.message is neither checked nor
    // stored.
    if (forum && (spec.message.empty() || !IsValidUtf8(spec.message) || CodePoints(spec.message) > 2000)) {
      return Fail("a forum post starts with a message of 1 to 2,000 characters; Discord would refuse it");
    }
    // Announcement threads fall under the permission for public ones; only type 12 needs the
    // private one.
    const auto needed = type == kPrivateThread ? permission::kCreatePrivateThreads : permission::kCreatePublicThreads;
    if (!(ChannelPermissions(*guild, *parent, member_id) & needed)) {
      return Fail("user " + member_id + " may not start threads in channel " + channel_id);
    }

    Channel& thread = MakeThread(*guild, *parent, member_id, spec.name, type, spec.auto_archive_duration);
    const Message* first = nullptr;
    if (forum) {
      // The post's first message has the post's ID and is not counted among
      // its messages.
      first = &StoreMessage(*guild, thread, member_id, std::move(spec.message), {}, thread.spec.id);
      // Must come before ThreadJson reads the total, or the create event would report the first
      // message as sent.
      --thread.thread->total_message_sent;
    }
    if (BotSees(thread)) {
      json::object created = ThreadJson(thread);
      created["newly_created"] = true;
      events.emplace_back("THREAD_CREATE", std::move(created));
      // Sent after THREAD_CREATE, so that the bot knows the channel before a message in it
      // arrives.
      if (first != nullptr) events.emplace_back("MESSAGE_CREATE", MessageEvent(*first, thread));
    }
    return thread.spec.id;
  });
}

Status World::SetThreadArchived(const std::string& thread_id, bool archived, bool locked) {
  return Apply([&](Events& events) -> Status {
    Channel* channel = FindChannel(thread_id);
    if (channel == nullptr || !channel->thread) return Fail("no thread " + thread_id);
    Thread& thread = *channel->thread;
    if (thread.archived == archived && thread.locked == locked) return Ok();  // nothing changes, nothing is sent
    // Compared before the flag is overwritten below. Locking a thread that is already archived
    // keeps its archive time, but still sends an update.
    if (thread.archived != archived) thread.archive_changed = std::chrono::system_clock::now();
    thread.archived = archived;
    thread.locked = locked;
    if (BotSees(*channel)) events.emplace_back("THREAD_UPDATE", ThreadJson(*channel));
    return Ok();
  });
}

Status World::DeleteThread(const std::string& thread_id) {
  return Apply([&](Events& events) -> Status {
    Channel* channel = FindChannel(thread_id);
    if (channel == nullptr || !channel->thread) return Fail("no thread " + thread_id);
    // Visibility and the event's data are taken while the channel still exists; the erase below
    // destroys the record that BotSees and the fields are read from.
    const bool seen = BotSees(*channel);
    json::object data{{"id", thread_id},
                      {"guild_id", channel->guild_id},
                      {"parent_id", channel->spec.parent_id},
                      {"type", channel->spec.type}};
    if (Guild* guild = FindGuild(channel->guild_id)) std::erase(guild->thread_ids, thread_id);
    channels_.erase(thread_id);
    if (seen) events.emplace_back("THREAD_DELETE", std::move(data));
    return Ok();
  });
}

Status World::SetChannelOverwrites(const std::string& channel_id, std::vector<OverwriteSpec> overwrites) {
  return Apply([&](Events& events) -> Status {
    Channel* channel = FindChannel(channel_id);
    if (channel == nullptr) return Fail("no channel " + channel_id);
    if (channel->thread) return Fail("channel " + channel_id + " is a thread, which has no overwrites of its own");
    const Guild* guild = FindGuild(channel->guild_id);
    // Visibility is asked before and after the overwrites change, because the events depend on the
    // transition and not just on the result.
    const bool saw = BotSees(*channel);
    channel->spec.overwrites = std::move(overwrites);
    const bool sees = BotSees(*channel);
    // A bot that loses sight of the channel still gets this last update, which carries the
    // overwrites that shut it out. If it saw the channel neither before nor after, nothing is
    // sent.
    if (saw || sees) events.emplace_back("CHANNEL_UPDATE", ChannelJson(*channel, true));
    // Threads started while the channel was hidden may have gone unannounced, so the bot gets the
    // list of active ones the moment it gains sight.
    if (sees && !saw) events.emplace_back("THREAD_LIST_SYNC", ThreadListSync(*guild, *channel));
    return Ok();
  });
}

// --- the bot's request ---

// Start Thread without Message, or a forum post with its first message.
ApiReply World::StartThreadByBot(const ApiCall& call, Events& events) {
  auto reached = ReachChannel(call, 0);
  if (!reached) return reached.error();
  Channel* parent = reached->channel;
  const json::object empty;
  // A missing body, or one that is no object, is read as an empty form and so ends in field
  // errors. The named object above is needed because form is a reference.
  const json::object& form = call.body && call.body->is_object() ? call.body->get_object() : empty;

  // Errors are gathered over all fields and answered together, so one reply names every bad field.
  json::object errors;
  std::string name;
  if (const auto* value = form.if_contains("name"); value == nullptr || value->is_null()) {
    errors["name"] = FieldErrors("BASE_TYPE_REQUIRED", "This field is required");
  } else if (!value->is_string()) {
    errors["name"] = FieldErrors("BASE_TYPE_STRING", "Could not interpret value as string.");
  } else if (const auto length = CodePoints(value->get_string()); length == 0 || length > kMaxThreadName) {
    errors["name"] = FieldErrors("BASE_TYPE_BAD_LENGTH", "Must be between 1 and 100 in length.");
  } else {
    name = std::string(value->get_string());
  }
  // Absent or null gives the fallback without an error. A wrong value records an error and also
  // gives the fallback, which is then never used, since the reply goes out before anything is
  // made.
  const auto integer = [&](std::string_view key, std::int64_t fallback, auto valid, std::string_view choices) {
    const auto* value = form.if_contains(key);
    if (value == nullptr || value->is_null()) return fallback;
    if ((value->is_int64() || value->is_uint64()) && valid(value->to_number<std::int64_t>())) {
      return value->to_number<std::int64_t>();
    }
    errors[key] = FieldErrors("BASE_TYPE_CHOICES", fmt::format("Value must be one of {}.", choices));
    return fallback;
  };
  const auto duration = integer("auto_archive_duration", 1440, ValidArchiveDuration, "{60, 1440, 4320, 10080}");
  // Without a type, Discord's v10 starts a private thread in a text channel.
  const auto default_type = parent->spec.type == kAnnouncement ? kAnnouncementThread : kPrivateThread;
  // Checks only that the number is a thread type at all. Type 10 in a text channel passes here and
  // is refused below as the wrong channel type.
  const auto asked = integer(
      "type", default_type,
      [](std::int64_t t) { return t == kAnnouncementThread || t == kPublicThread || t == kPrivateThread; },
      "{10, 11, 12}");
  const bool forum = parent->spec.type == kForum;
  std::string first_content;
  if (forum) {
    const auto* message = form.if_contains("message");
    // Stays null when the message is absent or no object, so the tests below cover a message given
    // as plain text as well as one without content.
    const auto* content = message && message->is_object() ? message->get_object().if_contains("content") : nullptr;
    if (message == nullptr || message->is_null()) {
      errors["message"] = FieldErrors("BASE_TYPE_REQUIRED", "This field is required");
    } else if (content == nullptr || !content->is_string() || content->get_string().empty() ||
               CodePoints(content->get_string()) > 2000) {
      errors["message"] =
          json::object{{"content", FieldErrors("BASE_TYPE_BAD_LENGTH", "Must be between 1 and 2000 in length.")}};
    } else {
      first_content = std::string(content->get_string());
    }
  }
  // Form errors win over the channel's type, and that over missing permissions: a bad name in an
  // unsuitable channel is answered as a bad name.
  if (!errors.empty()) return FormErrorReply(std::move(errors));

  // The cast loses nothing, as asked is 10, 11 or 12 by now. A parent that is itself a thread
  // gives 0 and so the same refusal.
  const int type = parent->thread ? 0 : ThreadTypeFor(parent->spec.type, static_cast<int>(asked));
  if (type == 0) return WrongChannelType();
  const auto needed = type == kPrivateThread ? permission::kCreatePrivateThreads : permission::kCreatePublicThreads;
  if (!(reached->permissions & needed)) return ErrorReply(403, 50013, "Missing Permissions");

  Channel& thread = MakeThread(*reached->guild, *parent, bot_id_, name, type, static_cast<int>(duration));
  if (type == kPrivateThread) {
    // Anything but a boolean leaves the record's default in place; for other thread types the
    // field is not read.
    if (const auto* invitable = form.if_contains("invitable"); invitable && invitable->is_bool()) {
      thread.thread->invitable = invitable->get_bool();
    }
  }
  const Message* first = nullptr;
  if (forum) {
    first = &StoreMessage(*reached->guild, thread, bot_id_, std::move(first_content), {}, thread.spec.id);
    --thread.thread->total_message_sent;
  }
  // Unlike in StartThread, BotSees is not asked: the bot owns this thread and is its first member.
  json::object created = ThreadJson(thread);
  created["newly_created"] = true;
  events.emplace_back("THREAD_CREATE", std::move(created));
  if (first != nullptr) events.emplace_back("MESSAGE_CREATE", MessageEvent(*first, thread));
  // Built afresh, since the event's object was moved away; the reply goes without "newly_created".
  return ApiReply{201, ThreadJson(thread)};
}

}  // namespace halcy::standin
