#include "discord/session.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "discord/cache/state_cache.hpp"
#include "discord/gateway/identify_gate.hpp"
#include "discord/gateway/shard.hpp"
#include "discord/http/client.hpp"
#include "discord/http/json_codes.hpp"
#include "discord/http/operations.hpp"
#include "discord/model/record_reader.hpp"
#include "discord/ordered_lanes.hpp"
#include "discord/worker_pool.hpp"
#include "metrics/metrics.hpp"
#include "support/console.hpp"
#include "support/thread_name.hpp"

namespace halcy::discord {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::size_t kAcknowledgementThreads = 4;

static_assert(http::kAnswerPadding >= kJsonPadding, "REST answers keep the room the record reader reads into");

// Record readers for the REST answers, lent to one caller at a time: each
// keeps its parser's buffers, so that a worker's next answer allocates
// nothing to be read. There are never more than the callers at once.
class ReaderPool {
 public:
  template <class Read>
  auto With(Read read) {
    std::unique_ptr<RecordReader> reader;
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        reader = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!reader) reader = std::make_unique<RecordReader>();
    auto result = read(*reader);
    std::lock_guard lock(mu_);
    free_.push_back(std::move(reader));
    return result;
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<RecordReader>> free_;
};

// The lane of a channel's replayed events; a member's lane in the channel
// waits behind it.
LaneKey channelLane(Snowflake channel) { return LaneKey{channel.Value(), 0}; }
LaneKey memberLane(Snowflake channel, Snowflake author) { return LaneKey{channel.Value(), author.Value()}; }

}  // namespace

