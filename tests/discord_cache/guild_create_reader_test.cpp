// GUILD_CREATE read from its text (StateCache::ApplyGuildCreate) against the
// tree reader (StateCache::Apply of the parsed text): the same cache, the
// same refusals (guild_create_diff.hpp).
#include <string>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/discord_cache/guild_create_diff.hpp"
#include "tests/discord_cache/payloads.hpp"
#include "discord/cache/state_cache.hpp"
#include "discord/model/padded_text.hpp"

namespace halcy::discord::testing {
namespace {

namespace json = boost::json;

// A guild as Discord sends it, sharing user 10 with the held guild.
json::object FullGuild(int members) {
  // The list ends up with `members` + 1 entries, since user 10 is added to the generated ones.
  // FullGuild(40) therefore lists 41 members.
  json::array list;
  list.push_back(MemberJson(10, {700}, "nick ten"));
  for (int i = 0; i < members; ++i) {
    // Every third member gets a nickname, starting with i = 0: user 1003 is i = 3 and becomes
    // "n3", while user 1004 has an empty one. Role 702 is not among the guild's roles below, so
    // members also carry a role the guild does not define.
    list.push_back(MemberJson(1000 + static_cast<std::uint64_t>(i), {700, 701, 702}, i % 3 ? "" : "n" + Id(i)));
  }
  // The two threads differ in ID, name and the archived flag, and that flag decides whether the
  // cache keeps them.
  json::object archived{
      {"id", "901"}, {"type", 11}, {"name", "old"}, {"parent_id", "800"}, {"thread_metadata", {{"archived", true}}}};
  json::object active{
      {"id", "902"}, {"type", 11}, {"name", "new"}, {"parent_id", "800"}, {"thread_metadata", {{"archived", false}}}};
  // The member count is four more than the list holds, so the guild always reports members
  // missing. The two roles give their colour in different forms, one as "color" and one as
  // "colors" with a primary colour. The bare 5 among the threads is no thread at all, and must not
  // make the guild be refused.
  return {{"id", "2"},
          {"name", "Große Gilde \u2603"},
          {"icon", "a_0123456789abcdef0123456789abcdef"},
          {"owner_id", "10"},
          {"member_count", members + 5},
          {"large", true},
          {"roles", json::array{{{"id", "700"}, {"name", "a"}, {"color", 5}, {"position", 2}, {"permissions", "8"}},
                                {{"id", "701"}, {"name", "b"}, {"colors", {{"primary_color", 7}}}, {"position", 1}}}},
          {"channels", json::array{{{"id", "800"},
                                    {"type", 0},
                                    {"name", "general"},
                                    {"position", 1},
                                    {"permission_overwrites",
                                     json::array{{{"id", "700"}, {"type", 0}, {"allow", "1024"}, {"deny", "0"}}}}}}},
          {"threads", json::array{archived, active, 5}},
          {"emojis", json::array{{{"id", "1"}, {"name", "e"}, {"roles", json::array{}}}}},
          {"members", std::move(list)},
          {"presences", json::array{}},
          {"voice_states", json::array{}}};
}

// Each case checks that the two readers agree, not which way they decide: a text both take passes
// just as one both refuse. When both refuse, the comparison ends with the error texts, and for
// text that is not JSON the refusal alone counts. The contents a taken guild must have are checked
// in the next test.
TEST(GuildCreateReaderTest, TheTextReaderFillsTheCacheAsTheTreeReader) {
  // Several cases sit right at a limit. 18446744073709551615 is the largest 64-bit ID, and one
  // more must be refused. A count of 4.0 parses as a floating-point number, so no members are
  // asked for, whereas one member listed against a count of 4 does ask. The "too deep" text opens
  // 41 levels with its outer object, past Boost.JSON's default limit of 32.
  const std::string full = json::serialize(FullGuild(40));
  // Cases as texts: a guild as Discord sends it, and the corners of JSON a
  // reader that skips what it does not read could get wrong.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"full guild", full},
      {"the held guild again", std::string(kHeldGuild)},
      {"no members", R"({"id":"3","name":"n","member_count":10})"},
      {"members null", R"({"id":"3","members":null,"member_count":1})"},
      {"fewer members than counted", R"({"id":"3","members":[{"user":{"id":"10"}}],"member_count":4})"},
      {"a count that is no integer", R"({"id":"3","members":[],"member_count":4.0})"},
      {"approximate count", R"({"id":"3","members":[],"approximate_member_count":4})"},
      {"unavailable", R"({"id":"3","unavailable":true})"},
      {"repeated keys: the last wins",
       R"({"id":"x","members":5,"id":"3","name":"a","name":"b","members":[{"user":{"id":"12","username":"u"}}]})"},
      {"repeated members: an earlier bad one is not read",
       R"({"id":"3","members":[{"roles":7}],"members":[{"user":{"id":"12"},"nick":"n","nick":"m"}]})"},
      {"escaped keys", R"({"\u0069d":"3","na\u006de":"\u00e9","members":[{"\u0075ser":{"id":"1\u0032"}}]})"},
      {"user shared with the held guild, partial", R"({"id":"3","members":[{"user":{"id":"11"},"roles":[]}]})"},
      {"the same user twice", R"({"id":"3","members":[{"user":{"id":"12","username":"a"}},{"user":{"id":"12"}}]})"},
      {"numbers as snowflakes", R"({"id":3,"owner_id":10,"members":[{"user":{"id":12},"roles":[700]}]})"},
      {"deep unknown fields", R"({"id":"3","x":[[[[[[[[[[{"a":[{"b":null}]}]]]]]]]]]],"members":[]})"},
      {"member fields repeated and null",
       R"({"id":"3","members":[{"user":{"id":"12","username":"a","username":null},"nick":"n","nick":null,)"
       R"("roles":["1"],"roles":["2","3"],"joined_at":null,"avatar":"x","pending":true,"guild_id":"3"}]})"},
      {"member fields escaped",
       R"({"id":"3","members":[{"user":{"id":"12","username":"\u00e9\n\ud83d\ude00"},"nick":"a\"b"}]})"},
      {"snowflakes as numbers in members",
       R"({"id":"3","members":[{"user":{"id":18446744073709551615},"roles":[0,-0]},{"user":{"id":"00012"}}]})"},
      {"bot and system users", R"({"id":"3","members":[{"user":{"id":"12","bot":true,"system":false}}]})"},
      // Refused by both.
      {"user not an object", R"({"id":"3","members":[{"user":[]}]})"},
      {"user without id", R"({"id":"3","members":[{"user":{"username":"u"}}]})"},
      {"user id null", R"({"id":"3","members":[{"user":{"id":null}}]})"},
      {"user id negative", R"({"id":"3","members":[{"user":{"id":-1}}]})"},
      {"user id a fraction", R"({"id":"3","members":[{"user":{"id":1.0}}]})"},
      {"user id too large", R"({"id":"3","members":[{"user":{"id":18446744073709551616}}]})"},
      {"user id of letters", R"({"id":"3","members":[{"user":{"id":"12a"}}]})"},
      {"user name a number", R"({"id":"3","members":[{"user":{"id":"12","username":5}}]})"},
      {"bot not a boolean", R"({"id":"3","members":[{"user":{"id":"12","bot":"yes"}}]})"},
      {"two bad fields: the first read is reported", R"({"id":"3","members":[{"pending":1,"user":{"id":"x"}}]})"},
      {"bad field repeated good", R"({"id":"3","members":[{"user":{"id":"12"},"nick":5,"nick":"ok","roles":{}}]})"},
      {"null in roles", R"({"id":"3","members":[{"user":{"id":"12"},"roles":["1",null]}]})"},
      {"roles not an array", R"({"id":"3","members":[{"user":{"id":"12"},"roles":"1"}]})"},
      {"bad join time", R"({"id":"3","members":[{"user":{"id":"12"},"joined_at":"yesterday"}]})"},
      {"join time a number", R"({"id":"3","members":[{"user":{"id":"12"},"joined_at":5}]})"},
      {"bad member guild id", R"({"id":"3","members":[{"user":{"id":"12"},"guild_id":true}]})"},
      {"member without user", R"({"id":"3","members":[{"nick":"n"}]})"},
      {"member not an object", R"({"id":"3","members":[1]})"},
      {"bad member roles", R"({"id":"3","members":[{"user":{"id":"12"},"roles":["x"]}]})"},
      {"bad member after good ones", R"({"id":"1","members":[{"user":{"id":"10","username":"new"}},{"user":{}}]})"},
      {"members not an array", R"({"id":"3","members":{}})"},
      {"no guild id", R"({"name":"n","members":[]})"},
      {"bad role", R"({"id":"3","roles":[{"name":"r"}],"members":[]})"},
      {"bad channel", R"({"id":"3","channels":[{"id":"9","type":"x"}]})"},
      {"bad count", R"({"id":"3","member_count":"many"})"},
      {"not an object", R"([{"id":"3"}])"},
      {"a string", R"("guild")"},
      // Not JSON: refused by both, wherever the fault is.
      {"empty", ""},
      {"missing comma in a skipped field", R"({"id":"3","emojis":[1 2],"members":[]})"},
      {"bad atom in a skipped field", R"({"id":"3","emojis":[tru],"members":[]})"},
      {"bad escape in a skipped field", R"({"id":"3","x":"\q","members":[]})"},
      {"bad number in a skipped field", R"({"id":"3","x":01,"members":[]})"},
      {"invalid UTF-8 in a name", "{\"id\":\"3\",\"name\":\"\xff\"}"},
      {"trailing text", R"({"id":"3"} x)"},
      {"two values", R"({"id":"3"}{"id":"4"})"},
      {"unclosed", R"({"id":"3","members":[{"user":{"id":"12"}})"},
      {"too deep", R"({"id":"3","x":)" + std::string(40, '[') + std::string(40, ']') + "}"},
      {"trailing comma", R"({"id":"3","members":[],})"},
      {"comment", R"({"id":"3" /* c */})"},
  };
  // CompareGuildCreate builds two fresh caches on each call, so no case sees what an earlier one
  // stored and their order is free. A failure prints what differed and the case's name, and the
  // remaining cases still run.
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(CompareGuildCreate(text), "") << name;
  }
}

