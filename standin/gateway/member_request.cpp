/*
 * Turns a payload asking for guild members into a checked MemberRequest, then picks the matching
 * members and splits them into numbered reply bodies. ReadMemberRequest rejects what cannot be
 * answered, so a request it returns has a guild ID and at least one of by_query and by_ids set,
 * which MemberChunks builds on. User IDs win over a query when both are given. The calls share no
 * state: the members come in by value and are moved into the chunks.
 */
#include "standin/gateway/member_request.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <boost/json/array.hpp>

#include "support/ascii_case.hpp"

namespace halcy::standin {
namespace {

namespace json = boost::json;

// Discord's answer holds at most this many members for a query or IDs.
constexpr std::size_t kMaxQueried = 100;

// An empty result means no usable ID, and the callers test for it: fractions, booleans and
// negative numbers end there. Both integer kinds are tried because Boost.JSON's parser stores 42
// as int64 and uses uint64 only above that range.
std::string IdText(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  if (v.is_int64() && v.get_int64() >= 0) return std::to_string(v.get_int64());
  return std::string();
}

std::string StringAt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

std::optional<MemberRequest> ReadMemberRequest(const json::value& d) {
  if (!d.is_object()) return std::nullopt;
  const json::object& fields = d.get_object();
  MemberRequest request;
  if (const json::value* guild = fields.if_contains("guild_id")) request.guild_id = IdText(*guild);
  if (request.guild_id.empty()) return std::nullopt;
  if (const json::value* query = fields.if_contains("query"); query && query->is_string()) {
    request.query = std::string(query->get_string());
    request.by_query = true;
  }
  // A null counts as absent, but an empty array still sets by_ids: such a request matches nobody
  // instead of falling back to the query.
  if (const json::value* ids = fields.if_contains("user_ids"); ids && !ids->is_null()) {
    request.by_ids = true;
    if (ids->is_array()) {
      for (const json::value& id : ids->get_array()) {
        if (std::string text = IdText(id); !text.empty()) request.user_ids.insert(std::move(text));
      }
    } else if (std::string text = IdText(*ids); !text.empty()) {
      request.user_ids.insert(std::move(text));
    }
  }
  if (!request.by_query && !request.by_ids) return std::nullopt;
  if (const json::value* limit = fields.if_contains("limit")) {
    if (limit->is_int64() && limit->get_int64() > 0) request.limit = static_cast<std::size_t>(limit->get_int64());
    if (limit->is_uint64()) request.limit = static_cast<std::size_t>(limit->get_uint64());
  }
  if (const json::value* presences = fields.if_contains("presences"); presences && presences->is_bool()) {
    request.presences = presences->get_bool();
  }
  if (const json::value* nonce = fields.if_contains("nonce"); nonce && nonce->is_string()) {
    request.nonce = std::string(nonce->get_string()).substr(0, 32);  // Discord keeps 32 bytes of it
  }
  return request;
}

std::vector<json::object> MemberChunks(const MemberRequest& request, std::vector<json::object> members,
                                       std::size_t per_chunk) {
  std::size_t cap = SIZE_MAX;
  // The order decides: IDs ignore limit, a limit replaces the 100 of a non-empty query, and an
  // empty query without a limit stays uncapped.
  if (request.by_ids) {
    cap = kMaxQueried;
  } else if (request.limit > 0) {
    cap = request.limit;
  } else if (!request.query.empty()) {
    cap = kMaxQueried;
  }
  std::vector<json::object> chosen;
  std::set<std::string> found;
  for (json::object& member : members) {
    if (chosen.size() >= cap) break;
    const json::value* user = member.if_contains("user");
    if (user == nullptr || !user->is_object()) continue;
    const std::string id = StringAt(user->get_object(), "id");
    if (request.by_ids) {
      if (!request.user_ids.contains(id)) continue;
      found.insert(id);
    } else if (!StartsWithIgnoringCase(StringAt(user->get_object(), "username"), request.query)) {
      continue;
    }
    // user points into member, so it must not be read after this move.
    chosen.push_back(std::move(member));
  }

  // A per_chunk of 0 would otherwise divide by zero in the next step.
  per_chunk = std::max<std::size_t>(1, per_chunk);
  // Rounds up: 5 members at 2 per chunk give (5 + 1) / 2 = 3 chunks of 2, 2 and 1. No match gives
  // 0, raised to 1 so that the request still gets an answer.
  const std::size_t chunk_count = std::max<std::size_t>(1, (chosen.size() + per_chunk - 1) / per_chunk);
  std::vector<json::object> chunks;
  for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
    json::array part;
    for (std::size_t i = chunk * per_chunk; i < std::min(chosen.size(), (chunk + 1) * per_chunk); ++i) {
      part.push_back(std::move(chosen[i]));
    }
    json::object body;
    body["guild_id"] = request.guild_id;
    body["members"] = std::move(part);
    body["chunk_index"] = chunk;
    body["chunk_count"] = chunk_count;
    // IDs without a member are reported once, in the last chunk, and the key is left out when
    // there are none.
    if (request.by_ids && chunk + 1 == chunk_count) {
      json::array not_found;
      for (const std::string& id : request.user_ids) {
        if (!found.contains(id)) not_found.push_back(json::string(id));
      }
      if (!not_found.empty()) body["not_found"] = std::move(not_found);
    }
    // The stand-in keeps no presences: everyone is offline, whom Discord
    // leaves out of the list.
    if (request.presences) body["presences"] = json::array{};
    if (!request.nonce.empty()) body["nonce"] = request.nonce;
    chunks.push_back(std::move(body));
  }
  return chunks;
}

}  // namespace halcy::standin
