/*
 * Runs a WebSocket server that speaks Discord's gateway protocol to a bot while a test steers and
 * watches it. A socket passes from Accept through OnAccepted, Upgrade and OnOpen into the Read
 * loop; OnMessage logs parsed payloads and hands logins and resumes to methods that attach a
 * Session. Frames go through EnqueueLocked into a queue per connection, which WriteNext drains one
 * write at a time. An open socket is used on its connection's strand; queues, sessions and the log
 * are shared under mu_, and methods ending in Locked need it held.
 */
#include "standin/gateway/gateway_server.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <zlib.h>

#include "standin/gateway/member_request.hpp"

namespace halcy::standin {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// In bytes of the received text. Exactly 4096 still passes; one more makes OnMessage close with
// 4002.
constexpr std::size_t kMaxClientPayload = 4096;
// A session without this bit gets guild messages through Redacted.
constexpr std::uint64_t kMessageContentIntent = 1u << 15;

// What leaves a connection: a text frame, or a close frame.
struct Outgoing {
  Outgoing() = default;
  explicit Outgoing(std::string frame) : text(std::move(frame)) {}
  // A close frame travels in the same queue as text, so frames queued before it still go out
  // first.
  static Outgoing CloseFrame(int code, std::string reason) {
    Outgoing out;
    out.close_code = code;
    out.reason = std::move(reason);
    return out;
  }
  std::string text;
  int close_code = -1;  // >= 0: a close frame with this code
  std::string reason;
  bool compressed = false;  // text is already a piece of the connection's zlib stream
};

// zlib-stream transport compression, the sending side: one deflate stream
// per connection, flushed (Z_SYNC_FLUSH) at the end of every message, so
// that each compressed message ends with 00 00 ff ff.
class ZlibStreamWriter {
 public:
  ZlibStreamWriter() { deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
  ~ZlibStreamWriter() { deflateEnd(&z_); }
  ZlibStreamWriter(const ZlibStreamWriter&) = delete;
  ZlibStreamWriter& operator=(const ZlibStreamWriter&) = delete;

  // The deflate state carries over from one call to the next, so the results must reach the client
  // complete and in the order of the calls.
  std::string Compress(std::string_view text) {
    std::string out;
    // zlib declares its input pointer without const, but deflate only reads from it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    // A full buffer means there may be more output, so the loop runs until a call leaves room.
    // Each round adds a quarter of the text's size, but at least 1024 bytes: 8000 bytes of text
    // get 2000 at a time.
    do {
      const std::size_t used = out.size();
      const std::size_t room = std::max<std::size_t>(text.size() / 4, 1024);
      out.resize(used + room);
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z_.avail_out = static_cast<uInt>(room);
      deflate(&z_, Z_SYNC_FLUSH);
      // Cuts off the room that was not used, so that the next round appends right behind the real
      // bytes.
      out.resize(used + room - z_.avail_out);
    } while (z_.avail_out == 0);
    return out;
  }

 private:
  z_stream z_{};
};

ClientEvent MakeEvent(ClientEvent::Kind kind, std::uint64_t connection) {
  ClientEvent event;
  event.kind = kind;
  event.connection = connection;
  event.at = Clock::now();
  return event;
}

// The guild an event belongs to: its guild_id, or the guild's own ID for the
// guild events; empty for none (direct messages).
std::string EventGuild(std::string_view type, const json::object& data) {
  // With guild_id for all types, a guild's own events would count as belonging to no guild and go
  // to shard 0.
  const char* key = (type == "GUILD_CREATE" || type == "GUILD_UPDATE" || type == "GUILD_DELETE") ? "id" : "guild_id";
  const json::value* v = data.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Whether a session on the shard gets the guild's events: Discord's
// (guild_id >> 22) % shard_count, and shard 0 for events of no guild.
bool ShardGets(std::int64_t shard_id, std::int64_t shard_count, const std::string& guild_id) {
  if (shard_count <= 1) return true;
  if (guild_id.empty()) return shard_id == 0;
  std::uint64_t id = 0;
  // from_chars stops at the first character that is no digit, so the end is compared too. The ID
  // 4194304 is 1 << 22, so with two shards it gives 1 % 2 and belongs to shard 1; 4194303 gives 0
  // and belongs to shard 0.
  auto [end, ec] = std::from_chars(guild_id.data(), guild_id.data() + guild_id.size(), id);
  if (ec != std::errc() || end != guild_id.data() + guild_id.size()) return shard_id == 0;
  return static_cast<std::int64_t>((id >> 22) % static_cast<std::uint64_t>(shard_count)) == shard_id;
}

// Discord's intent for an event type; -1 when the event is always sent. For
// message, reaction and typing events the guild and direct-message bits
// differ.
int IntentBit(std::string_view type, bool in_guild) {
  // The value is a bit position in the session's intents, not a mask. These types need the same
  // bit whether or not the data has a guild_id.
  static const std::map<std::string_view, int, std::less<>> kGuildEvents = {
      {"GUILD_CREATE", 0},
      {"GUILD_UPDATE", 0},
      {"GUILD_DELETE", 0},
      {"GUILD_ROLE_CREATE", 0},
      {"GUILD_ROLE_UPDATE", 0},
      {"GUILD_ROLE_DELETE", 0},
      {"CHANNEL_CREATE", 0},
      {"CHANNEL_UPDATE", 0},
      {"CHANNEL_DELETE", 0},
      {"THREAD_CREATE", 0},
      {"THREAD_UPDATE", 0},
      {"THREAD_DELETE", 0},
      {"THREAD_LIST_SYNC", 0},
      {"THREAD_MEMBER_UPDATE", 0},
      {"GUILD_MEMBER_ADD", 1},
      {"GUILD_MEMBER_UPDATE", 1},
      {"GUILD_MEMBER_REMOVE", 1},
      {"GUILD_BAN_ADD", 2},
      {"GUILD_BAN_REMOVE", 2},
      {"GUILD_AUDIT_LOG_ENTRY_CREATE", 2},
      {"GUILD_EMOJIS_UPDATE", 3},
      {"GUILD_STICKERS_UPDATE", 3},
      {"GUILD_INTEGRATIONS_UPDATE", 4},
      {"WEBHOOKS_UPDATE", 5},
      {"INVITE_CREATE", 6},
      {"INVITE_DELETE", 6},
      {"VOICE_STATE_UPDATE", 7},
      {"PRESENCE_UPDATE", 8},
  };
  // The first bit is for guilds, the second for direct messages: MESSAGE_CREATE with a guild_id
  // needs bit 9 (mask 512), without one bit 12 (mask 4096).
  static const std::map<std::string_view, std::pair<int, int>, std::less<>> kSplitEvents = {
      {"MESSAGE_CREATE", {9, 12}},
      {"MESSAGE_UPDATE", {9, 12}},
      {"MESSAGE_DELETE", {9, 12}},
      {"MESSAGE_DELETE_BULK", {9, 12}},
      {"MESSAGE_REACTION_ADD", {10, 13}},
      {"MESSAGE_REACTION_REMOVE", {10, 13}},
      {"MESSAGE_REACTION_REMOVE_ALL", {10, 13}},
      {"MESSAGE_REACTION_REMOVE_EMOJI", {10, 13}},
      {"TYPING_START", {11, 14}},
      {"CHANNEL_PINS_UPDATE", {0, 12}},
  };
  if (auto it = kGuildEvents.find(type); it != kGuildEvents.end()) return it->second;
  if (auto it = kSplitEvents.find(type); it != kSplitEvents.end())
    return in_guild ? it->second.first : it->second.second;
  return -1;
}

std::string StringOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Numbers with a fraction or an exponent count as missing. An unsigned value beyond the signed
// range turns negative in the cast, and OnIdentify refuses negative intents.
std::optional<std::int64_t> IntegerOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->as_uint64());
  return std::nullopt;
}

// Frames that are no dispatch carry a null sequence number and type; they do not advance the
// session's count and are not replayed.
std::string Frame(int op, json::value d) {
  json::object payload;
  payload["op"] = op;
  payload["d"] = std::move(d);
  payload["s"] = nullptr;
  payload["t"] = nullptr;
  return json::serialize(payload);
}

std::string DispatchFrame(std::string_view type, std::int64_t seq, const json::object& data) {
  json::object payload;
  payload["op"] = 0;
  payload["d"] = data;
  payload["s"] = seq;
  payload["t"] = type;
  return json::serialize(payload);
}

// Without MESSAGE_CONTENT a bot sees no content of guild messages except
// its own and those that mention it.
json::object Redacted(const json::object& message, std::string_view bot_id) {
  // Direct messages have no guild_id and keep their content.
  if (!message.contains("guild_id")) return message;
  if (const json::value* author = message.if_contains("author"); author && author->is_object()) {
    if (StringOf(author->as_object(), "id") == bot_id) return message;
  }
  if (const json::value* mentions = message.if_contains("mentions"); mentions && mentions->is_array()) {
    for (const json::value& m : mentions->as_array())
      if (m.is_object() && StringOf(m.as_object(), "id") == bot_id) return message;
  }
  // Works on a copy, because Dispatch hands the same message to other sessions that may see all of
  // it. Only fields that are present get emptied, so a partial update does not gain any.
  json::object copy = message;
  if (copy.contains("content")) copy["content"] = "";
  for (std::string_view key : {"embeds", "attachments", "components"})
    if (copy.contains(key)) copy[key] = json::array();
  return copy;
}

std::string RandomHex(std::mt19937_64& rng) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back(kDigits[rng() % 16]);
  return out;
}

}  // namespace

