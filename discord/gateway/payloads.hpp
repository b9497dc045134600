#pragma once
// The payloads a shard sends, as JSON text, and what the gateway's close
// codes mean. Pure functions: no connection involved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcy::discord::gateway {

// Gateway opcodes.
enum Op : int {
  kDispatch = 0,
  kHeartbeat = 1,
  kIdentify = 2,
  kPresenceUpdate = 3,
  kResume = 6,
  kReconnect = 7,
  kRequestGuildMembers = 8,
  kInvalidSession = 9,
  kHello = 10,
  kHeartbeatAck = 11,
};

struct Activity {
  std::string name;
  int type = 0;  // 0: Game, shown as "Playing" and the name
};

// Update Presence (op 3).
struct Presence {
  std::optional<std::int64_t> since;  // Unix milliseconds when idle began; none when not idle
  std::vector<Activity> activities;
  std::string status = "online";  // online, dnd, idle, invisible, offline
  bool afk = false;
};

// Request Guild Members (op 8). With user_ids empty, query and limit apply
// (an empty query and limit 0 ask for every member).
struct MemberRequest {
  std::string guild_id;
  std::string query;
  int limit = 0;
  bool presences = false;
  std::vector<std::string> user_ids;
  std::string nonce;  // echoed in the GUILD_MEMBERS_CHUNK replies; at most 32 bytes
};

struct IdentifyFields {
  std::string token;  // the bare token, without "Bot "
  std::uint64_t intents = 0;
  std::string os = "linux";
  std::string browser = "halcy";
  std::string device = "halcy";
  int shard_id = 0;
  int shard_count = 1;  // the shard pair is sent only when there is more than one shard
};

std::string IdentifyPayload(const IdentifyFields& fields);
std::string ResumePayload(std::string_view token, std::string_view session_id, std::int64_t seq);
std::string HeartbeatPayload(std::optional<std::int64_t> seq);
std::string PresencePayload(const Presence& presence);
std::string MemberRequestPayload(const MemberRequest& request);

// What a gateway close code asks of the client.
struct CloseCodeInfo {
  int code = 0;
  std::string_view description;  // Discord's name for it, e.g. "Authentication failed"
  bool reconnect = true;         // false: never connect again with the same settings
  bool resume = true;            // false: the session is gone, identify anew
};

// The documented codes 4000 to 4014; none for any other code (a plain drop,
// 1000, 1001, 1006, ...), which the shard treats as reconnect and resume.
std::optional<CloseCodeInfo> LookupCloseCode(int code);

}  // namespace halcy::discord::gateway