struct Session::Impl {
  SessionOptions options;
  std::unique_ptr<http::Client> rest;
  StateCache state;
  FailureLog own_failures{std::chrono::minutes(1)};
  FailureLog& failures = options.failures ? *options.failures : own_failures;

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // A timer that runs fn at a fixed rate: each deadline is the previous one
  // plus the period. When fn (or a busy I/O thread) made a tick late, that one
  // tick runs at once and the rate goes on from the last deadline passed:
  // missed ticks never pile up.
  struct PeriodicTimer {
    asio::steady_timer timer;
    std::chrono::nanoseconds period;
    std::function<void()> fn;
    PeriodicTimer(asio::io_context& io, std::chrono::nanoseconds p, std::function<void()> f)
        : timer(io), period(p), fn(std::move(f)) {}
    void Arm() {
      timer.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        fn();
        auto next = timer.expiry() + period;
        if (auto now = std::chrono::steady_clock::now(); next < now) next += (now - next) / period * period;
        timer.expires_at(next);
        Arm();
      });
    }
  };
  std::list<PeriodicTimer> timers;  // stable addresses; touched only on the I/O thread
  // The identify pacing all shards of the session share.
  std::unique_ptr<gateway::IdentifyGate> identify_gate;
  // The session's shards, shard_ids.first first. Changed only on the I/O
  // thread (setShards), whose callbacks read it freely; other threads read
  // it under shards_mu.
  std::vector<std::unique_ptr<gateway::Shard>> shards;
  std::mutex shards_mu;
  int shard_count = 1;
  ShardRange shard_ids{0, 0};
  int max_concurrency = 1;
  IdentifyTurn identify_turn;  // none: this process alone paces its identifies

  std::vector<Handler<Ready>> ready_handlers;
  struct MessageHandler {
    Handler<Message> handler;
    MessageFilter wants;  // none: every message
  };
  std::vector<MessageHandler> message_create_handlers;
  std::vector<Handler<MessageUpdate>> message_update_handlers;
  std::vector<Handler<MessageDelete>> message_delete_handlers;
  std::vector<Handler<Member>> member_add_handlers;
  std::vector<Handler<Guild>> guild_create_handlers;
  std::vector<Handler<GuildMemberRemove>> member_remove_handlers;
  std::vector<Handler<Interaction>> interaction_handlers;
  std::vector<InteractionIntake> interaction_intakes;

  // MESSAGE_CREATE and INTERACTION_CREATE read from their text, on the I/O
  // thread (which runs every shard) only.
  RecordReader gateway_records;
  // The READY user, for recognising the echo of the bot's own messages
  // (I/O thread only; empty before READY).
  Snowflake own_id;
  // Get Channel, Get Guild, Create and Edit Message answers, on the workers.
  ReaderPool rest_records;

  // Nonces of created messages: the Discord epoch milliseconds of the
  // session's start, then a count, so that no two messages share one. A
  // process that runs part of the shards puts its first shard (four digits)
  // between them: processes started in the same millisecond stay apart
  // (Discord would answer a repeated nonce with the other's message).
  std::atomic<std::uint64_t> nonces{0};
  const std::string nonce_shard =
      options.shard_ids ? fmt::format("{:04}", options.shard_ids->first % 10000) : std::string();
  const std::uint64_t nonce_base = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());

  // The lanes hand their tasks to the workers, and a task ending on a worker
  // goes back to its lane: the lanes are made before the workers (which
  // only store the reference) and outlive them.
  OrderedLanes lanes{workers};
  WorkerPool workers;
  // Interaction acknowledgements: never behind the handlers' backlog.
  WorkerPool acknowledgements{kAcknowledgementThreads};
  bool reading_paused = false;  // I/O thread only
  std::jthread io_thread;
  Session* self = nullptr;

  explicit Impl(SessionOptions opts, std::unique_ptr<http::Client> client)
      : options(std::move(opts)),
        rest(std::move(client)),
        state(StateCacheOptions{options.messages_per_channel}),
        workers(options.workers) {
    io_thread = std::jthread([this] {
      NameThisThread("halcy-gateway");
      io.run();
    });
  }

  ~Impl() {
    // The I/O thread's callbacks read `shards`, so that thread drops them,
    // and stops right after: nothing touches a shard while it goes away.
    asio::post(io, [this] {
      {
        std::lock_guard lock(shards_mu);
        shards.clear();
      }
      io.stop();
    });
    io_thread = {};  // joins
  }

  // Puts `next` in place of the shards, on the I/O thread, and waits for it;
  // the shards replaced go away on that thread. Not from the I/O thread.
  void setShards(std::vector<std::unique_ptr<gateway::Shard>> next) {
    std::promise<void> done;
    asio::post(io, [this, &next, &done] {
      {
        std::lock_guard lock(shards_mu);
        shards.swap(next);
      }
      next.clear();
      done.set_value();
    });
    done.get_future().wait();
  }

  template <class Event>
  void deliver(const std::vector<Handler<Event>>& handlers, Event event) {
    if (handlers.empty()) return;
    auto shared = std::make_shared<const Event>(std::move(event));
    for (const auto& handler : handlers) {
      workers.Post([this, &handler, shared] { handler(*self, *shared); });
    }
  }

  // A channel's events in order: on the channel's lane when replayed, else
  // as every event (side by side).
  template <class Event>
  void deliverInChannel(const std::vector<Handler<Event>>& handlers, Event event, Snowflake channel, bool replayed) {
    if (!replayed || channel.Empty()) return deliver(handlers, std::move(event));
    if (handlers.empty()) return;
    auto shared = std::make_shared<const Event>(std::move(event));
    for (const auto& handler : handlers) {
      lanes.Post(channelLane(channel), [this, &handler, shared] { handler(*self, *shared); });
    }
  }

  // Only the handlers whose filter takes the message get a task; a message
  // none wants is dropped here, before it is shared. Each runs on the
  // author's lane in the channel (the channel's, when replayed).
  void deliverMessage(Message message, bool replayed) {
    boost::container::small_vector<const Handler<Message>*, 4> wanting;
    for (const auto& entry : message_create_handlers) {
      if (!entry.wants || entry.wants(message)) wanting.push_back(&entry.handler);
    }
    if (wanting.empty()) return;
    const Snowflake channel = message.ChannelID;
    const LaneKey lane = replayed ? channelLane(channel) : memberLane(channel, message.Author.ID);
    auto shared = std::make_shared<const Message>(std::move(message));
    for (const auto* handler : wanting) {
      lanes.Post(
          lane, [this, handler, shared] { (*handler)(*self, *shared); }, channelLane(channel));
    }
  }

  // Interactions: the intakes see each first, here on the I/O thread; the
  // work runs on the invoker's lane in the channel, as their messages do.
  void deliverInteraction(Interaction interaction) {
    const LaneKey lane = memberLane(interaction.ChannelID, interaction.User.ID);
    const LaneKey behind = channelLane(interaction.ChannelID);
    for (const auto& intake : interaction_intakes) {
      if (auto work = intake(*self, interaction)) lanes.Post(lane, std::move(work), behind);
    }
    if (interaction_handlers.empty()) return;
    auto shared = std::make_shared<const Interaction>(std::move(interaction));
    for (const auto& handler : interaction_handlers) {
      lanes.Post(
          lane, [this, &handler, shared] { handler(*self, *shared); }, behind);
    }
  }

  // On the I/O thread, for every dispatch in sequence order: the cache first,
  // then the handlers, each on the worker pool. replayed: the shard is
  // resuming, and this is one of the events it missed.
  void onDispatch(std::string_view type, const json::value& data, bool replayed);
  // The same for a dispatch of one of the events read straight from their
  // text; false (nothing done) for another event, or data the record
  // reader leaves to the tree reader: the shard then calls onDispatch.
  bool onDispatchText(int shard_id, std::string_view type, PaddedView data, bool replayed);
  // Whether a MESSAGE_CREATE's author is the READY user.
  bool isOwnMessage(const json::value& data) const;

  // A large GUILD_CREATE as text, read into the cache member by member.
  void onGuildCreateText(PaddedView data);

  // A guild that came with fewer members than it has asks for the rest.
  void requestMissingMembers(const json::value& data);
  void requestMembers(std::string guild_id);

  // Stops reading the gateway while max_pending_tasks handler tasks wait (on
  // the pool or behind others on their lane), until half of them have
  // started.
  void holdBackWhenBusy();
  void resumeReadingWhenDrained(std::size_t mark);
};

