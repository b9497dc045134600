#pragma once
// One gateway connection's state machine: a Shard keeps one shard
// ([shard_id, shard_count]) of the bot connected to Discord's gateway.
//
// It runs on an io_context the caller owns and runs (one I/O thread; nothing
// the shard does blocks it). It connects, answers Hello with Identify (or
// Resume when it still holds a session), heartbeats at the interval Hello
// gave (the first beat after a random fraction of it), watches heartbeat
// ACKs, tracks sequence numbers, and keeps the session alive across dropped
// connections, Reconnect (op 7), Invalid Session (op 9) and close codes by
// resuming or identifying anew. Close codes that can never succeed again
// (4004, 4010 to 4014) stop it with a logger line naming the code.
//
// What Discord sends is read defensively: a payload that is not JSON, or a
// dispatch whose sequence number is out of range, is logged and skipped; a
// frame the WebSocket layer cannot read (invalid UTF-8) drops the connection,
// and when the resume that follows fails at the same sequence again, the
// shard identifies anew rather than receive the same frame for ever. A Hello
// whose heartbeat interval is out of range is refused like a failed
// connection.
//
// Events reach the caller through on_dispatch, on the I/O thread: the
// callback must be cheap (hand heavy work to another thread).
//
// Writes to the socket go through one queue: heartbeats, Identify and Resume
// go first; presence updates and member requests follow, within Discord's
// limit of 120 payloads a minute per connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "discord/gateway/payloads.hpp"
#include "discord/model/padded_text.hpp"
#include "discord/model/record_reader.hpp"
#include "support/error.hpp"

namespace boost::asio {
class io_context;
}

namespace halcy::discord::gateway {

using namespace std::chrono_literals;

// Transport compression asked of the gateway.
enum class GatewayCompression {
  None,
  ZlibStream,  // compress=zlib-stream: one zlib context per connection
};

struct ShardSettings {
  std::string token;  // the bot token (a leading "Bot " is dropped for the gateway)
  std::string url;    // the gateway address from Get Gateway Bot, e.g. wss://gateway.discord.gg
  // Whether a plain ws:// address (gateway or resume) is accepted. Identify
  // and Resume carry the token, so only a bot whose REST is plain http too
  // (the stand-in on loopback) sets it; otherwise ws:// is refused.
  bool allow_plain_text = false;
  std::uint64_t intents = 0;
  int shard_id = 0;
  int shard_count = 1;
  std::string os = "linux";
  std::string browser = "halcy";
  std::string device = "halcy";

  // Open waits this long for READY.
  std::chrono::milliseconds open_timeout = 30s;
  // Bound on resolving, connecting, the TLS and WebSocket handshakes, and the
  // wait for Hello.
  std::chrono::milliseconds connect_timeout = 15s;
  // Bound on a closing handshake before the TCP connection is dropped.
  std::chrono::milliseconds close_timeout = 2s;
  // How long a heartbeat may go unacknowledged before the connection counts
  // as dead; none: until the next heartbeat is due.
  std::optional<std::chrono::milliseconds> ack_timeout;
  // Reconnect backoff: the n-th failed attempt in a row waits
  // min(backoff_max, backoff_base * 2^(n-1)) plus up to a quarter more.
  std::chrono::milliseconds backoff_base = 1s;
  std::chrono::milliseconds backoff_max = 60s;
  // The wait before identifying anew after Invalid Session (op 9, false).
  std::chrono::milliseconds invalid_session_wait_min = 1s;
  std::chrono::milliseconds invalid_session_wait_max = 5s;
  // Outgoing payload limit per connection; send_reserve of them are kept
  // for heartbeats, Identify and Resume.
  int send_limit = 120;
  std::chrono::milliseconds send_window = 60s;
  int send_reserve = 5;
  // Largest message accepted from the gateway (a big guild's GUILD_CREATE
  // runs to tens of megabytes).
  std::size_t max_message_bytes = std::size_t{512} << 20;
  // zlib-stream shrinks what the gateway sends about tenfold on the wire,
  // for the CPU of inflating it.
  GatewayCompression compression = GatewayCompression::None;

