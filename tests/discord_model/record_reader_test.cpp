// The record reader against the tree readers: Discord's plain documents give
// the same records on the fast road; everything else is left to the tree
// readers, which decide.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "discord/model/record_reader.hpp"

namespace halcy::discord {
namespace {

// Runs JSON texts through a RecordReader and, for the four record kinds, through the matching tree
// parser as well, then checks how the two results relate. Read pads the text, picks the pair of
// functions by Kind and hands their results to Compare, which reduces them to the three flags of
// an Outcome. The first table demands a fast result equal to the tree's, the second demands no
// fast result and a stated tree verdict. The dispatch head test calls the reader directly and
// checks the head's fields, with no tree result beside it.
enum class Kind { kMessage, kInteraction, kChannel, kGuild };

// The text in a buffer with the reader's padding after it.
std::string Padded(std::string_view text) {
  // The padding is spare capacity, not characters: size() stays that of the text. Reserving first
  // means assign fits without reallocating, so the string returned still has room for kJsonPadding
  // bytes past its end.
  std::string padded;
  padded.reserve(text.size() + kJsonPadding);
  padded.assign(text);
  return padded;
}

// Whether the fast road read the text, and whether it gave what the tree
// reader gives; the tree reader's verdict.
struct Outcome {
  bool fast = false;
  // Needs both readers to succeed, so it is false when both refuse the text; false alone does not
  // mean that two records differ.
  bool same = false;
  bool tree = false;
};

// Record is deduced from the optional and from the function pointer alike, so pairing a reader
// method with the parser of another record does not compile.
template <class Record>
Outcome Compare(std::optional<Record> fast, Result<Record> (*tree)(const boost::json::value&), std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(text, ec);
  // Text that is not JSON counts as refused by the tree reader. Without this test the parser would
  // be handed the null value that a failed parse leaves, and its answer would be about that null
  // instead.
  const Result<Record> slow = ec ? Result<Record>(Fail("not JSON")) : tree(value);
  // The order of the && operands matters: both results are checked before either is dereferenced
  // for the comparison.
  return {fast.has_value(), fast && slow && *fast == *slow, slow.has_value()};
}

Outcome Read(RecordReader& reader, Kind kind, std::string_view text) {
  // Held in a local so that the buffer outlives the read and the comparison in the return
  // statements below. The view gets capacity(), not size(), because only the capacity counts the
  // reserved padding.
  const std::string padded = Padded(text);
  const PaddedView json(padded, padded.capacity());
  switch (kind) {
    case Kind::kMessage:
      return Compare(reader.ReadMessage(json), ParseMessage, text);
    case Kind::kInteraction:
      return Compare(reader.ReadInteraction(json), ParseInteraction, text);
    case Kind::kChannel:
      return Compare(reader.ReadChannel(json), ParseChannel, text);
    case Kind::kGuild:
      return Compare(reader.ReadGuild(json), ParseGuild, text);
  }
  // Reached only for a value outside the four enumerators, and then all three flags are false.
  return {};
}

constexpr const char* kMessage = R"({"type":0,"tts":false,"timestamp":"2026-12-21T10:00:00.000000+00:00",
  "referenced_message":null,"pinned":false,"nonce":"123","mentions":[{"id":"100000000000000002","username":"bob",
  "discriminator":"0","global_name":null,"avatar":null,"member":{"roles":[],"joined_at":"2024-01-02T03:04:05+00:00"}}],
  "mention_roles":["300000000000000001"],"mention_everyone":false,"member":{"roles":["300000000000000001"],
  "joined_at":"2024-01-02T03:04:05.678000+00:00","nick":null,"avatar":null,"pending":false,"deaf":false,"mute":false,
  "flags":0},"id":"500000000000000001","flags":0,"embeds":[{"title":"t","description":"d","color":123,
  "fields":[{"name":"n","value":"v","inline":true}],"footer":{"text":"f"},"thumbnail":{"url":"https://x/y.png",
  "width":1},"author":{"name":"a"}}],"edited_timestamp":null,"content":"Hy.solve 41 + 1 \u00e9\ud83d\ude00",
  "components":[],"channel_id":"400000000000000001","author":{"id":"100000000000000001","username":"ann",
  "discriminator":"0","global_name":"Ann","avatar":null,"bot":false},"attachments":[],"guild_id":"200000000000000001"})";