void Session::Impl::onDispatch(std::string_view type, const json::value& data, bool replayed) {
  if (type == "MESSAGE_CREATE" && !options.keep_own_messages && own_id && isOwnMessage(data)) return;
  auto applied = state.Apply(type, data);
  if (!applied) {
    Log(fmt::format("Dropped a malformed {} event: {}", Escape(type), Escape(applied.error().text())));
    return;
  }
  if (type == "MESSAGE_CREATE") {
    if (auto* m = std::get_if<Message>(&*applied)) deliverMessage(std::move(*m), replayed);
  } else if (type == "MESSAGE_UPDATE") {
    if (auto* m = std::get_if<MessageUpdate>(&*applied)) {
      const Snowflake channel = m->Message.ChannelID;
      deliverInChannel(message_update_handlers, std::move(*m), channel, replayed);
    }
  } else if (type == "MESSAGE_DELETE") {
    if (auto* m = std::get_if<MessageDelete>(&*applied)) {
      const Snowflake channel = m->ChannelID;
      deliverInChannel(message_delete_handlers, std::move(*m), channel, replayed);
    }
  } else if (type == "GUILD_MEMBER_ADD") {
    if (auto* m = std::get_if<Member>(&*applied)) deliver(member_add_handlers, std::move(*m));
  } else if (type == "GUILD_MEMBER_REMOVE") {
    if (auto* m = std::get_if<GuildMemberRemove>(&*applied)) deliver(member_remove_handlers, std::move(*m));
  } else if (type == "READY") {
    if (auto* m = std::get_if<Ready>(&*applied)) {
      own_id = m->User.ID;
      deliver(ready_handlers, std::move(*m));
    }
  } else if (type == "GUILD_CREATE") {
    requestMissingMembers(data);
    if (auto* g = std::get_if<Guild>(&*applied); g && !g->Unavailable) deliver(guild_create_handlers, std::move(*g));
  } else if (type == "INTERACTION_CREATE") {
    if (auto interaction = ParseInteraction(data)) {
      deliverInteraction(std::move(*interaction));
    } else {
      Log("Dropped a malformed INTERACTION_CREATE event: " + Escape(interaction.error().text()));
    }
  }
  holdBackWhenBusy();
}

bool Session::Impl::onDispatchText(int shard_id, std::string_view type, PaddedView data, bool replayed) {
  if (type == "MESSAGE_CREATE") {
    if (!options.keep_own_messages && own_id && gateway_records.ReadMessageAuthor(data) == own_id) {
      if (options.metrics) options.metrics->GatewayEvent(shard_id, type);
      return true;  // the echo of the bot's own message: dropped unread
    }
    std::optional<Message> message = gateway_records.ReadMessage(data);
    if (!message) return false;
    if (options.metrics) options.metrics->GatewayEvent(shard_id, type);
    state.ApplyMessageCreate(*message);
    deliverMessage(std::move(*message), replayed);
  } else if (type == "INTERACTION_CREATE") {
    std::optional<Interaction> interaction = gateway_records.ReadInteraction(data);
    if (!interaction) return false;
    if (options.metrics) options.metrics->GatewayEvent(shard_id, type);
    deliverInteraction(std::move(*interaction));
  } else {
    return false;
  }
  holdBackWhenBusy();
  return true;
}

void Session::Impl::onGuildCreateText(PaddedView data) {
  // The shard checked the whole message before it handed on its "d".
  auto applied = state.ApplyGuildCreate(data, JsonChecked::Yes);
  if (!applied) {
    Log(fmt::format("Dropped a malformed {} event: {}", "GUILD_CREATE", Escape(applied.error().text())));
    return;
  }
  if (applied->MembersMissing) requestMembers(applied->Guild.ID.ToString());
  if (!applied->Guild.Unavailable) deliver(guild_create_handlers, std::move(applied->Guild));
  holdBackWhenBusy();
}

bool Session::Impl::isOwnMessage(const json::value& data) const {
  const auto* message = data.if_object();
  const auto* author = message ? message->if_contains("author") : nullptr;
  const auto* id = author && author->is_object() ? author->get_object().if_contains("id") : nullptr;
  if (!id) return false;
  const auto parsed = Snowflake::FromJson(*id);
  return parsed && *parsed == own_id;
}

void Session::Impl::holdBackWhenBusy() {
  const std::size_t limit = options.max_pending_tasks;
  if (reading_paused || limit == 0 || shards.empty()) return;
  if (workers.Pending() < limit && lanes.Waiting() < limit) return;
  reading_paused = true;
  for (auto& shard : shards) shard->PauseReading();
  resumeReadingWhenDrained(limit / 2);
}

void Session::Impl::resumeReadingWhenDrained(std::size_t mark) {
  // Both backlogs down to the mark: the pool's first, then the lanes'
  // (whose tasks move to the pool as they start).
  workers.WhenPendingAtMost(mark, [this, mark] {
    lanes.WhenWaitingAtMost(mark, [this, mark] {
      asio::post(io, [this, mark] {
        if (workers.Pending() > mark) return resumeReadingWhenDrained(mark);
        reading_paused = false;
        for (auto& shard : shards) shard->ResumeReading();
      });
    });
  });
}