// Agreement alone would not show a mistake shared by both readers, so this test states the
// expected contents outright, for the text reader only.
TEST(GuildCreateReaderTest, AGuildTheTextReaderTookIsInTheCache) {
  StateCache cache;
  // The text is kept in a variable because the reader is given a view of it, which has to stay
  // valid during the call.
  const PaddedText text(json::serialize(FullGuild(40)));
  auto created = cache.ApplyGuildCreate(text.Padded());
  ASSERT_TRUE(created) << created.error().text();
  // The multi-byte characters of the name must come through the text reader unchanged.
  EXPECT_EQ(created->Guild.Name, "Große Gilde \u2603");
  EXPECT_TRUE(created->MembersMissing);  // 41 listed of 45
  // User 10 and users 1000 to 1039. This cache starts empty, so no held guild adds to the count.
  EXPECT_EQ(cache.Stats().Members, 41u);
  auto member = cache.GetMember(Snowflake(2), Snowflake(1003));
  ASSERT_TRUE(member);
  EXPECT_EQ(member->Nick, "n3");
  // All three roles are kept, including 702, which the guild does not list.
  EXPECT_EQ(member->Roles.size(), 3u);
  EXPECT_TRUE(cache.GetChannel(Snowflake(902)));   // the active thread
  EXPECT_FALSE(cache.GetChannel(Snowflake(901)));  // the archived one is not kept
}

