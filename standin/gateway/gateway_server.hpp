#pragma once
// The stand-in's v10 gateway: a WebSocket server on an ephemeral loopback
// port that speaks to a bot as Discord's gateway does.
//
// A connection gets Hello; Identify is checked (token through a hook: 4004
// when refused; intents: 4013 for unknown bits, 4014 for bits the
// application may not use); READY follows (session_id, resume_gateway_url
// pointing back here, the bot user, the guilds as unavailable), then one
// GUILD_CREATE per guild. Heartbeats are answered with ACKs; Resume replays
// the dispatches missed since the given seq and ends with RESUMED (op 9
// false for an unknown session); Presence Update is recorded; Request Guild
// Members is answered with GUILD_MEMBERS_CHUNK dispatches. Dispatches are
// filtered by the session's intents as Discord does, and message content is
// blanked for a session without MESSAGE_CONTENT. A sharded session gets only
// its own guilds ((guild_id >> 22) % shard_count) and, on shard 0, the events
// of no guild (direct messages); an invalid shard closes with 4010. A
// connection that asks for compress=zlib-stream gets zlib-stream transport
// compression.
//
// It knows nothing of the world it stands for: the hooks give it the bot
// user, the guilds, the token check and the members, and the world calls
// Dispatch for every event. Tests inject faults and read back everything the
// client sent, in order.
//
// Runs on an io_context the caller owns and runs; every public function is
// safe from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace boost::asio {
class io_context;
}

namespace halcy::standin {

using namespace std::chrono_literals;

struct GatewayHooks {
  std::function<boost::json::object()> bot_user;                                  // the READY user
  std::function<std::vector<boost::json::object>()> guild_creates;                // one GUILD_CREATE body per guild
  std::function<bool(std::string_view token)> token_valid;                        // the identify/resume token check
  std::function<std::vector<boost::json::object>(std::string guild_id)> members;  // member objects, for op 8
};

// Every intent bit Discord knows (bits 0-16, 20, 21, 24, 25).
inline constexpr std::uint64_t kKnownIntents = 0x1FFFF | (1u << 20) | (1u << 21) | (1u << 24) | (1u << 25);
inline constexpr std::uint64_t kPrivilegedIntents = (1u << 1) | (1u << 8) | (1u << 15);

struct GatewayOptions {
  std::chrono::milliseconds heartbeat_interval = 41250ms;
  // The intents the application may use: asking for a bit outside it (and
  // inside kKnownIntents) closes with 4014.
  std::uint64_t allowed_intents = kKnownIntents;
  // Dispatches kept per session for Resume; a resume from further back gets
  // op 9 false.
  std::size_t replay_limit = 10000;
  // Discord's payload limit per connection (close 4008 when exceeded); 0
  // turns the check off.
  int send_limit = 120;
  std::chrono::milliseconds send_window = 60s;
  std::size_t members_per_chunk = 1000;
  // Sharding: with more than one, an Identify without a shard (or with fewer
  // shards) closes with 4011, as Discord does for a bot in too many guilds.
  int required_shards = 1;
  // A connection that asked for compress=zlib-stream gets its messages
  // compressed in binary frames; when this is not 0, a message goes out in
  // WebSocket messages of at most this many bytes, as Discord may split them.
  std::size_t compressed_frame_bytes = 0;
};

// One thing the server saw from a client, in arrival order.
struct ClientEvent {
  enum class Kind {
    Connected,  // a WebSocket connection was opened
    Payload,    // a payload arrived (op, data, raw)
    Closed,     // the client sent a close frame (close_code, close_reason)
    Ended,      // the connection ended otherwise: dropped, or closed by the server
    Refused,    // a connection was dropped at once (RefuseConnections)
  };
  Kind kind = Kind::Payload;
  std::uint64_t connection = 0;  // 1, 2, ... in order of acceptance
  std::chrono::steady_clock::time_point at;
  int op = -1;
  boost::json::value data;  // the payload's "d"
  std::string raw;          // the payload's exact text
  int close_code = 0;
  std::string close_reason;
};

using ClientEvents = std::vector<ClientEvent>;

class GatewayServer {
 public:
  GatewayServer(boost::asio::io_context& io, GatewayHooks hooks, GatewayOptions options = {});
  ~GatewayServer();  // stops listening and drops every connection

  GatewayServer(const GatewayServer&) = delete;
  GatewayServer& operator=(const GatewayServer&) = delete;

  std::uint16_t Port() const;
  std::string Url() const;  // "ws://127.0.0.1:<port>"

  // Sends an event to every identified session (with the session's next
  // seq) and keeps it for replay; sessions whose connection is down get it
  // on Resume.
  void Dispatch(std::string type, boost::json::object data);

  // ---- faults ----
  void DropConnections();                   // abrupt TCP close of every connection; sessions stay resumable
  void WithholdAcks(bool withhold);         // stop (or resume) answering heartbeats
  void RequestHeartbeat();                  // send op 1 to every connection
  void SendReconnect();                     // send op 7 to every connection
  void SendInvalidSession(bool resumable);  // op 9; when not resumable the sessions are discarded
  void CloseConnections(int code,
                        std::string reason = {});  // close frame with the code; 4000-4014 as Discord means them
  void RefuseConnections(bool refuse);             // drop new connections at once, before Hello
  void ExpireSessions();                           // forget every session: a later Resume gets op 9 false
  void SetHeartbeatInterval(std::chrono::milliseconds interval);  // for connections opened from now on
  // The exact text of Hello for connections opened from now on (empty: the
  // usual one), e.g. with a heartbeat interval no number type holds.
  void SetHelloText(std::string text);
  // Sends the text as it is, as one text frame, to every connection: a
  // payload Discord would never send (invalid UTF-8, a sequence number out
  // of range). It is not kept for replay.
  void SendRaw(std::string text);

  // ---- what the clients sent ----
  ClientEvents Events() const;
  ClientEvents Payloads(int op) const;  // the Payload events with that opcode
  std::size_t CountPayloads(int op) const;
  // Waits until the predicate holds over the events so far; false on timeout.
  bool WaitFor(const std::function<bool(const ClientEvents&)>& predicate, std::chrono::milliseconds timeout) const;
  bool WaitForPayloads(int op, std::size_t count, std::chrono::milliseconds timeout) const;
  // The presence updates (op 3 "d" objects), in order.
  std::vector<boost::json::object> Presences() const;
  // Sessions that are identified and attached to an open connection.
  std::size_t LiveSessions() const;
  bool WaitForLiveSessions(std::size_t count, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace halcy::standin