void Session::Impl::requestMissingMembers(const json::value& data) {
  const auto* guild = data.if_object();
  if (!guild) return;
  const auto* members = guild->if_contains("members");
  const auto* count = guild->if_contains("member_count");
  if (!members || !members->is_array() || !count || !count->is_int64()) return;
  if (static_cast<std::int64_t>(members->get_array().size()) >= count->get_int64()) return;
  const auto* id = guild->if_contains("id");
  if (!id || !id->is_string()) return;
  requestMembers(std::string(id->get_string()));
}

void Session::Impl::requestMembers(std::string guild_id) {
  gateway::MemberRequest request;
  request.guild_id = std::move(guild_id);
  // The request goes on the connection the guild's events come on.
  const int shard = ShardOf(request.guild_id, shard_count);
  if (!shard_ids.Contains(shard) || shards.empty()) return;
  if (auto status = shards[static_cast<std::size_t>(shard - shard_ids.first)]->RequestGuildMembers(request); !status) {
    Log("Couldn't request the members of guild " + Escape(request.guild_id) + ": " + Escape(status.error().text()));
  }
}

Result<std::unique_ptr<Session>> Session::Create(SessionOptions options) {
  if (options.token.empty()) return Fail("no bot token given");
  http::ClientOptions rest_options;
  rest_options.token = options.token;
  rest_options.base_url = options.api_base;
  rest_options.global_limit_per_second = options.global_requests_per_second;
  // Every worker may be in a REST call at once, and have two under way
  // (Get Channel beside Get Guild): two connections each.
  rest_options.max_connections = 2 * std::max<std::size_t>(1, options.workers);
  if (!options.library_url.empty()) rest_options.library_url = options.library_url;
  rest_options.metrics = options.metrics;
  auto client = http::Client::Create(std::move(rest_options));
  if (!client) return std::unexpected(client.error());
  auto impl = std::make_unique<Impl>(std::move(options), std::move(*client));
  auto* raw = impl.get();
  std::unique_ptr<Session> session(new Session(std::move(impl)));
  raw->self = session.get();
  return session;
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

void Session::OnReady(Handler<Ready> h) { impl_->ready_handlers.push_back(std::move(h)); }
void Session::OnMessageCreate(Handler<Message> h, MessageFilter wants) {
  impl_->message_create_handlers.push_back({std::move(h), std::move(wants)});
}
void Session::OnMessageUpdate(Handler<MessageUpdate> h) { impl_->message_update_handlers.push_back(std::move(h)); }
void Session::OnMessageDelete(Handler<MessageDelete> h) { impl_->message_delete_handlers.push_back(std::move(h)); }
void Session::OnGuildMemberAdd(Handler<Member> h) { impl_->member_add_handlers.push_back(std::move(h)); }
void Session::OnGuildCreate(Handler<Guild> h) { impl_->guild_create_handlers.push_back(std::move(h)); }
void Session::OnGuildMemberRemove(Handler<GuildMemberRemove> h) {
  impl_->member_remove_handlers.push_back(std::move(h));
}
void Session::ShareIdentifies(IdentifyTurn turn) { impl_->identify_turn = std::move(turn); }

namespace {

int positiveField(const json::object& object, std::string_view key, int fallback) {
  const auto* v = object.if_contains(key);
  if (!v || !v->is_int64() || v->get_int64() < 1 || v->get_int64() > 1'000'000) return fallback;
  return static_cast<int>(v->get_int64());
}

// session_start_limit from Get Gateway Bot; what is missing or unreadable
// keeps Discord's usual value (one bucket, 1000 starts a day).
gateway::SessionStartLimit readStartLimit(const json::object& info) {
  gateway::SessionStartLimit limit;
  const auto* given = info.if_contains("session_start_limit");
  if (!given || !given->is_object()) return limit;
  const auto& fields = given->get_object();
  limit.total = positiveField(fields, "total", limit.total);
  limit.max_concurrency = positiveField(fields, "max_concurrency", 1);
  if (const auto* v = fields.if_contains("remaining"); v && v->is_int64()) {
    limit.remaining = static_cast<int>(std::clamp<std::int64_t>(v->get_int64(), 0, limit.total));
  }
  if (const auto* v = fields.if_contains("reset_after"); v && v->is_int64() && v->get_int64() >= 0) {
    limit.reset_after = std::chrono::milliseconds(std::min<std::int64_t>(v->get_int64(), 7LL * 86'400'000));
  }
  return limit;
}

}  // namespace

void Session::OnInteractionCreate(Handler<Interaction> h) { impl_->interaction_handlers.push_back(std::move(h)); }
void Session::OnInteractionArrival(InteractionIntake intake) {
  impl_->interaction_intakes.push_back(std::move(intake));
}

Status Session::Open() {
  if (impl_->io.get_executor().running_in_this_thread())
    return Fail("the gateway cannot be opened from its own I/O thread");
  {
    std::lock_guard lock(impl_->shards_mu);
    if (!impl_->shards.empty()) return Fail("the gateway connection is already open");
  }
  auto gateway_info = http::GetGatewayBot(*impl_->rest);
  if (!gateway_info) return std::unexpected(gateway_info.error());
  if (!gateway_info->is_object()) return Fail("Get Gateway Bot gave no gateway address");
  const json::object& info = gateway_info->get_object();
  const auto* url = info.if_contains("url");
  if (!url || !url->is_string()) return Fail("Get Gateway Bot gave no gateway address");

  const int count = impl_->options.shard_count > 0 ? impl_->options.shard_count : positiveField(info, "shards", 1);
  const ShardRange range = impl_->options.shard_ids.value_or(ShardRange{0, count - 1});
  if (auto valid = CheckShardRange(range, count); !valid) return std::unexpected(valid.error());
  impl_->shard_count = count;
  impl_->shard_ids = range;
  const gateway::SessionStartLimit limit = readStartLimit(info);
  impl_->max_concurrency = limit.max_concurrency;
  impl_->identify_gate = std::make_unique<gateway::IdentifyGate>(impl_->io, limit);
  if (count > 1) Log("Running gateway shards " + FormatShardRange(range) + " of " + std::to_string(count));

  std::vector<std::unique_ptr<gateway::Shard>> made;
  for (int id = range.first; id <= range.last; ++id) {
    gateway::ShardSettings settings;
    settings.token = impl_->options.token;
    settings.url = std::string(url->get_string());
    settings.intents = impl_->options.intents;
    settings.shard_id = id;
    settings.shard_count = count;
    if (impl_->options.gateway_zlib_stream) settings.compression = gateway::GatewayCompression::ZlibStream;
    // This process's pacing first, then, when shared, the bucket's turn
    // among all processes (on a worker: it waits on the database).
    settings.before_identify = [impl = impl_.get(), id](std::function<void()> go) {
      if (impl->options.metrics) {
        go = [metrics = impl->options.metrics, id, asked = std::chrono::steady_clock::now(), go = std::move(go)] {
          metrics->IdentifyWaited(id, std::chrono::steady_clock::now() - asked);
          go();
        };
      }
      impl->identify_gate->Acquire(id, [impl, id, go = std::move(go)]() mutable {
        if (!impl->identify_turn) return go();
        const int bucket = gateway::IdentifySchedule::Bucket(id, impl->max_concurrency);
        impl->workers.Post(
            [impl, bucket, go = std::move(go)] { impl->identify_turn(bucket, go, gateway::kIdentifyInterval); });
      });
    };
    // The gateway is as private as REST: plain text only beside a plain-text
    // REST server (the stand-in on loopback).
    settings.allow_plain_text = impl_->options.api_base.starts_with("http://");
    gateway::ShardCallbacks callbacks;
    callbacks.on_dispatch = [impl = impl_.get(), at = static_cast<std::size_t>(id - range.first), id](
                                std::string_view type, json::value data) {
      if (impl->options.metrics) impl->options.metrics->GatewayEvent(id, type);
      const bool replayed = at < impl->shards.size() && impl->shards[at]->Replaying();
      impl->onDispatch(type, data, replayed);
    };
    callbacks.on_dispatch_text = [impl = impl_.get(), at = static_cast<std::size_t>(id - range.first), id](
                                     std::string_view type, PaddedView data) {
      const bool replayed = at < impl->shards.size() && impl->shards[at]->Replaying();
      return impl->onDispatchText(id, type, data, replayed);
    };
    callbacks.on_guild_create = [impl = impl_.get(), id](PaddedView data) {
      if (impl->options.metrics) impl->options.metrics->GatewayEvent(id, "GUILD_CREATE");
      impl->onGuildCreateText(data);
    };
    callbacks.on_fatal = [metrics = impl_->options.metrics, id](const Error& error) {
      Log("The gateway connection ended for good: " + Escape(error.text()));
      if (metrics) metrics->SetShardState(id, metrics::ShardState::Stopped);
    };
    if (auto* metrics = impl_->options.metrics) {
      metrics->SetShardState(id, metrics::ShardState::Connecting);
      callbacks.on_ready = [metrics, id](const gateway::ReadyInfo&) {
        metrics->SetShardState(id, metrics::ShardState::Ready);
      };
      callbacks.on_resumed = [metrics, id] { metrics->Resumed(id); };
      callbacks.on_heartbeat_ack = [metrics, id](std::chrono::nanoseconds rtt) {
        metrics->HeartbeatAcknowledged(id, rtt);
      };
      callbacks.on_reconnect = [metrics, id](std::string_view reason) { metrics->Reconnecting(id, reason); };
    }
    made.push_back(std::make_unique<gateway::Shard>(impl_->io, std::move(settings), std::move(callbacks)));
  }
  std::vector<gateway::Shard*> shards;
  for (auto& shard : made) shards.push_back(shard.get());
  impl_->setShards(std::move(made));
  // Every shard opens at once; the gate spaces their identifies.
  std::vector<std::future<Status>> opening;
  for (gateway::Shard* shard : shards) {
    opening.push_back(std::async(std::launch::async, [shard] { return shard->Open(); }));
  }
  Status first = Ok();
  for (std::size_t i = 0; i < opening.size(); ++i) {
    Status opened = opening[i].get();
    if (!opened && first) {
      // The shard's error keeps its source and close code: whether a restart
      // can help is read from them.
      first = count > 1
                  ? std::unexpected(opened.error().WithText(
                        "shard " + std::to_string(range.first + static_cast<int>(i)) + ": " + opened.error().text()))
                  : opened;
    }
  }
  if (!first) {
    // The session opens whole or not at all: the shards that did open end
    // their sessions, and all are dropped, so that the session is closed
    // again (and may be opened again).
    for (gateway::Shard* shard : shards) static_cast<void>(shard->Close(1000));  // best effort: dropped next
    impl_->setShards({});
  }
  return first;
}

Status Session::Close(std::uint16_t code) {
  // Each shard's close waits for the I/O thread, whose timers (the presence
  // rotation) take shards_mu: the lock is not held while waiting. The list
  // itself changes only in Open and the destructor, never during a Close.
  std::vector<gateway::Shard*> open;
  {
    std::lock_guard lock(impl_->shards_mu);
    for (auto& shard : impl_->shards) open.push_back(shard.get());
  }
  if (open.empty()) return Fail("the gateway connection is not open");
  Status first = Ok();
  for (auto* shard : open) {
    if (auto closed = shard->Close(code); !closed && first) first = closed;
  }
  return first;
}

boost::asio::io_context& Session::IoContext() { return impl_->io; }

Session::Load Session::CurrentLoad() const {
  return Load{.workers_busy = impl_->workers.Busy(),
              .tasks_queued = impl_->workers.Pending(),
              .rest_connections = impl_->rest->OpenConnections()};
}

std::vector<std::pair<int, bool>> Session::ShardsLive() const {
  std::lock_guard lock(impl_->shards_mu);
  std::vector<std::pair<int, bool>> live;
  // The shards are held first shard first, one for each ID of the range.
  int id = impl_->shard_ids.first;
  for (const auto& shard : impl_->shards) live.emplace_back(id++, shard->Snapshot().live);
  return live;
}

int Session::ShardCount() const { return impl_->shard_count; }
ShardRange Session::Shards() const { return impl_->shard_ids; }

void Session::Spawn(std::function<void()> task) { impl_->workers.Post(std::move(task)); }

bool Session::OnWorker() const { return impl_->workers.OnWorker(); }

void Session::Acknowledge(std::function<void()> task) { impl_->acknowledgements.Post(std::move(task)); }

void Session::After(std::chrono::nanoseconds delay, std::function<void()> fn) {
  auto* impl = impl_.get();
  asio::post(impl->io, [impl, delay, fn = std::move(fn)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(impl->io, delay);
    timer->async_wait([timer, fn = std::move(fn)](boost::system::error_code ec) {
      if (!ec) fn();
    });
  });
}

void Session::Every(std::chrono::nanoseconds period, std::function<void()> fn) {
  if (period <= std::chrono::nanoseconds::zero()) return;
  auto* impl = impl_.get();
  asio::post(impl->io, [impl, period, fn = std::move(fn)]() mutable {
    auto& timer = impl->timers.emplace_back(impl->io, period, std::move(fn));
    timer.timer.expires_after(period);
    timer.Arm();
  });
}

namespace {

template <class T, class Parse>
[[nodiscard]] Result<T> decode(Result<json::value> answer, Parse parse) {
  if (!answer) return std::unexpected(answer.error());
  return parse(*answer);
}

// An answer read straight into its record; one the record reader leaves to
// the tree reader is parsed into a tree and read as decode reads it.
template <class T>
[[nodiscard]] Result<T> read(ReaderPool& readers, Result<http::TextAnswer> answer, const http::Route& route,
                             std::optional<T> (RecordReader::*fast)(PaddedView),
                             Result<T> (*tree)(const json::value&)) {
  if (!answer) return std::unexpected(answer.error());
  const std::string& body = answer->body;
  if (PaddedView::Fits(body, body.capacity())) {
    std::optional<T> record =
        readers.With([&](RecordReader& reader) { return (reader.*fast)(PaddedView(body, body.capacity())); });
    if (record) return std::move(*record);
  }
  return decode<T>(http::AnswerJson(route, *answer), tree);
}

http::Priority httpPriority(RequestPriority priority) {
  return priority == RequestPriority::Background ? http::Priority::Background : http::Priority::Interactive;
}

}  // namespace

Result<Channel> Session::GetChannel(Snowflake channel, RequestPriority priority) {
  return read<Channel>(impl_->rest_records,
                       http::GetChannelText(*impl_->rest, channel.ToString(), httpPriority(priority)),
                       http::routes::kGetChannel, &RecordReader::ReadChannel, ParseChannel);
}
Result<Guild> Session::GetGuild(Snowflake guild, RequestPriority priority) {
  return read<Guild>(impl_->rest_records, http::GetGuildText(*impl_->rest, guild.ToString(), httpPriority(priority)),
                     http::routes::kGetGuild, &RecordReader::ReadGuild, ParseGuild);
}
std::pair<Result<Channel>, Result<Guild>> Session::GetChannelAndGuild(Snowflake channel, Snowflake guild,
                                                                      RequestPriority priority) {
  auto [channel_answer, guild_answer] =
      http::GetChannelAndGuildText(*impl_->rest, channel.ToString(), guild.ToString(), httpPriority(priority));
  auto fetched_channel = read<Channel>(impl_->rest_records, std::move(channel_answer), http::routes::kGetChannel,
                                       &RecordReader::ReadChannel, ParseChannel);
  return {std::move(fetched_channel), read<Guild>(impl_->rest_records, std::move(guild_answer), http::routes::kGetGuild,
                                                  &RecordReader::ReadGuild, ParseGuild)};
}
Result<Member> Session::GetGuildMember(Snowflake guild, Snowflake user, RequestPriority priority) {
  return decode<Member>(http::GetGuildMember(*impl_->rest, guild.ToString(), user.ToString(), httpPriority(priority)),
                        ParseMember);
}
Result<User> Session::GetUser(Snowflake user) {
  return decode<User>(http::GetUser(*impl_->rest, user.ToString()), ParseUser);
}
Result<User> Session::GetCurrentUser() { return decode<User>(http::GetCurrentUser(*impl_->rest), ParseUser); }

Result<Message> Session::CreateMessage(Snowflake channel, const MessageCreate& body, RequestPriority priority) {
  MessageCreate sent = body;
  // One nonce per message, kept across the client's retries, so that a
  // repeat after a lost answer returns the message instead of posting twice.
  if (sent.Nonce.empty()) sent.Nonce = fmt::format("{}{}{:06}", impl_->nonce_base, impl_->nonce_shard, impl_->nonces++);
  json::value payload = ToJson(sent);
  auto message = read<Message>(
      impl_->rest_records,
      http::CreateMessageText(*impl_->rest, channel.ToString(), payload.as_object(), httpPriority(priority)),
      http::routes::kCreateMessage, &RecordReader::ReadMessage, ParseMessage);
  if (body.LogFailure) {
    // One kind per channel: a channel that is gone is told once, not at each
    // message meant for it.
    const std::string subject = fmt::format("Sending a message to channel {}", channel);
    if (message) {
      impl_->failures.Succeeded(subject);
    } else {
      impl_->failures.Failed(subject, message.error().text());
    }
  }
  return message;
}
Result<Message> Session::SendText(Snowflake channel, const std::string& content) {
  MessageCreate body;
  body.Content = content;
  return CreateMessage(channel, body);
}
Result<Message> Session::SendEmbed(Snowflake channel, const Embed& embed) {
  MessageCreate body;
  body.Embeds.push_back(embed);
  return CreateMessage(channel, body);
}
Result<Message> Session::EditMessage(Snowflake channel, Snowflake message, const MessageEdit& body) {
  json::value payload = ToJson(body);
  auto edited =
      read<Message>(impl_->rest_records,
                    http::EditMessageText(*impl_->rest, channel.ToString(), message.ToString(), payload.as_object()),
                    http::routes::kEditMessage, &RecordReader::ReadMessage, ParseMessage);
  if (!edited) {
    Log(fmt::format("Couldn't edit message {} in channel {}: {}", message, channel, edited.error().text()));
  }
  return edited;
}
Status Session::CreateReaction(Snowflake channel, Snowflake message, const std::string& emoji) {
  return http::CreateReaction(*impl_->rest, channel.ToString(), message.ToString(), emoji);
}
Status Session::RemoveGuildMember(Snowflake guild, Snowflake user, const std::string& reason) {
  return http::RemoveGuildMember(*impl_->rest, guild.ToString(), user.ToString(), reason);
}
Status Session::CreateGuildBan(Snowflake guild, Snowflake user, const std::string& reason,
                               std::optional<std::chrono::seconds> delete_messages) {
  std::optional<int> seconds;
  if (delete_messages) seconds = static_cast<int>(delete_messages->count());
  return http::CreateGuildBan(*impl_->rest, guild.ToString(), user.ToString(), reason, seconds);
}
Result<std::vector<Ban>> Session::GetGuildBans(Snowflake guild, int limit, Snowflake after, Snowflake before) {
  http::BanPage page;
  if (limit > 0) page.limit = limit;
  if (!after.Empty()) page.after = after.ToString();
  if (!before.Empty()) page.before = before.ToString();
  auto answer = http::GetGuildBans(*impl_->rest, guild.ToString(), page);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_array()) return Fail("Get Guild Bans gave no list");
  std::vector<Ban> bans;
  for (const auto& item : answer->get_array()) {
    auto ban = ParseBan(item);
    if (!ban) return std::unexpected(ban.error());
    bans.push_back(std::move(*ban));
  }
  return bans;
}
Result<std::optional<Ban>> Session::GetGuildBan(Snowflake guild, Snowflake user) {
  auto answer = http::GetGuildBan(*impl_->rest, guild.ToString(), user.ToString());
  if (!answer) {
    // Discord's code for "this user is not banned".
    if (answer.error().source == ErrorSource::DiscordRest && answer.error().status == 404 &&
        answer.error().code == json_code::kUnknownBan) {
      return std::optional<Ban>();
    }
    return std::unexpected(answer.error());
  }
  auto ban = ParseBan(*answer);
  if (!ban) return std::unexpected(ban.error());
  return std::optional<Ban>(std::move(*ban));
}
Status Session::RemoveGuildBan(Snowflake guild, Snowflake user) {
  return http::RemoveGuildBan(*impl_->rest, guild.ToString(), user.ToString());
}
Status Session::AddGuildMemberRole(Snowflake guild, Snowflake user, Snowflake role) {
  return http::AddGuildMemberRole(*impl_->rest, guild.ToString(), user.ToString(), role.ToString());
}
Status Session::RemoveGuildMemberRole(Snowflake guild, Snowflake user, Snowflake role) {
  return http::RemoveGuildMemberRole(*impl_->rest, guild.ToString(), user.ToString(), role.ToString());
}
Result<AuditLog> Session::GetGuildAuditLog(Snowflake guild, int action_type, int limit) {
  http::AuditLogQuery query;
  query.action_type = action_type;
  query.limit = limit;
  return decode<AuditLog>(http::GetGuildAuditLog(*impl_->rest, guild.ToString(), query), ParseAuditLog);
}