TEST(RecordReader, DiscordsDocumentsGiveTheTreeReadersRecords) {
  struct Case {
    Kind kind;
    std::string text;
  };
  // Where a row holds a value of the wrong type in a place not looked at, such as the number 5 as
  // the ping's data name, both readers must pass over it for the row to succeed.
  const Case cases[] = {
      {Kind::kMessage, kMessage},
      // Create Message's answer: no guild, no member; IDs as numbers.
      {Kind::kMessage, R"({"id":5,"channel_id":4,"author":{"id":"1","bot":true},"content":"42","edited_timestamp":
        "2026-12-21T10:00:01Z","webhook_id":null,"type":19})"},
      // An application command, its options of three kinds and the users they name.
      {Kind::kInteraction, R"({"version":1,"type":2,"token":"tok","member":{"user":{"id":"1","username":"ann"},
        "roles":[],"permissions":"1071698660929"},"id":"6","guild_id":"2","data":{"type":1,"options":[{"value":
        "41 + 1","type":3,"name":"expression"},{"value":-5,"type":4,"name":"n"},{"value":true,"type":5,"name":"b"},
        {"value":"7","type":6,"name":"who"}],"name":"solve","id":"7","resolved":{"users":{"7":{"id":"7",
        "username":"bob"}},"members":{"7":{"roles":[]}}}},"channel":{"type":0,"id":"4","name":"general",
        "permissions":"1"},"application_id":"8"})"},
      // A DM ping: a user instead of a member; data is not looked at.
      {Kind::kInteraction, R"({"type":1,"id":"6","application_id":"8","token":"t","user":{"id":"1"},
        "channel_id":"9","data":{"name":5}})"},
      {Kind::kChannel, R"({"id":"4","type":0,"guild_id":"2","name":"general","position":3,"permission_overwrites":[
        {"id":"2","type":0,"allow":"0","deny":"2048"},{"id":"1","type":1,"allow":1024,"deny":"0"}],
        "parent_id":"3","topic":"talk","nsfw":false,"rate_limit_per_user":0,"last_message_id":null})"},
      // Get Guild with counts: colours of both forms, the approximate count.
      {Kind::kGuild, R"({"id":"2","name":"Guild","icon":null,"owner_id":"1","approximate_member_count":1000,
        "roles":[{"id":"2","name":"@everyone","color":0,"colors":{"primary_color":5},"position":0,"permissions":
        "1071698660929","hoist":false,"managed":false,"mentionable":false,"tags":{}},{"id":"3","name":"mod",
        "color":null,"colors":{"primary_color":255,"secondary_color":null},"position":1,"permissions":"8",
        "hoist":true}],"emojis":[],"features":["COMMUNITY"],"verification_level":1})"},
      // member_count wins; the approximate count is not looked at.
      {Kind::kGuild, R"({"id":"2","member_count":3,"approximate_member_count":"x","channels":[{"id":"4"}]})"},
  };
  // One reader serves all rows, messages, interactions, channels and guilds in turn, so anything
  // carried over from an earlier record would show up as a difference in a later one.
  RecordReader reader;
  for (const auto& c : cases) {
    const Outcome outcome = Read(reader, c.kind, c.text);
    // The next check implies this one, but the two together tell a refusal (both fail) from a
    // record read with other contents (only the second fails).
    EXPECT_TRUE(outcome.fast) << c.text;
    EXPECT_TRUE(outcome.same) << c.text;
  }
}

TEST(RecordReader, LeavesEverythingElseToTheTreeReaders) {
  struct Case {
    Kind kind;
    std::string text;
    bool tree;  // what the tree reader makes of it
  };
  // Builds 29 nested arrays inside the object, 30 levels in all. That is still under Boost.JSON's
  // default depth limit of 32, so the tree reader accepts the text while the fast reader must
  // decline it.
  std::string deep = R"({"id":"1","channel_id":"2","x":)";
  for (int i = 0; i < 29; ++i) deep += '[';
  for (int i = 0; i < 29; ++i) deep += ']';
  deep += '}';
  // Numbers sit just past a limit: 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer holds, 18446744073709551616 is 2^64, one more than an unsigned one holds, and 1e400 is
  // beyond the largest double. The rows with \x escapes use ordinary literals, since a raw one
  // would keep the backslash instead of putting in the control byte, the invalid UTF-8 byte or the
  // byte order mark.
  const Case cases[] = {
      // Refused records: the tree reader says why.
      {Kind::kMessage, R"({"channel_id":"2"})", false},
      {Kind::kMessage, R"({"id":"1","channel_id":"2","content":1})", false},
      {Kind::kMessage, R"({"id":"-1","channel_id":"2"})", false},
      {Kind::kMessage, R"({"id":1.0,"channel_id":"2"})", false},
      {Kind::kMessage, R"({"id":"1","channel_id":"2","type":9223372036854775808})", false},
      {Kind::kInteraction, R"({"id":"6","application_id":"8","token":"t"})", false},
      {Kind::kInteraction, R"({"type":2,"id":"6","application_id":"8","token":"t","user":{"id":"1"}})", false},
      {Kind::kChannel, R"({"id":"4","permission_overwrites":[{"id":"1","type":2}]})", false},
      {Kind::kGuild, R"({"id":"2","roles":[{"id":"3","colors":[]}]})", false},
      {Kind::kGuild, "[]", false},
      {Kind::kGuild, "null", false},
      // Not JSON, also where no record field is read.
      {Kind::kMessage, "", false},
      {Kind::kMessage, R"({"id":"1","channel_id":"2"} x)", false},
      {Kind::kMessage, R"({"id":"1","channel_id":"2","x":[1 2]})", false},
      {Kind::kMessage, R"({"id":"1","channel_id":"2","x":{"a" 1}})", false},
      {Kind::kMessage, R"({"id":"1","channel_id":"2","x":[01]})", false},
      {Kind::kMessage, "{\"id\":\"1\",\"channel_id\":\"2\",\"x\":\"\x01\"}", false},
      {Kind::kMessage, "{\"id\":\"1\",\"channel_id\":\"2\",\"x\":\"\xff\"}", false},
      {Kind::kMessage, "\xEF\xBB\xBF{\"id\":\"1\",\"channel_id\":\"2\"}", false},
      // JSON the tree reader takes that this reader does not take on.
      {Kind::kMessage, R"({"id":"1","id":"3","channel_id":"2"})", true},
      {Kind::kMessage, R"({"id":"1","channel_id":"2","x":18446744073709551616})", true},
      {Kind::kMessage, R"({"id":"1","channel_id":"2","x":1e400})", true},
      {Kind::kMessage, deep, true},
      {Kind::kInteraction, R"({"type":2,"id":"6","application_id":"8","token":"t","user":{"id":"1"},
        "data":{"name":"n","options":[{"name":"x","value":1.5}]}})",
       true},
      {Kind::kInteraction, R"({"type":2,"id":"6","application_id":"8","token":"t","user":{"id":"1"},
        "data":{"name":"n","resolved":{"users":{"1":{"id":"1"},"1":{"id":"1"}}}}})",
       true},
  };
  RecordReader reader;
  for (const auto& c : cases) {
    const Outcome outcome = Read(reader, c.kind, c.text);
    EXPECT_FALSE(outcome.fast) << c.text;
    // Pins down which group a row belongs to: false means the text is refused on both roads, true
    // means that falling back to the tree still yields a record.
    EXPECT_EQ(outcome.tree, c.tree) << c.text;
  }
}

