#include "discord/gateway/shard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <random>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>

#include "discord/gateway/decode.hpp"
#include "discord/gateway/envelope.hpp"
#include "discord/model/json_check.hpp"
#include "discord/gateway/transport.hpp"
#include "discord/gateway/url.hpp"
#include "support/console.hpp"

namespace halcy::discord::gateway {
namespace asio = boost::asio;
namespace json = boost::json;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

enum class Phase {
  Idle,           // no connection
  Connecting,     // TCP, TLS, WebSocket upgrade
  AwaitingHello,  // connected, Hello not yet received
  Identifying,    // Identify sent, READY not yet received
  Resuming,       // Resume sent, RESUMED not yet received
  Live,           // READY or RESUMED received
};

// The close code the shard sends when it drops a connection it means to
// resume: anything but 1000 and 1001, which would end the session.
constexpr std::uint16_t kReconnectCloseCode = 4000;
constexpr std::size_t kMaxPayloadBytes = 4096;

// Sequence numbers count a session's dispatches from 1; anything beyond this
// (the largest integer a JSON number holds exactly) is not one Discord sends.
constexpr std::int64_t kMaxSequence = (std::int64_t{1} << 53) - 1;
// Heartbeat intervals accepted from Hello (Discord sends 41250 ms).
constexpr std::int64_t kMinHeartbeatMs = 1;
constexpr std::int64_t kMaxHeartbeatMs = 3'600'000;

// An integer field; none when it is absent, not a number, not whole, or
// outside the 64-bit range.
std::optional<std::int64_t> IntegerField(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) {
    if (v->as_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v->as_uint64());
  }
  if (v->is_double()) {
    const double d = v->as_double();
    // -2^63 <= d < 2^63, both exact as doubles; NaN fails both tests.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::string StringField(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v && v->is_string()) return std::string(v->as_string());
  return {};
}

std::string BareToken(std::string token) {
  if (token.starts_with("Bot ")) token.erase(0, 4);
  return token;
}

}  // namespace