Result<std::vector<ApplicationCommand>> Session::GetApplicationCommands(Snowflake application, Snowflake guild) {
  auto answer = guild.Empty()
                    ? http::GetGlobalApplicationCommands(*impl_->rest, application.ToString())
                    : http::GetGuildApplicationCommands(*impl_->rest, application.ToString(), guild.ToString());
  return decode<std::vector<ApplicationCommand>>(std::move(answer), ParseApplicationCommands);
}

Result<std::vector<ApplicationCommand>> Session::BulkOverwriteApplicationCommands(
    Snowflake application, const std::vector<ApplicationCommand>& commands, Snowflake guild) {
  json::array body;
  for (const auto& command : commands) body.push_back(ToJson(command));
  auto answer = guild.Empty() ? http::BulkOverwriteGlobalApplicationCommands(*impl_->rest, application.ToString(), body)
                              : http::BulkOverwriteGuildApplicationCommands(*impl_->rest, application.ToString(),
                                                                            guild.ToString(), body);
  return decode<std::vector<ApplicationCommand>>(std::move(answer), ParseApplicationCommands);
}

Result<Message> Session::RespondWithMessage(Snowflake interaction, const std::string& token, const MessageCreate& body,
                                            bool ephemeral) {
  json::value payload = InteractionMessageResponse(body, ephemeral);
  auto answer = http::CreateInteractionResponse(*impl_->rest, interaction.ToString(), token, payload.as_object());
  if (!answer) return std::unexpected(answer.error());
  const auto* resource = answer->is_object() ? answer->get_object().if_contains("resource") : nullptr;
  const auto* message = resource && resource->is_object() ? resource->get_object().if_contains("message") : nullptr;
  if (!message) return Fail("the interaction response came back without its message");
  return ParseMessage(*message);
}

