// Request Guild Members as the stand-in reads it: IDs as strings or numbers
// (discord.py sends numbers), a query matched without regard to case, limits,
// presences and the nonce.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "standin/gateway/member_request.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;

// Two names start with "ali" in different case and one does not, so the query "ALI" must pick two
// members out of three. The order counts: a limit of 1 is expected to give the first match, alice.
// The IDs lie above 2^53, so a reader that passed them through a double would merge these
// neighbours.
std::vector<json::object> Members() {
  std::vector<json::object> out;
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"500000000000000002", "alice"}, {"500000000000000003", "Alicia"}, {"500000000000000004", "bob"}}) {
    out.push_back(json::object{{"user", json::object{{"id", id}, {"username", name}}}, {"roles", json::array{}}});
  }
  return out;
}

// Keeps the order of the chunk, so comparing the result checks the order of the members as well as
// who is in it.
std::vector<std::string> Ids(const json::object& chunk) {
  std::vector<std::string> out;
  for (const auto& member : chunk.at("members").as_array()) {
    out.emplace_back(member.at("user").at("id").as_string());
  }
  return out;
}

TEST(MemberRequest, ReadsAsDiscordDoes) {
  struct Case {
    const char* payload;
    std::vector<std::string> ids;  // of the one chunk
    // IDs asked for through user_ids that Members() does not hold.
    std::vector<std::string> not_found;
  };
  // The fifth case mixes a number and a string in user_ids: the ID ending in 4 is bob and comes
  // back as a member, the one ending in 9 belongs to nobody and goes to not_found. The last case
  // gives user_ids as one bare ID instead of an array.
  const std::vector<Case> cases = {
      {R"({"guild_id":"200000000000000001","query":"","limit":0})",
       {"500000000000000002", "500000000000000003", "500000000000000004"},
       {}},
      {R"({"guild_id":200000000000000001,"query":"","limit":0})",
       {"500000000000000002", "500000000000000003", "500000000000000004"},
       {}},
      {R"({"guild_id":200000000000000001,"query":"ALI","limit":0})", {"500000000000000002", "500000000000000003"}, {}},
      {R"({"guild_id":"200000000000000001","query":"ali","limit":1})", {"500000000000000002"}, {}},
      {R"({"guild_id":200000000000000001,"user_ids":[500000000000000004,"500000000000000009"]})",
       {"500000000000000004"},
       {"500000000000000009"}},
      {R"({"guild_id":"200000000000000001","user_ids":500000000000000003})", {"500000000000000003"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto request = standin::ReadMemberRequest(json::parse(c.payload));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->guild_id, "200000000000000001");
    // Three members are far below the chunk size of 1000, so chunks[0] is the whole answer.
    auto chunks = standin::MemberChunks(*request, Members(), 1000);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].at("guild_id"), "200000000000000001");
    EXPECT_EQ(Ids(chunks[0]), c.ids);
    std::vector<std::string> not_found;
    // A missing key reads as an empty list, so a case without unknown IDs passes either way.
    if (const auto* nf = chunks[0].if_contains("not_found")) {
      for (const auto& id : nf->as_array()) not_found.emplace_back(id.as_string());
    }
    EXPECT_EQ(not_found, c.not_found);
  }
}

TEST(MemberRequest, RefusesWhatDiscordRefuses) {
  // In turn: no guild_id, a null guild_id, neither query nor user_ids, and an array where an
  // object belongs.
  for (const char* payload : {R"({"query":"","limit":0})", R"({"guild_id":null,"query":""})",
                              R"({"guild_id":"200000000000000001","limit":0})", R"([1,2])"}) {
    SCOPED_TRACE(payload);
    EXPECT_FALSE(standin::ReadMemberRequest(json::parse(payload)));
  }
}

TEST(MemberRequest, ChunksCarryIndexPresencesAndNonce) {
  auto request = standin::ReadMemberRequest(
      json::parse(R"({"guild_id":"200000000000000001","query":"","limit":0,"presences":true,"nonce":"n1"})"));
  ASSERT_TRUE(request);
  // Three members at two a chunk make a full chunk and one with a single member, hence the count
  // of 2 and the indexes 0 and 1.
  auto chunks = standin::MemberChunks(*request, Members(), 2);
  ASSERT_EQ(chunks.size(), 2u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].at("chunk_index"), i);
    EXPECT_EQ(chunks[i].at("chunk_count"), 2);
    EXPECT_EQ(chunks[i].at("nonce"), "n1");
    EXPECT_TRUE(chunks[i].at("presences").is_array());
  }
  // A query nobody matches still answers, with one empty chunk.
  request->query = "zed";
  chunks = standin::MemberChunks(*request, Members(), 2);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].at("members").as_array().empty());
}

}  // namespace
}  // namespace halcy::testing