TEST(GuildCreateReaderTest, ADisposableTextGivesTheSameCache) {
  // Large enough that the reader gives pages of the text back as it reads.
  const std::string text = json::serialize(FullGuild(25000));
  // Guards the premise of the test: the text must exceed 5 MiB (5242880 bytes), about 210 bytes
  // for each of its 25001 members. If the member payload shrinks, raise the number of members
  // rather than lower this bound.
  ASSERT_GT(text.size(), std::size_t{5} << 20);
  StateCache kept_cache, disposed_cache;
  const PaddedText kept(text);
  // The disposable text has a buffer of its own, since its contents cannot be relied on once it
  // has been read.
  PaddedText disposed(text);
  ASSERT_TRUE(kept_cache.ApplyGuildCreate(kept.Padded()));
  const PaddedView view = disposed.Padded();
  // The same text and capacity are wrapped again with the last argument true, which marks the text
  // as disposable. Nothing may read `disposed` or `view` after this call.
  ASSERT_TRUE(disposed_cache.ApplyGuildCreate(PaddedView(view.Text(), view.Capacity(), true)));
  EXPECT_EQ(kept_cache.Stats().Members, disposed_cache.Stats().Members);
  // The users are spread over the list: 10 is its first entry, 1000 the first generated one, 17777
  // lies about two thirds in and 25999 is the last. Text given back too early could spoil later
  // members while the counts still matched.
  for (std::uint64_t user : {10u, 1000u, 17777u, 25999u}) {
    auto a = kept_cache.GetMember(Snowflake(2), Snowflake(user));
    auto b = disposed_cache.GetMember(Snowflake(2), Snowflake(user));
    // Both lookups must succeed before the records are dereferenced below; the user's ID is
    // printed because the loop has no other trace.
    ASSERT_TRUE(a && b) << user;
    EXPECT_EQ(*a, *b) << user;
  }
}

}  // namespace
}  // namespace halcy::discord::testing