Status Session::DeferResponse(Snowflake interaction, const std::string& token, bool ephemeral) {
  json::value payload = DeferredResponse(ephemeral);
  auto answer = http::CreateInteractionResponse(*impl_->rest, interaction.ToString(), token, payload.as_object());
  if (!answer) return std::unexpected(answer.error());
  return Ok();
}

Result<Message> Session::EditOriginalResponse(Snowflake application, const std::string& token,
                                              const MessageEdit& body) {
  json::value payload = ToJson(body);
  return decode<Message>(
      http::EditOriginalInteractionResponse(*impl_->rest, application.ToString(), token, payload.as_object()),
      ParseMessage);
}

Result<Message> Session::CreateFollowup(Snowflake application, const std::string& token, const MessageCreate& body,
                                        bool ephemeral) {
  json::value payload = WebhookMessageBody(body, ephemeral);
  return decode<Message>(http::CreateFollowupMessage(*impl_->rest, application.ToString(), token, payload.as_object()),
                         ParseMessage);
}

Result<Message> Session::EditFollowup(Snowflake application, const std::string& token, Snowflake message,
                                      const MessageEdit& body) {
  json::value payload = ToJson(body);
  return decode<Message>(
      http::EditFollowupMessage(*impl_->rest, application.ToString(), token, message.ToString(), payload.as_object()),
      ParseMessage);
}

Status Session::UpdateGameStatus(const std::string& name) {
  std::lock_guard lock(impl_->shards_mu);
  if (impl_->shards.empty()) return Fail("the gateway connection is not open");
  gateway::Presence presence;
  presence.activities.push_back(gateway::Activity{name, 0});
  // Presence is per connection: every live shard gets it; a shard that is
  // not live now sets it from its own READY.
  Status last = Fail("the gateway connection is not open");
  bool any = false;
  for (auto& shard : impl_->shards) {
    if (auto sent = shard->UpdatePresence(presence); sent)
      any = true;
    else
      last = sent;
  }
  return any ? Ok() : last;
}

const StateCache& Session::State() const { return impl_->state; }

Result<User> Session::ReadyUser() const { return impl_->state.GetReadyUser(); }

}  // namespace halcy::discord