// Lives in a shared_ptr, and the asynchronous handlers hold one as well, so it can outlast the
// GatewayServer until the last of them has run.
class GatewayServer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  struct Session;

  // One client socket from its acceptance to its end. It enters conns_ only in OnOpen, so a client
  // that never completes the handshake is not reached by the operations on all connections.
  struct Conn {
    Conn(std::uint64_t id_, tcp::socket socket) : id(id_), ws(std::move(socket)) {}
    std::uint64_t id;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // Guarded by Impl::mu_.
    std::deque<Outgoing> queue;
    // True from the first queued frame until WriteNext finds the queue empty or the connection
    // fails or closes. It keeps a second chain of writes from starting beside the first.
    bool writing = false;
    bool finished = false;        // no more frames go out
    bool server_closing = false;  // the server sent (or queued) a close frame
    std::shared_ptr<Session> session;
    // Arrival times of the client's messages inside the send window, oldest first; kept only when
    // a send limit is set.
    std::deque<Clock::time_point> received;
    std::unique_ptr<ZlibStreamWriter> deflate;  // asked for compress=zlib-stream
  };

  // What a login creates and a resume picks up again. It outlives its connection: conn is null
  // while the client is away, and events go on being numbered and kept for it.
  struct Session {
    std::string id;
    std::string token;
    std::uint64_t intents = 0;
    std::string bot_id;
    std::int64_t shard_id = 0;
    std::int64_t shard_count = 1;
    // The number of the last dispatch made for this session; the first one, READY, gets 1.
    std::int64_t seq = 0;
    // The latest dispatch frames with their numbers, oldest first, stored as serialized text so
    // that a resume sends them exactly as before.
    std::deque<std::pair<std::int64_t, std::string>> replay;
    std::shared_ptr<Conn> conn;
  };

  Impl(asio::io_context& io, GatewayHooks hooks, GatewayOptions options)
      : io_(io),
        acceptor_(asio::make_strand(io)),
        hooks_(std::move(hooks)),
        options_(options),
        rng_(std::random_device{}()) {
    // Port 0 lets the system pick a free port, so several servers can run side by side; the real
    // number is known only after bind.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    heartbeat_interval_ = options_.heartbeat_interval;
  }

  // A connection and its session point at each other until the connection
  // ends. Connections still open when the server goes (the io_context
  // stopped before their reads ended) are cut loose here, or the pair would
  // keep itself alive.
  ~Impl() {
    for (auto& [id, conn] : conns_) {
      if (conn->session) conn->session->conn.reset();
      conn->session.reset();
    }
    for (auto& [id, session] : sessions_) session->conn.reset();
  }

  void Start() { Accept(); }

  std::uint16_t Port() const { return port_; }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  // ---- public operations (any thread) ----

  void Dispatch(std::string type, json::object data) {
    std::lock_guard lock(mu_);
    bool in_guild = data.contains("guild_id");
    int bit = IntentBit(type, in_guild);
    const std::string guild_id = EventGuild(type, data);
    // Sessions without a connection take part too: the event gets its number and goes into their
    // replay, so that a later resume delivers it.
    for (auto& [id, session] : sessions_) {
      // A bit of -1 skips the intent test, and the check comes first because shifting by a
      // negative number is undefined.
      if (bit >= 0 && !(session->intents & (std::uint64_t{1} << bit))) continue;
      if (!ShardGets(session->shard_id, session->shard_count, guild_id)) continue;
      if ((type == "MESSAGE_CREATE" || type == "MESSAGE_UPDATE") && !(session->intents & kMessageContentIntent)) {
        SendDispatchLocked(*session, type, Redacted(data, session->bot_id));
      } else {
        SendDispatchLocked(*session, type, data);
      }
    }
  }

  // Cuts the sockets without a close frame, as a lost network would. The sessions stay, so clients
  // can resume them.
  void DropConnections() {
    std::lock_guard lock(mu_);
    for (auto& [id, conn] : conns_) {
      // Set before the socket is touched, so that a WriteNext already waiting on the strand sends
      // nothing more.
      conn->finished = true;
      conn->queue.clear();
      // The caller may be on any thread, so the socket is shut down on the strand that also runs
      // its reads and writes.
      asio::post(conn->ws.get_executor(), [conn] {
        error_code ignored;
        beast::get_lowest_layer(conn->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(conn->ws).close();
      });
    }
  }

  void WithholdAcks(bool withhold) {
    std::lock_guard lock(mu_);
    withhold_acks_ = withhold;
  }

  void SetHelloText(std::string text) {
    std::lock_guard lock(mu_);
    hello_text_ = std::move(text);
  }

  // Reaches connections that have not logged in as well. The text gets no sequence number and is
  // not kept for replay.
  void ToEveryConnection(const std::string& text) {
    std::lock_guard lock(mu_);
    for (auto& [id, conn] : conns_) EnqueueLocked(conn, Outgoing(text));
  }

  void SendInvalidSession(bool resumable) {
    std::lock_guard lock(mu_);
    for (auto& [id, conn] : conns_) {
      EnqueueLocked(conn, Outgoing(Frame(9, resumable)));
      // When the session cannot be resumed, it is forgotten but the connection stays open, so the
      // client can identify again on it. The links are cut on both sides, and the connection's own
      // pointer keeps the session alive through the erase and the first reset.
      if (!resumable && conn->session) {
        sessions_.erase(conn->session->id);
        conn->session->conn.reset();
        conn->session.reset();
      }
    }
  }

  void CloseConnections(int code, std::string reason) {
    std::lock_guard lock(mu_);
    for (auto& [id, conn] : conns_) CloseLocked(conn, code, reason);
  }

  // Forgets the sessions but leaves connections open. A later resume finds nothing and is answered
  // with a non-resumable Invalid Session; a presence update on such a connection closes it with
  // 4003.
  void ExpireSessions() {
    std::lock_guard lock(mu_);
    for (auto& [id, session] : sessions_) {
      if (session->conn) session->conn->session.reset();
      session->conn.reset();
    }
    sessions_.clear();
    changed_.notify_all();
  }

  void RefuseConnections(bool refuse) {
    std::lock_guard lock(mu_);
    refuse_ = refuse;
  }

  // Affects the Hello of connections opened from now on; clients already greeted keep the interval
  // they were told.
  void SetHeartbeatInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(mu_);
    heartbeat_interval_ = interval;
  }

  ClientEvents Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The predicate runs with mu_ held, so it must not call back into the server. It is tested at
  // once and again after each notification; false means that it still did not hold when the time
  // was up.
  bool WaitFor(const std::function<bool(const ClientEvents&)>& predicate, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
  }

  std::size_t LiveSessions() const {
    std::lock_guard lock(mu_);
    return LiveSessionsLocked();
  }

  // Waits for exactly this number, so more live sessions than asked for do not satisfy it.
  bool WaitForLiveSessions(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return LiveSessionsLocked() == count; });
  }

  void Shutdown() {
    std::lock_guard lock(mu_);
    // A socket or handshake that completes after this is dropped in OnAccepted or OnOpen.
    stopped_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    for (auto& [id, conn] : conns_) {
      conn->finished = true;
      conn->queue.clear();
      // Closing the streams makes pending reads fail, and OnEnded then takes the connections out
      // of conns_.
      asio::post(conn->ws.get_executor(), [conn] { beast::get_lowest_layer(conn->ws).close(); });
    }
  }

  asio::io_context& io() { return io_; }
  auto acceptor_executor() { return acceptor_.get_executor(); }

 private:
  // ---- connections ----

  void Accept() {
    // Each socket gets a strand of its own: handlers of one connection never overlap, while
    // different connections can run in parallel.
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (ec) {
        // Shutdown closed the acceptor, so the loop ends here; after other errors it goes on
        // accepting.
        if (ec == asio::error::operation_aborted) return;
        return self->Accept();
      }
      // Events go out as soon as they are written, as Discord's do; without
      // this a second event waits for the client's delayed ACK.
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      self->OnAccepted(std::move(socket));
      self->Accept();
    });
  }

  void OnAccepted(tcp::socket socket) {
    std::shared_ptr<Conn> conn;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      // Numbered before the refusal, so that the logged Refused event has an ID of its own too.
      std::uint64_t id = ++next_conn_id_;
      if (refuse_) {
        RecordLocked(MakeEvent(ClientEvent::Kind::Refused, id));
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return;
      }
      conn = std::make_shared<Conn>(id, std::move(socket));
    }
    // A client that connects and sends no request is dropped after ten seconds.
    beast::get_lowest_layer(conn->ws).expires_after(10s);
    http::async_read(beast::get_lowest_layer(conn->ws), conn->buffer, conn->request,
                     [self = shared_from_this(), conn](error_code ec, std::size_t) {
                       if (ec) return;
                       self->Upgrade(conn);
                     });
  }

  void Upgrade(const std::shared_ptr<Conn>& conn) {
    // The WebSocket stream has timeouts of its own from here on; the one set for reading the
    // request would otherwise cut the open connection.
    beast::get_lowest_layer(conn->ws).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = 5s;
    // No idle timeout and no pings: a silent client stays connected until it, the test or a
    // protocol error ends the connection.
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    conn->ws.set_option(limits);
    // Far above kMaxClientPayload, so that a message of, say, 5000 bytes still reaches OnMessage
    // and gets the gateway's own close code.
    conn->ws.read_message_max(1 << 20);
    conn->ws.async_accept(conn->request, [self = shared_from_this(), conn](error_code ec) {
      if (ec) return;
      self->OnOpen(conn);
    });
  }

  void OnOpen(const std::shared_ptr<Conn>& conn) {
    std::string target(conn->request.target());
    std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    std::map<std::string, std::string> params;
    // Splits the query at & and keeps names and values as sent, without decoding. For
    // v=10&encoding=json the first round takes v=10 and moves pos to 5, just behind the &. pos
    // always moves past end, so the loop also finishes on an empty query.
    for (std::size_t pos = 0; pos <= query.size();) {
      std::size_t end = query.find('&', pos);
      if (end == std::string::npos) end = query.size();
      std::string pair = query.substr(pos, end - pos);
      std::size_t eq = pair.find('=');
      if (!pair.empty()) params[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
      pos = end + 1;
    }
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      conns_[conn->id] = conn;
      ClientEvent connected = MakeEvent(ClientEvent::Kind::Connected, conn->id);
      connected.raw = target;
      RecordLocked(std::move(connected));
      // A missing v reads as empty and is refused like a wrong one, while a missing encoding
      // counts as json.
      if (params["v"] != "10") {
        CloseLocked(conn, 4012, "Invalid API version");
      } else if (params.contains("encoding") && params["encoding"] != "json") {
        CloseLocked(conn, 4002, "Decode error");
      } else {
        // Must be set before the Hello is queued, because the Hello is already part of the
        // compressed stream.
        if (params["compress"] == "zlib-stream") conn->deflate = std::make_unique<ZlibStreamWriter>();
        EnqueueLocked(conn, Outgoing(hello_text_.empty()
                                         ? Frame(10, json::object{{"heartbeat_interval", heartbeat_interval_.count()}})
                                         : hello_text_));
      }
    }
    conn->buffer.clear();
    // Reading starts even after a refusal, since OnEnded, reached through a failed read, is what
    // removes the connection from conns_.
    Read(conn);
  }

  void Read(const std::shared_ptr<Conn>& conn) {
    conn->ws.async_read(conn->buffer, [self = shared_from_this(), conn](error_code ec, std::size_t) {
      if (ec) return self->OnEnded(conn, ec);
      auto data = conn->buffer.cdata();
      std::string text(static_cast<const char*>(data.data()), data.size());
      // Without this the next message would be appended to the old one in the buffer.
      conn->buffer.consume(conn->buffer.size());
      self->OnMessage(conn, std::move(text));
      // The next read starts only after the message is handled, so a client's messages are
      // processed one by one and in order.
      self->Read(conn);
    });
  }

  void OnEnded(const std::shared_ptr<Conn>& conn, error_code ec) {
    std::lock_guard lock(mu_);
    // The same error also ends a close that the server began, so server_closing decides whether
    // the client's code is reported.
    bool client_closed = ec == websocket::error::closed && !conn->server_closing;
    ClientEvent event = MakeEvent(client_closed ? ClientEvent::Kind::Closed : ClientEvent::Kind::Ended, conn->id);
    if (client_closed) {
      const websocket::close_reason& reason = conn->ws.reason();
      event.close_code = reason.code;
      event.close_reason = std::string(reason.reason.data(), reason.reason.size());
    }
    conn->finished = true;
    conn->queue.clear();
    conns_.erase(conn->id);
    // The copy keeps the session alive while both links are cut. The comparison spares a session
    // that another connection has taken over by a resume.
    if (auto session = conn->session) {
      conn->session.reset();
      if (session->conn == conn) session->conn.reset();
      // A client closing with 1000 or 1001 ends its session.
      if (client_closed && (event.close_code == 1000 || event.close_code == 1001)) sessions_.erase(session->id);
    }
    RecordLocked(std::move(event));
    error_code ignored;
    beast::get_lowest_layer(conn->ws).socket().close(ignored);
  }

  void OnMessage(const std::shared_ptr<Conn>& conn, std::string text) {
    std::unique_lock lock(mu_);
    if (conn->finished || conn->server_closing) return;
    Clock::time_point now = Clock::now();
    if (text.size() > kMaxClientPayload) return CloseLocked(conn, 4002, "Decode error");
    if (options_.send_limit > 0) {
      // The message counts before it is parsed, so heartbeats and broken JSON use up the limit as
      // well. With a limit of 3 in one second, messages at 0, 0.2, 0.4 and 0.9 seconds leave four
      // entries and close the connection; at exactly 1.0 the entry from 0 would have been dropped.
      conn->received.push_back(now);
      while (!conn->received.empty() && conn->received.front() + options_.send_window <= now)
        conn->received.pop_front();
      if (static_cast<int>(conn->received.size()) > options_.send_limit)
        return CloseLocked(conn, 4008, "Rate limited.");
    }
    error_code ec;
    json::value parsed = json::parse(text, ec);
    if (ec || !parsed.is_object()) return CloseLocked(conn, 4002, "Decode error");
    json::object& payload = parsed.as_object();
    std::optional<std::int64_t> op = IntegerOf(payload, "op");
    json::value d = payload.contains("d") ? payload["d"] : json::value();
    ClientEvent event = MakeEvent(ClientEvent::Kind::Payload, conn->id);
    event.at = now;
    // A payload without an integer op is logged as -1 before the close, so that a test can still
    // see what was sent.
    event.op = op ? static_cast<int>(*op) : -1;
    event.data = d;
    event.raw = text;
    RecordLocked(std::move(event));
    if (!op) return CloseLocked(conn, 4001, "Unknown opcode");

    switch (*op) {
      case 1:
        // Answered before login too, as no session is needed for a heartbeat.
        if (!withhold_acks_) EnqueueLocked(conn, Outgoing(Frame(11, nullptr)));
        return;
      case 2:
        // The mutex is not recursive, and these methods lock it themselves after calling the
        // hooks.
        lock.unlock();
        return OnIdentify(conn, d);
      case 6:
        lock.unlock();
        return OnResume(conn, d);
      case 3:
        if (!conn->session) return CloseLocked(conn, 4003, "Not authenticated.");
        return;  // recorded above
      case 4:
        if (!conn->session) return CloseLocked(conn, 4003, "Not authenticated.");
        return;
      case 8:
        if (!conn->session) return CloseLocked(conn, 4003, "Not authenticated.");
        lock.unlock();
        return OnRequestMembers(conn, d);
      default:
        return CloseLocked(conn, 4001, "Unknown opcode");
    }
  }

  // Checks in a fixed order, and the first failure picks the close code: shape of the data, token,
  // intents, shard. Only then is the mutex taken and the session made.
  void OnIdentify(const std::shared_ptr<Conn>& conn, const json::value& d) {
    if (!d.is_object()) return Close(conn, 4002, "Decode error");
    const json::object& fields = d.as_object();
    std::string token = StringOf(fields, "token");
    std::optional<std::int64_t> intents = IntegerOf(fields, "intents");
    const json::value* properties = fields.if_contains("properties");
    if (!properties || !properties->is_object()) return Close(conn, 4002, "Decode error");
    // The hooks reach into the world, which may call Dispatch: never call
    // them with the server's lock held.
    bool valid = hooks_.token_valid ? hooks_.token_valid(token) : true;
    if (!valid) return Close(conn, 4004, "Authentication failed.");
    // Negative or unknown bits give 4013; bits that exist but are not allowed by the options give
    // 4014.
    if (!intents || *intents < 0 || (static_cast<std::uint64_t>(*intents) & ~kKnownIntents))
      return Close(conn, 4013, "Invalid intent(s).");
    std::uint64_t wanted = static_cast<std::uint64_t>(*intents);
    if (wanted & ~options_.allowed_intents) return Close(conn, 4014, "Disallowed intent(s).");
    json::array shard;
    if (const json::value* s = fields.if_contains("shard")) {
      if (!s->is_array() || s->as_array().size() != 2 || !s->as_array()[0].is_int64() || !s->as_array()[1].is_int64())
        return Close(conn, 4010, "Invalid shard.");
      std::int64_t id = s->as_array()[0].as_int64(), count = s->as_array()[1].as_int64();
      // Shard IDs count from 0, so [1, 2] is the last of two shards and [2, 2] is refused.
      if (count < 1 || id < 0 || id >= count) return Close(conn, 4010, "Invalid shard.");
      shard = s->as_array();
    }
    // No shard field means one shard that gets everything.
    std::int64_t shard_count = shard.empty() ? 1 : shard[1].as_int64();
    if (options_.required_shards > 1 && shard_count < options_.required_shards)
      return Close(conn, 4011, "Sharding required.");
    json::object user = hooks_.bot_user
                            ? hooks_.bot_user()
                            : json::object{{"id", "1"}, {"username", "halcy"}, {"discriminator", "0"}, {"bot", true}};
    std::vector<json::object> guilds = hooks_.guild_creates ? hooks_.guild_creates() : std::vector<json::object>{};

    std::lock_guard lock(mu_);
    // The connection may have ended or begun to close while the hooks ran without the lock, so its
    // state is looked at again.
    if (conn->finished || conn->server_closing) return;
    if (conn->session) return CloseLocked(conn, 4005, "Already authenticated.");
    auto session = std::make_shared<Session>();
    session->id = RandomHex(rng_);
    session->token = token;
    session->intents = wanted;
    session->bot_id = StringOf(user, "id");
    session->conn = conn;
    if (!shard.empty()) {
      session->shard_id = shard[0].as_int64();
      session->shard_count = shard_count;
    }
    conn->session = session;
    sessions_[session->id] = session;
    // A shard is told about its own guilds only, by the same rule that Dispatch uses for events.
    std::erase_if(guilds, [&](const json::object& g) {
      return !ShardGets(session->shard_id, session->shard_count, StringOf(g, "id"));
    });

    json::array unavailable;
    for (const json::object& g : guilds)
      unavailable.push_back(json::object{{"id", StringOf(g, "id")}, {"unavailable", true}});
    json::object ready;
    ready["v"] = 10;
    ready["user"] = user;
    ready["guilds"] = std::move(unavailable);
    ready["session_id"] = session->id;
    ready["resume_gateway_url"] = Url();
    if (!shard.empty()) ready["shard"] = shard;
    ready["application"] = json::object{{"id", StringOf(user, "id")}, {"flags", 0}};
    // READY and the guilds go out under one lock, so no event from Dispatch can come between them.
    // With two guilds READY has number 1 and the GUILD_CREATE events have 2 and 3.
    SendDispatchLocked(*session, "READY", ready);
    // Bit 0 is the guilds intent. Without it the client knows its guilds only as unavailable
    // entries in READY.
    if (session->intents & 1u) {
      for (const json::object& g : guilds) SendDispatchLocked(*session, "GUILD_CREATE", g);
    }
    changed_.notify_all();
  }

  void OnResume(const std::shared_ptr<Conn>& conn, const json::value& d) {
    if (!d.is_object()) return Close(conn, 4002, "Decode error");
    const json::object& fields = d.as_object();
    std::string token = StringOf(fields, "token");
    std::string session_id = StringOf(fields, "session_id");
    std::optional<std::int64_t> seq = IntegerOf(fields, "seq");
    bool valid = hooks_.token_valid ? hooks_.token_valid(token) : true;
    if (!valid) return Close(conn, 4004, "Authentication failed.");

    std::lock_guard lock(mu_);
    if (conn->finished || conn->server_closing) return;
    if (conn->session) return CloseLocked(conn, 4005, "Already authenticated.");
    auto it = sessions_.find(session_id);
    // An unknown session, a foreign token or a missing number is answered with Invalid Session and
    // not with a close, so the client can identify on the same connection.
    if (it == sessions_.end() || it->second->token != token || !seq) {
      EnqueueLocked(conn, Outgoing(Frame(9, false)));
      return;
    }
    std::shared_ptr<Session> session = it->second;
    if (*seq > session->seq) return CloseLocked(conn, 4007, "Invalid seq.");
    // If the session is at 10 and keeps 7 to 10, a client that saw 6 needs 7 and can resume. One
    // that saw 5 needs 6, which is gone, so the session is dropped rather than resumed with a gap.
    std::int64_t oldest_kept = session->replay.empty() ? session->seq + 1 : session->replay.front().first;
    if (*seq + 1 < oldest_kept) {
      sessions_.erase(it);
      EnqueueLocked(conn, Outgoing(Frame(9, false)));
      return;
    }
    // A session has one connection at a time. The old one loses its link before it is closed, so
    // that its end cannot touch the session.
    if (auto old = session->conn; old && old != conn) {
      old->session.reset();
      CloseLocked(old, 4000, "Session resumed elsewhere");
    }
    session->conn = conn;
    conn->session = session;
    // Queued directly and not through SendDispatchLocked, because these frames keep their old
    // numbers and are in the replay already. RESUMED follows as a new event with the next number.
    for (const auto& [s, text] : session->replay)
      if (s > *seq) EnqueueLocked(conn, Outgoing(text));
    SendDispatchLocked(*session, "RESUMED", json::object{});
    changed_.notify_all();
  }

  void OnRequestMembers(const std::shared_ptr<Conn>& conn, const json::value& d) {
    const std::optional<MemberRequest> request = ReadMemberRequest(d);
    if (!request) return Close(conn, 4002, "Decode error");
    // The hook and the splitting into chunks run without the lock, so the session is checked again
    // before the answer is sent.
    std::vector<json::object> all = hooks_.members ? hooks_.members(request->guild_id) : std::vector<json::object>{};
    std::vector<json::object> chunks = MemberChunks(*request, std::move(all), options_.members_per_chunk);
    std::lock_guard lock(mu_);
    if (!conn->session || conn->finished) return;
    for (const json::object& chunk : chunks) SendDispatchLocked(*conn->session, "GUILD_MEMBERS_CHUNK", chunk);
  }

  // ---- sending ----

  void SendDispatchLocked(Session& session, std::string_view type, const json::object& data) {
    // Numbers the event and keeps it even with no connection, which is what makes a resume
    // possible. With a limit of 3, event 5 pushes out event 2; at least one frame is kept even for
    // a limit of 0.
    std::int64_t seq = ++session.seq;
    std::string text = DispatchFrame(type, seq, data);
    if (session.conn) EnqueueLocked(session.conn, Outgoing(text));
    session.replay.emplace_back(seq, std::move(text));
    while (session.replay.size() > std::max<std::size_t>(1, options_.replay_limit)) session.replay.pop_front();
  }

  void Close(const std::shared_ptr<Conn>& conn, int code, std::string reason) {
    std::lock_guard lock(mu_);
    CloseLocked(conn, code, std::move(reason));
  }

  // Queues a close frame behind what is queued already. Codes that end the
  // session on Discord's side end it here too.
  void CloseLocked(const std::shared_ptr<Conn>& conn, int code, std::string reason) {
    if (conn->finished || conn->server_closing) return;
    // Codes below 4000, above 4014, and 4000, 4002 and 4008 leave the session open for a resume;
    // the rest remove it together with its links.
    bool resumable = code < 4000 || code == 4000 || code == 4002 || code == 4008 || code > 4014;
    if (!resumable && conn->session) {
      sessions_.erase(conn->session->id);
      conn->session->conn.reset();
      conn->session.reset();
    }
    EnqueueLocked(conn, Outgoing::CloseFrame(code, std::move(reason)));
    // Set only after the frame is queued, since EnqueueLocked refuses everything once this is
    // true.
    conn->server_closing = true;
  }

  void EnqueueLocked(const std::shared_ptr<Conn>& conn, Outgoing out) {
    if (conn->finished || conn->server_closing) return;
    conn->queue.push_back(std::move(out));
    // A running chain of writes will find the new frame by itself; only an idle connection needs a
    // start. It is posted because the caller may be on any thread and holds mu_, which WriteNext
    // locks.
    if (conn->writing) return;
    conn->writing = true;
    asio::post(conn->ws.get_executor(), [self = shared_from_this(), conn] { self->WriteNext(conn); });
  }

  // Sends one frame and calls itself again when it is written, since a WebSocket stream allows one
  // write at a time. It runs on the connection's strand and holds mu_ only to touch the queue and
  // flags, not during compression or writing.
  void WriteNext(const std::shared_ptr<Conn>& conn) {
    Outgoing next;
    {
      std::lock_guard lock(mu_);
      if (conn->finished || conn->queue.empty()) {
        conn->writing = false;
        return;
      }
      next = std::move(conn->queue.front());
      conn->queue.pop_front();
    }
    if (next.close_code >= 0) {
      websocket::close_reason reason;
      reason.code = static_cast<std::uint16_t>(next.close_code);
      reason.reason = next.reason;
      // writing stays true until the close completes, so no other write can start meanwhile.
      conn->ws.async_close(reason, [self = shared_from_this(), conn](error_code) {
        std::lock_guard lock(self->mu_);
        conn->finished = true;
        conn->writing = false;
        conn->queue.clear();
      });
      return;
    }
    if (conn->deflate && !next.compressed) {
      // Compressed in the order the messages leave; with compressed_frame_bytes
      // a message goes out in pieces, each a WebSocket message of its own.
      std::string packed = conn->deflate->Compress(next.text);
      const std::size_t piece = options_.compressed_frame_bytes ? options_.compressed_frame_bytes : packed.size();
      std::vector<Outgoing> rest;
      // With pieces of 10, a packed message of 25 bytes goes out as 10, 10 and 5. With no piece
      // size set, piece equals the whole and the loop does not run.
      for (std::size_t at = piece; at < packed.size(); at += piece) {
        rest.emplace_back(packed.substr(at, piece));
        // Marks the piece as done, so that its own turn in WriteNext does not compress it again.
        rest.back().compressed = true;
      }
      packed.resize(std::min(piece, packed.size()));
      next.text = std::move(packed);
      std::lock_guard lock(mu_);
      // Put at the front in reverse, so that the pieces follow in order and ahead of anything
      // queued in the meantime.
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) conn->queue.push_front(std::move(*it));
    }
    // The buffer has to live until the write completes, so the handler holds a share of the text.
    auto text = std::make_shared<std::string>(std::move(next.text));
    if (conn->deflate)
      conn->ws.binary(true);
    else
      conn->ws.text(true);
    conn->ws.async_write(asio::buffer(*text), [self = shared_from_this(), conn, text](error_code ec, std::size_t) {
      if (ec) {
        std::lock_guard lock(self->mu_);
        conn->writing = false;
        // Only stops the sending; OnEnded does the rest when the read fails as well.
        conn->finished = true;
        conn->queue.clear();
        return;
      }
      self->WriteNext(conn);
    });
  }

  // ---- the log ----

  void RecordLocked(ClientEvent event) {
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::size_t LiveSessionsLocked() const {
    std::size_t n = 0;
    for (const auto& [id, session] : sessions_)
      if (session->conn && !session->conn->finished && !session->conn->server_closing) ++n;
    return n;
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  const GatewayHooks hooks_;
  const GatewayOptions options_;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::mt19937_64 rng_;
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::uint64_t next_conn_id_ = 0;
  ClientEvents events_;
  std::chrono::milliseconds heartbeat_interval_;
  std::string hello_text_;  // empty: the usual Hello
  bool withhold_acks_ = false;
  bool refuse_ = false;
  bool stopped_ = false;
};

GatewayServer::GatewayServer(asio::io_context& io, GatewayHooks hooks, GatewayOptions options)
    : impl_(std::make_shared<Impl>(io, std::move(hooks), options)) {
  // Start comes after construction because Accept needs shared_from_this, which works only once a
  // shared_ptr owns the object. Connections made before it runs wait in the listen queue.
  asio::post(impl_->acceptor_executor(), [impl = impl_] { impl->Start(); });
}

GatewayServer::~GatewayServer() {
  // Shared with the posted handler, which may still run after the wait below has given up.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  asio::post(impl_->acceptor_executor(), [impl = impl_, done] {
    impl->Shutdown();
    done->set_value();
  });
  // Bounded: when the io_context no longer runs, nothing more can happen.
  if (!impl_->io().stopped()) finished.wait_for(2s);
}

