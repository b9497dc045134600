#pragma once
// Request Guild Members (op 8) as Discord reads it, and the
// GUILD_MEMBERS_CHUNK dispatches that answer it.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace halcy::standin {

struct MemberRequest {
  std::string guild_id;
  std::string query;  // a prefix of the user name, without regard to case
  bool by_query = false;
  std::set<std::string> user_ids;
  bool by_ids = false;
  std::size_t limit = 0;  // 0: no limit (with an empty query, every member)
  bool presences = false;
  std::string nonce;
};

// None when the payload is not a request Discord accepts: no guild, or
// neither a query nor user IDs. IDs may be strings or JSON numbers.
std::optional<MemberRequest> ReadMemberRequest(const boost::json::value& d);

// The chunks answering request, from the guild's members (each with its
// "user"), per_chunk members each; at least one chunk, even when none match.
std::vector<boost::json::object> MemberChunks(const MemberRequest& request, std::vector<boost::json::object> members,
                                              std::size_t per_chunk);

}  // namespace halcy::standin