class Shard::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::io_context& io, ShardSettings settings, ShardCallbacks callbacks)
      : strand_(asio::make_strand(io)),
        settings_(std::move(settings)),
        callbacks_(std::move(callbacks)),
        token_(BareToken(settings_.token)),
        rng_(std::random_device{}()),
        heartbeat_timer_(strand_),
        ack_timer_(strand_),
        hello_timer_(strand_),
        rate_timer_(strand_),
        reconnect_timer_(strand_) {}

  // ---- called from any thread ----

  [[nodiscard]] Status Open() {
    if (strand_.running_in_this_thread())
      return Fail(ErrorSource::Gateway, "the gateway cannot be opened from its own I/O thread");
    auto promise = std::make_shared<std::promise<Status>>();
    std::future<Status> future = promise->get_future();
    asio::post(strand_, [self = shared_from_this(), promise] { self->BeginOpen(promise); });
    // The wait for an identify slot does not count against open_timeout.
    auto deadline = Clock::now() + settings_.open_timeout;
    while (future.wait_until(deadline) != std::future_status::ready) {
      const auto passed = Clock::time_point(Clock::duration(identify_passed_at_.load()));
      if (identify_waiting_.load())
        deadline = Clock::now() + settings_.open_timeout;
      else if (passed + settings_.open_timeout > deadline)
        deadline = passed + settings_.open_timeout;
      else
        break;
    }
    if (future.wait_for(0s) == std::future_status::ready) return future.get();
    asio::post(strand_, [self = shared_from_this()] {
      self->Stop(Error(ErrorSource::Gateway, "timed out waiting for the Discord gateway's READY"), false);
    });
    // The stop above answers the promise; if READY won the race the shard
    // is live after all, and the caller may still get the timeout.
    if (future.wait_for(settings_.close_timeout + 1s) == std::future_status::ready) return future.get();
    return Fail(ErrorSource::Gateway, "timed out waiting for the Discord gateway's READY");
  }

  [[nodiscard]] Status Close(std::uint16_t code) {
    auto promise = std::make_shared<std::promise<Status>>();
    std::future<Status> future = promise->get_future();
    asio::post(strand_, [self = shared_from_this(), code, promise] { self->UserClose(code, promise); });
    if (strand_.running_in_this_thread()) return Ok();  // the close runs once this handler returns
    if (future.wait_for(settings_.close_timeout + 1s) == std::future_status::ready) return future.get();
    return Fail(ErrorSource::Gateway, "timed out closing the Discord gateway connection");
  }

  [[nodiscard]] Status Enqueue(std::string payload) {
    // Discord closes the connection (4002) on a payload above 4096 bytes.
    if (payload.size() > kMaxPayloadBytes)
      return Fail(ErrorSource::Gateway, "the payload is larger than the gateway's limit of 4096 bytes");
    {
      std::lock_guard lock(mu_);
      if (!live_) return Fail(ErrorSource::Gateway, "not connected to the Discord gateway");
      outbox_.push_back(std::move(payload));
    }
    asio::post(strand_, [self = shared_from_this()] { self->Flush(); });
    return Ok();
  }

  bool Replaying() const { return phase_ == Phase::Resuming; }

  ShardSnapshot Snapshot() const {
    std::lock_guard lock(mu_);
    ShardSnapshot copy = snapshot_;
    copy.live = live_;
    return copy;
  }

  void SetReadingPaused(bool paused) {
    asio::dispatch(strand_, [self = shared_from_this(), paused] {
      self->read_paused_ = paused;
      if (!paused && self->read_parked_) {
        self->read_parked_ = false;
        self->ReadNext();
      }
    });
  }

  // The owner is gone: no callback may run from now on.
  void Detach() {
    detached_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      auto old = self->conn_;
      self->stopped_ = true;
      self->Teardown();
      self->reconnect_timer_.cancel();
      if (old) old->Abort();
      self->ResolveOpen(Fail(ErrorSource::Gateway, "the gateway shard was destroyed"));
    });
  }

 private:
  // ---- everything below runs on strand_ ----

  void BeginOpen(const std::shared_ptr<std::promise<Status>>& promise) {
    if (stopped_) return promise->set_value(Fail(ErrorSource::Gateway, "the gateway shard has been stopped"));
    if (open_promise_ || phase_ != Phase::Idle || opened_)
      return promise->set_value(Fail(ErrorSource::Gateway, "the gateway connection is already open"));
    Result<GatewayUrl> url = ParseGatewayUrl(settings_.url);
    if (!url) return promise->set_value(std::unexpected(url.error()));
    if (!url->tls && !settings_.allow_plain_text)
      return promise->set_value(Fail(ErrorSource::Gateway, "refusing the plain-text gateway address " + settings_.url +
                                                               ": the token would travel unencrypted (use wss://)"));
    base_url_ = *url;
    if (base_url_.tls && !ssl_) ssl_ = detail::MakeClientTlsContext();
    opened_ = true;
    open_promise_ = promise;
    Connect();
  }

  void Connect() {
    if (stopped_) return;
    GatewayUrl url = base_url_;
    using_resume_url_ = false;
    if (!session_id_.empty() && !resume_url_.empty() && !resume_url_failed_) {
      if (Result<GatewayUrl> resume = ParseGatewayUrl(resume_url_); !resume) {
        resume_url_failed_ = true;
      } else if (!resume->tls && !settings_.allow_plain_text) {
        LogLine("refusing the plain-text resume address " + resume_url_ + "; resuming through " + settings_.url);
        resume_url_failed_ = true;
      } else {
        url = *resume;
        using_resume_url_ = true;
      }
    }
    if (url.tls && !ssl_) ssl_ = detail::MakeClientTlsContext();
    phase_ = Phase::Connecting;
    std::uint64_t gen = ++gen_;
    conn_ = detail::MakeTransport(strand_, url, ssl_.get(), settings_.max_message_bytes,
                                  settings_.compression == GatewayCompression::ZlibStream);
    conn_->SetReceiver([weak = weak_from_this(), gen](error_code ec, std::string_view text, std::size_t readable) {
      if (auto self = weak.lock()) self->OnRead(gen, ec, text, readable);
    });
    conn_->Connect(url, settings_.connect_timeout,
                   [self = shared_from_this(), gen](error_code ec) { self->OnConnected(gen, ec); });
  }

  void OnConnected(std::uint64_t gen, error_code ec) {
    if (gen != gen_) return;
    if (ec) return Lost(gen, conn_->ErrorText(ec));
    phase_ = Phase::AwaitingHello;
    hello_timer_.expires_after(settings_.connect_timeout);
    hello_timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
      if (ec || gen != self->gen_ || self->phase_ != Phase::AwaitingHello) return;
      self->Lost(gen,
                 "no Hello from the gateway within " + std::to_string(self->settings_.connect_timeout.count()) + " ms");
    });
    ReadNext();
  }

  void ReadNext() { conn_->Read(); }

  // Every message of the connection of generation gen. The transport keeps
  // this receiver, which holds the shard weakly: a connection still closing
  // keeps no destroyed shard alive, and calls nothing on it.
  void OnRead(std::uint64_t gen, error_code ec, std::string_view text, std::size_t readable) {
    if (gen != gen_) return;
    if (ec && conn_->Unreadable(ec)) OnUnreadable(conn_->ErrorText(ec));
    if (ec) return Lost(gen, conn_->ErrorText(ec));
    OnText(text, readable);
    if (gen != gen_) return;
    if (read_paused_)
      read_parked_ = true;
    else
      ReadNext();
  }

  // The connection failed on a frame it could not read; a resume would
  // replay it. The second time at the same sequence the session is given up,
  // so that the next connection identifies anew and the frame is skipped.
  void OnUnreadable(const std::string& what) {
    const std::int64_t at = seq_.value_or(0);
    if (unreadable_at_ && *unreadable_at_ == at && !session_id_.empty()) {
      LogLine("could not read the gateway's frame after sequence " + std::to_string(at) + " again (" + what +
              "); identifying anew");
      ForgetSession();
      unreadable_at_.reset();
      return;
    }
    LogLine("could not read a gateway frame after sequence " + std::to_string(at) + " (" + what + ")");
    unreadable_at_ = at;
  }

  void OnText(std::string_view text, std::size_t readable) {
    const bool taken =
        IsLargeMessage(text.size()) ? HandleGuildCreateText(text, readable) : TakeDispatchText(text, readable);
    if (!taken) HandleText(text);
    // Once the message and its read buffer are gone (this handler has
    // returned), the heap blocks its handling freed go back to the system.
    if (IsLargeMessage(text.size())) asio::post(strand_, [] { ReturnFreedHeap(); });
  }

  // A large message that is a GUILD_CREATE goes to on_guild_create as the
  // text of its "d", with no tree built; false when it is not one (or there
  // is no such callback), for HandleText to read.
  bool HandleGuildCreateText(std::string_view text, std::size_t readable) {
    if (!callbacks_.on_guild_create || !PaddedView::Fits(text, readable)) return false;
    // Refused as the tree reader would refuse it, before anything is read.
    if (const error_code ec = CheckJson(text)) {
      LogLine("dropped a malformed gateway payload (" + ec.message() + ")");
      return true;
    }
    auto envelope = ReadEnvelope(PaddedView(text, readable));
    if (!envelope || !envelope->Data) return false;
    const std::optional<std::int64_t> op = IntegerField(envelope->Fields, "op");
    const json::value* t = envelope->Fields.if_contains("t");
    if (!op || *op != kDispatch || !t || !t->is_string() || t->get_string() != "GUILD_CREATE") return false;
    if (!TakeSequence(envelope->Fields)) return true;
    // As for a tree: what the cache frees while it grows is given back.
    FixHeapThresholds();
    const std::size_t at = static_cast<std::size_t>(envelope->Data->data() - text.data());
    if (!detached_) callbacks_.on_guild_create(PaddedView(*envelope->Data, readable - at, true));
    return true;
  }

  void HandleText(std::string_view text) {
    error_code ec;
    json::value parsed = decoder_.Decode(text, ec);
    if (ec || !parsed.is_object()) {
      LogLine("dropped a malformed gateway payload (" + (ec ? ec.message() : std::string("not an object")) + ")");
      return;
    }
    json::object& payload = parsed.as_object();
    std::optional<std::int64_t> op = IntegerField(payload, "op");
    if (!op) {
      LogLine("dropped a gateway payload without an opcode");
      return;
    }
    switch (*op) {
      case kHello:
        return OnHello(payload);
      case kHeartbeatAck:
        return OnAck();
      case kHeartbeat:
        return SendHeartbeat();
      case kReconnect:
        LogLine("the gateway asked for a reconnect (op 7); resuming");
        return Drop(kReconnectCloseCode, true, 0ms, "reconnect_requested");
      case kInvalidSession: {
        const json::value* d = payload.if_contains("d");
        bool resumable = d && d->is_bool() && d->as_bool();
        if (resumable) {
          LogLine("invalid session (op 9, resumable); resuming");
          return Drop(kReconnectCloseCode, true, 0ms, "invalid_session");
        }
        auto span = settings_.invalid_session_wait_max - settings_.invalid_session_wait_min;
        auto wait = settings_.invalid_session_wait_min +
                    std::chrono::duration_cast<std::chrono::milliseconds>(span * Fraction());
        LogLine("invalid session (op 9); identifying anew in " + std::to_string(wait.count()) + " ms");
        return Drop(kReconnectCloseCode, false, wait, "invalid_session");
      }
      case kDispatch:
        return OnDispatch(payload);
      default:
        return;  // opcodes a bot never receives
    }
  }

  // A plain dispatch handed on as its text, without a tree; false when the
  // frame is to be read as a tree after all (nothing has changed then).
  bool TakeDispatchText(std::string_view text, std::size_t readable) {
    if (!callbacks_.on_dispatch_text || detached_ || !PaddedView::Fits(text, readable)) return false;
    std::optional<DispatchHead> head = frames_.ReadDispatchHead(PaddedView(text, readable));
    if (!head || head->Type == "READY" || head->Type == "RESUMED") return false;
    // A sequence number seen already: the tree's road drops it.
    if (head->Sequence && seq_ && *head->Sequence <= *seq_) return false;
    const std::optional<std::int64_t> before = seq_;
    if (head->Sequence) seq_ = head->Sequence;
    if (!callbacks_.on_dispatch_text(head->Type, head->Data)) {
      seq_ = before;
      return false;
    }
    std::lock_guard lock(mu_);
    snapshot_.seq = seq_;
    return true;
  }

  void OnHello(const json::object& payload) {
    if (phase_ != Phase::AwaitingHello) return;
    hello_timer_.cancel();
    std::int64_t ms = 41250;
    if (const json::value* d = payload.if_contains("d"); d && d->is_object()) {
      if (const json::value* given = d->as_object().if_contains("heartbeat_interval")) {
        std::optional<std::int64_t> read = IntegerField(d->as_object(), "heartbeat_interval");
        if (!read || *read < kMinHeartbeatMs || *read > kMaxHeartbeatMs) {
          return RefuseHello("the gateway's Hello gave a heartbeat interval out of range (" + json::serialize(*given) +
                             " ms; from " + std::to_string(kMinHeartbeatMs) + " to " + std::to_string(kMaxHeartbeatMs) +
                             " ms is accepted)");
        }
        ms = *read;
      }
    }
    hello_seen_ = true;
    interval_ = std::chrono::milliseconds(ms);
    {
      std::lock_guard lock(mu_);
      snapshot_.heartbeat_interval = interval_;
    }
    awaiting_ack_ = false;
    auto first = std::chrono::duration_cast<std::chrono::milliseconds>(interval_ * Fraction());
    ArmHeartbeat(first);

    if (!session_id_.empty() && seq_) {
      phase_ = Phase::Resuming;
      SendControl(ResumePayload(token_, session_id_, *seq_), false);
    } else {
      ForgetSession();
      phase_ = Phase::Identifying;
      if (!settings_.before_identify) return SendIdentify();
      // A turn asked for on an earlier connection, lost while it waited,
      // serves this one: the shard never holds two.
      if (identify_turn_pending_) return;
      identify_turn_pending_ = true;
      identify_waiting_ = true;
      settings_.before_identify(
          [self = shared_from_this()] { asio::post(self->strand_, [self] { self->OnIdentifyTurn(); }); });
    }
  }

  // The identify turn came: it goes to the connection that waits for it now,
  // whichever that is. Between connections it is spent unused, and the next
  // Hello asks for another: a turn kept for later could follow the next
  // shard's too closely.
  void OnIdentifyTurn() {
    identify_turn_pending_ = false;
    identify_waiting_ = false;
    // Open's timeout counts from here again.
    identify_passed_at_ = Clock::now().time_since_epoch().count();
    if (stopped_) return;
    if (!conn_ || phase_ != Phase::Identifying) {
      LogLine("the identify turn came while no connection waited for it; the next connection takes another");
      return;
    }
    SendIdentify();
  }

  void SendIdentify() {
    IdentifyFields fields{token_,           settings_.intents,  settings_.os,         settings_.browser,
                          settings_.device, settings_.shard_id, settings_.shard_count};
    SendControl(IdentifyPayload(fields), false);
  }

  // A Hello the shard cannot work with: the first connection of Open fails
  // with the reason; later ones count as failed connections and back off.
  void RefuseHello(const std::string& why) {
    if (open_promise_ && !hello_seen_)
      return Stop(Error(ErrorSource::Gateway, "cannot connect to the Discord gateway: " + why), false);
    ++failures_;
    std::chrono::milliseconds delay = Backoff(failures_);
    LogLine(why + "; reconnecting in " + std::to_string(delay.count()) + " ms");
    Drop(kReconnectCloseCode, true, delay, "bad_hello");
  }

  void ArmHeartbeat(std::chrono::milliseconds delay) {
    std::uint64_t gen = gen_;
    heartbeat_timer_.expires_after(delay);
    heartbeat_timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
      if (ec || gen != self->gen_) return;
      self->Beat();
    });
  }

  void Beat() {
    if (awaiting_ack_ && !read_paused_) return Zombie();
    SendHeartbeat();
    ArmHeartbeat(interval_);
  }

  void SendHeartbeat() {
    if (!awaiting_ack_) {
      awaiting_ack_ = true;
      beat_sent_at_ = Clock::now();
      if (settings_.ack_timeout) {
        std::uint64_t gen = gen_;
        ack_timer_.expires_after(*settings_.ack_timeout);
        ack_timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
          if (ec || gen != self->gen_ || !self->awaiting_ack_ || self->read_paused_) return;
          self->Zombie();
        });
      }
    }
    SendControl(HeartbeatPayload(seq_), true);
  }

  void OnAck() {
    if (!awaiting_ack_) return;
    awaiting_ack_ = false;
    ack_timer_.cancel();
    const auto latency = Clock::now() - beat_sent_at_;
    {
      std::lock_guard lock(mu_);
      snapshot_.latency = latency;
    }
    if (callbacks_.on_heartbeat_ack && !detached_) callbacks_.on_heartbeat_ack(latency);
  }

  void Reconnecting(std::string_view reason) {
    if (callbacks_.on_reconnect && !detached_) callbacks_.on_reconnect(reason);
  }

  void Zombie() {
    LogLine("no heartbeat ACK from the gateway: the connection is dead; reconnecting");
    Drop(kReconnectCloseCode, true, 0ms, "heartbeat_timeout");
  }

  // The dispatch's sequence number taken: false when the dispatch is to be
  // dropped (a number out of range, or one seen already).
  bool TakeSequence(const json::object& payload) {
    std::optional<std::int64_t> s = IntegerField(payload, "s");
    if (const json::value* raw = payload.if_contains("s");
        raw && !raw->is_null() && (!s || *s < 1 || *s > kMaxSequence)) {
      LogLine("dropped a dispatch with a sequence number out of range (" + json::serialize(*raw) + ")");
      return false;
    }
    if (s) {
      // A sequence number already seen in this session is a duplicate.
      if (seq_ && *s <= *seq_) return false;
      seq_ = s;
    }
    std::lock_guard lock(mu_);
    snapshot_.seq = seq_;
    return true;
  }

  void OnDispatch(json::object& payload) {
    if (!TakeSequence(payload)) return;
    // The name stays in the frame, which outlives the delivery.
    std::string_view type;
    if (const json::value* t = payload.if_contains("t"); t && t->is_string()) type = t->get_string();
    // Moved, not assigned: the value keeps the storage it was parsed into.
    json::value* d = payload.if_contains("d");
    json::value data = d ? json::value(std::move(*d)) : json::value();

    if (type == "READY") {
      ReadyInfo info;
      if (data.is_object()) {
        const json::object& d = data.as_object();
        info.session_id = StringField(d, "session_id");
        info.resume_gateway_url = StringField(d, "resume_gateway_url");
        // Kept with the session: copied into storage of its own rather than
        // holding the message's block.
        if (const json::value* user = d.if_contains("user"); user && user->is_object()) {
          info.user = json::object(user->as_object(), json::storage_ptr());
        }
      }
      session_id_ = info.session_id;
      resume_url_ = info.resume_gateway_url;
      resume_url_failed_ = false;
      {
        std::lock_guard lock(mu_);
        snapshot_.session_id = info.session_id;
        snapshot_.resume_gateway_url = info.resume_gateway_url;
        snapshot_.user = info.user;
      }
      GoLive();
      Deliver(type, std::move(data));
      if (callbacks_.on_ready && !detached_) callbacks_.on_ready(info);
      ResolveOpen(Ok());
      return;
    }
    if (type == "RESUMED") {
      GoLive();
      Deliver(type, std::move(data));
      if (callbacks_.on_resumed && !detached_) callbacks_.on_resumed();
      ResolveOpen(Ok());
      return;
    }
    Deliver(type, std::move(data));
  }

  void Deliver(std::string_view type, json::value data) {
    if (callbacks_.on_dispatch && !detached_) callbacks_.on_dispatch(type, std::move(data));
  }

  void GoLive() {
    phase_ = Phase::Live;
    failures_ = 0;
    {
      std::lock_guard lock(mu_);
      live_ = true;
    }
    Flush();
  }

  // ---- writing ----

  void SendControl(std::string payload, bool first) {
    if (first)
      control_.push_front(std::move(payload));
    else
      control_.push_back(std::move(payload));
    Flush();
  }

  void Flush() {
    if (writing_ || !conn_ || phase_ == Phase::Idle || phase_ == Phase::Connecting) return;
    std::string next;
    if (!control_.empty()) {
      next = std::move(control_.front());
      control_.pop_front();
    } else {
      std::lock_guard lock(mu_);
      if (!live_ || outbox_.empty()) return;
      Clock::time_point now = Clock::now();
      while (!sent_.empty() && sent_.front() + settings_.send_window <= now) sent_.pop_front();
      int budget = std::max(1, settings_.send_limit - settings_.send_reserve);
      if (static_cast<int>(sent_.size()) >= budget) {
        ArmRateTimer(sent_.front() + settings_.send_window);
        return;
      }
      next = std::move(outbox_.front());
      outbox_.pop_front();
    }
    sent_.push_back(Clock::now());
    writing_ = true;
    std::uint64_t gen = gen_;
    conn_->Write(std::move(next), [self = shared_from_this(), gen](error_code ec) {
      if (gen != self->gen_) return;
      self->writing_ = false;
      if (ec) return self->Lost(gen, self->conn_->ErrorText(ec));
      self->Flush();
    });
  }

  void ArmRateTimer(Clock::time_point when) {
    if (rate_armed_) return;
    rate_armed_ = true;
    std::uint64_t gen = gen_;
    rate_timer_.expires_at(when);
    rate_timer_.async_wait([self = shared_from_this(), gen](error_code) {
      self->rate_armed_ = false;
      if (gen == self->gen_) self->Flush();
    });
  }

  // ---- connection ends ----

  // Forgets the current connection: callbacks still pending for it are
  // ignored from now on (they carry an older generation).
  void Teardown() {
    ++gen_;
    conn_.reset();
    phase_ = Phase::Idle;
    heartbeat_timer_.cancel();
    ack_timer_.cancel();
    hello_timer_.cancel();
    rate_timer_.cancel();
    control_.clear();
    sent_.clear();
    writing_ = false;
    awaiting_ack_ = false;
    read_parked_ = false;
    std::lock_guard lock(mu_);
    live_ = false;
  }

  void ForgetSession() {
    session_id_.clear();
    resume_url_.clear();
    seq_.reset();
    std::lock_guard lock(mu_);
    snapshot_.session_id.clear();
    snapshot_.resume_gateway_url.clear();
    snapshot_.seq.reset();
  }

  // Closes the current connection on purpose and connects again after the
  // delay, resuming when keep_session holds.
  void Drop(std::uint16_t code, bool keep_session, std::chrono::milliseconds delay, std::string_view reason) {
    Reconnecting(reason);
    auto old = conn_;
    Teardown();
    if (!keep_session) ForgetSession();
    CloseTransport(old, code, [self = shared_from_this(), delay](const Status&) { self->ScheduleReconnect(delay); });
  }

  // The connection ended without the shard asking for it.
  void Lost(std::uint64_t gen, const std::string& what) {
    if (gen != gen_) return;
    auto old = conn_;
    Phase was = phase_;
    detail::PeerClose closed = old ? old->ClosedBy() : detail::PeerClose{};
    Teardown();
    if (old) old->Abort();
    if (stopped_) return;
    if (was == Phase::Connecting || was == Phase::AwaitingHello) {
      if (using_resume_url_) resume_url_failed_ = true;
    }

    std::string cause = what;
    if (closed.code != 0) {
      std::optional<CloseCodeInfo> info = LookupCloseCode(closed.code);
      std::string name = info ? std::string(info->description) : std::string("no documented meaning");
      cause = "closed with code " + std::to_string(closed.code) + " (" + name + ")";
      if (info && !info->reconnect) {
        std::string line = "Discord gateway closed the connection with code " + std::to_string(closed.code) + " (" +
                           name + ")" + (closed.reason.empty() ? "" : ": " + Escape(closed.reason)) + "; shard " +
                           std::to_string(settings_.shard_id) + " stopped";
        LogLine(line, false);
        Stop(Error(ErrorSource::Gateway,
                   "the Discord gateway closed the connection with code " + std::to_string(closed.code) + " (" + name +
                       ")",
                   0, std::to_string(closed.code)),
             true);
        return;
      }
      if (info && !info->resume) ForgetSession();
    }
    if (open_promise_ && !hello_seen_) {
      Stop(Error(ErrorSource::Gateway, "cannot connect to the Discord gateway: " + cause), false);
      return;
    }
    if (was == Phase::Live && closed.code == 0)
      failures_ = 0;
    else
      ++failures_;
    std::chrono::milliseconds delay = Backoff(failures_);
    LogLine("connection lost (" + cause + "); reconnecting in " + std::to_string(delay.count()) + " ms");
    Reconnecting(closed.code != 0 ? "closed_" + std::to_string(closed.code) : std::string("connection_lost"));
    ScheduleReconnect(delay);
  }

  void CloseTransport(const std::shared_ptr<detail::Transport>& transport, std::uint16_t code,
                      std::function<void(const Status&)> then) {
    if (!transport) {
      if (then) then(Fail(ErrorSource::Gateway, "no open gateway connection"));
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(strand_, settings_.close_timeout);
    auto finished = std::make_shared<bool>(false);
    auto finish = [transport, timer, finished, then = std::move(then)](const Status& result) {
      if (*finished) return;
      *finished = true;
      timer->cancel();
      transport->Abort();
      if (then) then(result);
    };
    transport->Close(code, [transport, finish](error_code ec) {
      if (ec)
        finish(Fail(ErrorSource::Gateway, "closing the gateway connection: " + transport->ErrorText(ec)));
      else
        finish(Ok());
    });
    timer->async_wait([finish](error_code ec) {
      if (!ec) finish(Fail(ErrorSource::Gateway, "the Discord gateway did not answer the close in time"));
    });
  }

  void ScheduleReconnect(std::chrono::milliseconds delay) {
    if (stopped_) return;
    reconnect_timer_.expires_after(delay);
    reconnect_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->stopped_) return;
      self->Connect();
    });
  }

  void Stop(const Error& error, bool fatal) {
    if (stopped_) return;
    auto old = conn_;
    stopped_ = true;
    Teardown();
    if (old) old->Abort();
    reconnect_timer_.cancel();
    {
      std::lock_guard lock(mu_);
      outbox_.clear();
    }
    ResolveOpen(std::unexpected(error));
    if (fatal && callbacks_.on_fatal && !detached_) callbacks_.on_fatal(error);
  }

  void UserClose(std::uint16_t code, const std::shared_ptr<std::promise<Status>>& promise) {
    bool connected = conn_ && phase_ != Phase::Idle && phase_ != Phase::Connecting && !stopped_;
    auto old = conn_;
    stopped_ = true;
    Teardown();
    reconnect_timer_.cancel();
    {
      std::lock_guard lock(mu_);
      outbox_.clear();
    }
    ResolveOpen(Fail(ErrorSource::Gateway, "the gateway connection was closed"));
    if (!connected) {
      if (old) old->Abort();
      promise->set_value(Fail(ErrorSource::Gateway, "no open gateway connection"));
      return;
    }
    CloseTransport(old, code, [promise](const Status& result) { promise->set_value(result); });
  }

  void ResolveOpen(Status result) {
    if (!open_promise_) return;
    open_promise_->set_value(std::move(result));
    open_promise_.reset();
  }

  // ---- helpers ----

  double Fraction() {
    double f = settings_.random_fraction ? settings_.random_fraction()
                                         : std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    return std::clamp(f, 0.0, 1.0);
  }

  std::chrono::milliseconds Backoff(int failures) {
    if (failures <= 0) return 0ms;
    int exponent = std::min(failures - 1, 20);
    auto delay = std::min(settings_.backoff_max, settings_.backoff_base * (std::int64_t{1} << exponent));
    return delay + std::chrono::duration_cast<std::chrono::milliseconds>(delay * (0.25 * Fraction()));
  }

  void LogLine(const std::string& text, bool prefixed = true) {
    std::string line = prefixed ? "Discord gateway shard " + std::to_string(settings_.shard_id) + ": " + text : text;
    if (settings_.log)
      settings_.log(line);
    else
      Log(line);
  }

  asio::strand<asio::io_context::executor_type> strand_;
  const ShardSettings settings_;
  const ShardCallbacks callbacks_;
  const std::string token_;
  std::mt19937_64 rng_;
  std::unique_ptr<asio::ssl::context, void (*)(asio::ssl::context*)> ssl_{nullptr, nullptr};
  GatewayUrl base_url_;
  Decoder decoder_;
  RecordReader frames_;  // the heads of dispatch frames

  // The current connection.
  std::shared_ptr<detail::Transport> conn_;
  std::uint64_t gen_ = 0;
  Phase phase_ = Phase::Idle;
  bool using_resume_url_ = false;
  bool hello_seen_ = false;
  bool read_paused_ = false;  // PauseReading is in force
  bool read_parked_ = false;  // the current connection has no read outstanding because of it

  // Heartbeats.
  asio::steady_timer heartbeat_timer_;
  asio::steady_timer ack_timer_;
  asio::steady_timer hello_timer_;
  std::chrono::milliseconds interval_{41250};
  bool awaiting_ack_ = false;
  Clock::time_point beat_sent_at_{};

  // Writes.
  std::deque<std::string> control_;  // heartbeats, Identify, Resume: this connection only
  std::deque<Clock::time_point> sent_;
  asio::steady_timer rate_timer_;
  bool rate_armed_ = false;
  bool writing_ = false;

  // The session, kept across connections.
  std::string session_id_;
  std::string resume_url_;
  bool resume_url_failed_ = false;
  std::optional<std::int64_t> seq_;
  // The sequence after which a frame could not be read, until one is.
  std::optional<std::int64_t> unreadable_at_;

  // Reconnecting and stopping.
  asio::steady_timer reconnect_timer_;
  int failures_ = 0;
  bool opened_ = false;
  bool stopped_ = false;
  std::shared_ptr<std::promise<Status>> open_promise_;

  // Shared with other threads.
  std::atomic<bool> detached_{false};
  // Open reads these from its own thread: whether the shard waits for an
  // identify slot, and when it last got one (steady clock ticks).
  std::atomic<bool> identify_waiting_{false};
  // An identify turn asked for and not come yet (strand only).
  bool identify_turn_pending_ = false;
  std::atomic<Clock::rep> identify_passed_at_{0};
  mutable std::mutex mu_;
  bool live_ = false;
  std::deque<std::string> outbox_;  // presence updates and member requests
  ShardSnapshot snapshot_;
};

Shard::Shard(asio::io_context& io, ShardSettings settings, ShardCallbacks callbacks)
    : shard_id_(settings.shard_id), shard_count_(settings.shard_count) {
  impl_ = std::make_shared<Impl>(io, std::move(settings), std::move(callbacks));
}

Shard::~Shard() { impl_->Detach(); }

Status Shard::Open() { return impl_->Open(); }

Status Shard::Close(std::uint16_t code) { return impl_->Close(code); }

Status Shard::UpdatePresence(const Presence& presence) { return impl_->Enqueue(PresencePayload(presence)); }

Status Shard::RequestGuildMembers(const MemberRequest& request) {
  if (request.guild_id.empty()) return Fail(ErrorSource::Gateway, "a member request needs a guild ID");
  return impl_->Enqueue(MemberRequestPayload(request));
}

void Shard::PauseReading() { impl_->SetReadingPaused(true); }

void Shard::ResumeReading() { impl_->SetReadingPaused(false); }

ShardSnapshot Shard::Snapshot() const { return impl_->Snapshot(); }

bool Shard::Replaying() const { return impl_->Replaying(); }

}  // namespace halcy::discord::gateway