  // A random fraction in [0, 1); none: a generator of the shard's own. Used
  // for the first heartbeat's jitter and the random waits.
  std::function<double()> random_fraction;
  // Where the shard's logger lines go; none: halcy::Log.
  std::function<void(std::string_view)> log;
  // Paces identifies (Discord's session start limit): called on the I/O
  // thread before each Identify; the shard sends it once `go` is called (from
  // any thread). None: identify at once. Resumes are not paced. Open's
  // timeout counts from the moment `go` came. At most one call waits for its
  // `go` at a time: a connection lost meanwhile leaves it to the next one,
  // and a `go` that comes between connections sends nothing (the next
  // connection asks again).
  std::function<void(std::function<void()> go)> before_identify;
};

// What READY told about the session.
struct ReadyInfo {
  std::string session_id;
  std::string resume_gateway_url;
  boost::json::object user;  // the bot's user object
};

struct ShardCallbacks {
  // Every dispatch (op 0), READY and RESUMED included, in sequence order.
  // The data of a large message lives in an arena of its own (see
  // discord/gateway/decode.hpp): what is kept of it for long is best copied
  // into storage of its own.
  std::function<void(std::string_view type, boost::json::value data)> on_dispatch;
  // Optional: a dispatch read straight from its text, before any tree is
  // made of it. Called for the dispatches of a plain frame (op 0, a sequence
  // number in range, not READY or RESUMED; see RecordReader::ReadDispatchHead)
  // with the event's name and its data's text, in sequence order with the
  // others. A dispatch it returns false for (one it does not read this way,
  // or whose data its reader does not vouch for) comes to on_dispatch as a
  // tree instead, as every dispatch does without it.
  std::function<bool(std::string_view type, PaddedView data)> on_dispatch_text;
  // When set, a GUILD_CREATE of a large message (see decode.hpp) comes here
  // instead of on_dispatch, in its sequence, as the text of its "d" inside
  // the message (valid during the call; padded for simdjson; disposable:
  // its pages may be given back as they are read), so that a big guild is
  // read into the cache without a tree of its tens of megabytes. The message
  // was checked to be JSON as the tree reader reads it.
  std::function<void(PaddedView data)> on_guild_create;
  // After READY's on_dispatch: a new session began.
  std::function<void(const ReadyInfo&)> on_ready;
  // After RESUMED's on_dispatch: the session resumed, missed events replayed.
  std::function<void()> on_resumed;
  // The shard stopped for good on a close code that cannot succeed again.
  std::function<void(const Error&)> on_fatal;
  // A heartbeat was acknowledged, this long after it was sent.
  std::function<void(std::chrono::nanoseconds)> on_heartbeat_ack;
  // The connection is dropped and made again, for this reason (a short word:
  // "reconnect_requested", "invalid_session", "heartbeat_timeout",
  // "bad_hello", "connection_lost", "closed_<code>").
  std::function<void(std::string_view reason)> on_reconnect;
};

// A copy of the shard's state, safe to take from any thread.
struct ShardSnapshot {
  bool live = false;  // identified or resumed on an open connection
  std::string session_id;
  std::string resume_gateway_url;
  std::optional<std::int64_t> seq;
  boost::json::object user;
  std::optional<std::chrono::milliseconds> heartbeat_interval;
  std::optional<std::chrono::nanoseconds> latency;  // last heartbeat to its ACK
};

class Shard {
 public:
  // Callbacks are fixed before Open and never changed after.
  Shard(boost::asio::io_context& io, ShardSettings settings, ShardCallbacks callbacks);
  // The shard stops at once (no close frame); no callback runs afterwards.
  ~Shard();

  Shard(const Shard&) = delete;
  Shard& operator=(const Shard&) = delete;

  // Connects and waits until READY arrived, or the first connection failed,
  // or a fatal close code came, or open_timeout passed. Call it from a thread
  // other than the I/O thread, with the io_context running. After a failure
  // the shard is stopped.
  [[nodiscard]] Status Open();

  // Sends a close frame with the code and stops the shard: no reconnect
  // follows. Code 1000 ends the session on Discord's side. Waits (from a
  // thread other than the I/O thread) for the closing handshake, at most
  // close_timeout. An error when no connection was open.
  [[nodiscard]] Status Close(std::uint16_t code = 1000);

  // Queues an Update Presence (op 3). Callable from any thread; an error
  // when the shard has no live session at that moment. A payload accepted
  // but not yet written when the connection drops is sent on the next one.
  [[nodiscard]] Status UpdatePresence(const Presence& presence);

  // Queues a Request Guild Members (op 8); the replies come as
  // GUILD_MEMBERS_CHUNK dispatches. Same rules as UpdatePresence.
  [[nodiscard]] Status RequestGuildMembers(const MemberRequest& request);

  // Stops reading from the connection after the message being handled, so
  // that further events wait in the socket (and at Discord) instead of in
  // the caller's memory; ResumeReading goes on where it stopped. Heartbeats
  // go on meanwhile, and a missing ACK (which may be among the unread data)
  // does not count as a dead connection while reading is paused. The pause
  // holds across reconnects (each new connection reads its Hello first).
  // Callable from any thread; from on_dispatch, the pause takes effect
  // before the next message is read.
  void PauseReading();
  void ResumeReading();

  ShardSnapshot Snapshot() const;

  // Whether the dispatch being delivered is one the session missed: the
  // shard has resumed and Discord replays them before RESUMED. I/O thread
  // only (from on_dispatch).
  bool Replaying() const;

  int ShardId() const noexcept { return shard_id_; }
  int ShardCount() const noexcept { return shard_count_; }

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
  int shard_id_;
  int shard_count_;
};

}  // namespace halcy::discord::gateway