TEST(RecordReader, DispatchHeadNamesTheEventAndDelimitsItsData) {
  RecordReader reader;
  // The same frame with its fields in two orders: the data last, then the data in the middle with
  // an unknown field at the end. Both must give the same head.
  for (const std::string text : {R"({"t":"MESSAGE_CREATE","s":42,"op":0,"d":{"id":"1","x":[{}]}})",
                                 R"({"op":0,"d":{"id":"1","x":[{}]},"s":42,"t":"MESSAGE_CREATE","extra":[1,"2"]})"}) {
    const std::string padded = Padded(text);
    const auto head = reader.ReadDispatchHead(PaddedView(padded, padded.capacity()));
    // ASSERT rather than EXPECT, because the lines below dereference head and must not run when it
    // is empty.
    ASSERT_TRUE(head) << text;
    EXPECT_EQ(head->Type, "MESSAGE_CREATE");
    EXPECT_EQ(head->Sequence, 42);
    // The data is the exact slice of the frame. The inner {} closes before the object does, so
    // stopping at the first closing brace would cut it short.
    EXPECT_EQ(head->Data.Text(), R"({"id":"1","x":[{}]})");
  }
  const std::string null_sequence = Padded(R"({"op":0,"s":null,"t":"X","d":{}})");
  const auto head = reader.ReadDispatchHead(PaddedView(null_sequence, null_sequence.capacity()));
  ASSERT_TRUE(head);
  // A null sequence is accepted and comes back as no value, whereas the 0 and the string "1" below
  // make the whole frame refused.
  EXPECT_FALSE(head->Sequence);

  // Frames the shard reads as a tree: other opcodes, odd sequence numbers
  // and names, data that is not an object, a repeated field, not JSON.
  for (const std::string text : {
           R"({"op":1,"s":1,"t":"X","d":{}})",
           R"({"op":0.0,"s":1,"t":"X","d":{}})",
           R"({"op":0,"s":0,"t":"X","d":{}})",
           R"({"op":0,"s":9007199254740992,"t":"X","d":{}})",
           R"({"op":0,"s":"1","t":"X","d":{}})",
           R"({"op":0,"s":1,"t":"\u0058","d":{}})",
           R"({"op":0,"s":1,"t":null,"d":{}})",
           R"({"op":0,"s":1,"t":"X","d":[]})",
           R"({"op":0,"s":1,"t":"X"})",
           R"({"op":0,"s":1,"t":"X","t":"Y","d":{}})",
           R"({"op":0,"s":1,"t":"X","d":{}} {})",
           R"({"op":0,"s":1,"t":"X","d":{},"x":[1 2]})",
       }) {
    const std::string padded = Padded(text);
    EXPECT_FALSE(reader.ReadDispatchHead(PaddedView(padded, padded.capacity()))) << text;
  }
}

}  // namespace
}  // namespace halcy::discord
