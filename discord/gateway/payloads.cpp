/*
 * Builds the JSON text of what a shard sends and looks up how to react to a close code. Each
 * builder fills the "d" part and hands it to Frame, which adds the opcode and serializes. Sizes
 * are not checked here: Shard's Enqueue refuses presence updates and member requests above 4096
 * bytes.
 */
#include "discord/gateway/payloads.hpp"

#include <array>

#include <boost/json.hpp>

namespace halcy::discord::gateway {
namespace json = boost::json;

namespace {

std::string Frame(int op, json::value d) {
  json::object payload;
  payload["op"] = op;
  payload["d"] = std::move(d);
  return json::serialize(payload);
}

}  // namespace

std::string IdentifyPayload(const IdentifyFields& fields) {
  json::object d;
  d["token"] = fields.token;
  d["intents"] = fields.intents;
  d["properties"] = json::object{{"os", fields.os}, {"browser", fields.browser}, {"device", fields.device}};
  // The order is fixed: the shard's own number, then the count, so shard 0 of 4 sends [0,4].
  if (fields.shard_count > 1) d["shard"] = json::array{fields.shard_id, fields.shard_count};
  return Frame(kIdentify, std::move(d));
}

std::string ResumePayload(std::string_view token, std::string_view session_id, std::int64_t seq) {
  return Frame(kResume, json::object{{"token", token}, {"session_id", session_id}, {"seq", seq}});
}

std::string HeartbeatPayload(std::optional<std::int64_t> seq) {
  // Before the first numbered dispatch there is no sequence, and "d" goes out as an explicit null.
  // Both branches are wrapped in json::value to give the conditional one type.
  return Frame(kHeartbeat, seq ? json::value(*seq) : json::value(nullptr));
}

std::string PresencePayload(const Presence& presence) {
  json::array activities;
  for (const Activity& a : presence.activities) activities.push_back(json::object{{"name", a.name}, {"type", a.type}});
  json::object d;
  d["since"] = presence.since ? json::value(*presence.since) : json::value(nullptr);
  d["activities"] = std::move(activities);
  d["status"] = presence.status;
  d["afk"] = presence.afk;
  return Frame(kPresenceUpdate, std::move(d));
}

std::string MemberRequestPayload(const MemberRequest& request) {
  json::object d;
  d["guild_id"] = request.guild_id;
  // User IDs take precedence: once there is one, query and limit are left out whatever they hold.
  if (request.user_ids.empty()) {
    d["query"] = request.query;
    d["limit"] = request.limit;
  } else {
    json::array ids;
    for (const std::string& id : request.user_ids) ids.push_back(json::string(id));
    d["user_ids"] = std::move(ids);
  }
  if (request.presences) d["presences"] = true;
  if (!request.nonce.empty()) d["nonce"] = request.nonce;
  return Frame(kRequestGuildMembers, std::move(d));
}

// Shard's Lost acts on the two flags: 4004 stops the shard for good, 4007 reconnects but forgets
// the session first, and 4000 reconnects and keeps it. The descriptions view string literals, so a
// returned copy stays valid.
std::optional<CloseCodeInfo> LookupCloseCode(int code) {
  static constexpr std::array<CloseCodeInfo, 14> kCodes{{
      {4000, "Unknown error", true, true},
      {4001, "Unknown opcode", true, false},
      {4002, "Decode error", true, true},
      {4003, "Not authenticated", true, false},
      {4004, "Authentication failed", false, false},
      {4005, "Already authenticated", true, false},
      {4007, "Invalid seq", true, false},
      {4008, "Rate limited", true, true},
      {4009, "Session timed out", true, false},
      {4010, "Invalid shard", false, false},
      {4011, "Sharding required", false, false},
      {4012, "Invalid API version", false, false},
      {4013, "Invalid intent(s)", false, false},
      {4014, "Disallowed intent(s)", false, false},
  }};
  for (const CloseCodeInfo& info : kCodes)
    if (info.code == code) return info;
  // 4006 has no entry either, so it ends here like 1006, and Lost keeps the session.
  return std::nullopt;
}

}  // namespace halcy::discord::gateway