std::uint16_t GatewayServer::Port() const { return impl_->Port(); }
std::string GatewayServer::Url() const { return impl_->Url(); }

void GatewayServer::Dispatch(std::string type, json::object data) { impl_->Dispatch(std::move(type), std::move(data)); }

void GatewayServer::DropConnections() { impl_->DropConnections(); }
void GatewayServer::WithholdAcks(bool withhold) { impl_->WithholdAcks(withhold); }
void GatewayServer::RequestHeartbeat() { impl_->ToEveryConnection(Frame(1, nullptr)); }
void GatewayServer::SendReconnect() { impl_->ToEveryConnection(Frame(7, nullptr)); }
void GatewayServer::SendInvalidSession(bool resumable) { impl_->SendInvalidSession(resumable); }
void GatewayServer::CloseConnections(int code, std::string reason) { impl_->CloseConnections(code, std::move(reason)); }
void GatewayServer::RefuseConnections(bool refuse) { impl_->RefuseConnections(refuse); }
void GatewayServer::ExpireSessions() { impl_->ExpireSessions(); }
void GatewayServer::SetHeartbeatInterval(std::chrono::milliseconds interval) { impl_->SetHeartbeatInterval(interval); }
void GatewayServer::SetHelloText(std::string text) { impl_->SetHelloText(std::move(text)); }
// The text is not checked, so a test can send broken frames; on a compressed connection it is
// compressed like the others.
void GatewayServer::SendRaw(std::string text) { impl_->ToEveryConnection(text); }

ClientEvents GatewayServer::Events() const { return impl_->Events(); }

ClientEvents GatewayServer::Payloads(int op) const {
  ClientEvents out;
  // Events returns a copy of the log, so its entries can be moved out without changing the log.
  for (ClientEvent& e : impl_->Events())
    if (e.kind == ClientEvent::Kind::Payload && e.op == op) out.push_back(std::move(e));
  return out;
}

std::size_t GatewayServer::CountPayloads(int op) const { return Payloads(op).size(); }

bool GatewayServer::WaitFor(const std::function<bool(const ClientEvents&)>& predicate,
                            std::chrono::milliseconds timeout) const {
  return impl_->WaitFor(predicate, timeout);
}

// Counts from the start of the log, not from the call: to wait for one more heartbeat after two,
// ask for three.
bool GatewayServer::WaitForPayloads(int op, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitFor(
      [op, count](const ClientEvents& events) {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [op](const ClientEvent& e) {
                 return e.kind == ClientEvent::Kind::Payload && e.op == op;
               })) >= count;
      },
      timeout);
}

std::vector<json::object> GatewayServer::Presences() const {
  std::vector<json::object> out;
  // Opcode 3 is the presence update. It is logged even if the client had not logged in.
  for (const ClientEvent& e : Payloads(3))
    if (e.data.is_object()) out.push_back(e.data.as_object());
  return out;
}

std::size_t GatewayServer::LiveSessions() const { return impl_->LiveSessions(); }

bool GatewayServer::WaitForLiveSessions(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitForLiveSessions(count, timeout);
}

}  // namespace halcy::standin
