/*
 * Packs texts, image hashes, ID lists and discriminators into the cache's compact types and
 * compares what comes back with what went in, also after copies and moves. HeapBytes shows which
 * form a value took, so the tests fix both the round trip and the size at which the data leaves
 * the object itself. Each test builds its own values, and nothing is shared between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discord/cache/compact.hpp"

namespace halcy::discord::compact {
namespace {

TEST(CacheCompactText, InlineAndHeapAcrossTheBoundary) {
  for (std::size_t length : {0, 1, 14, 15, 16, 32, 200}) {
    std::string text(length, 'x');
    // A different first byte makes a shifted copy visible. The guard is needed because front() of
    // an empty string is undefined.
    if (length > 0) text.front() = 'a';
    Text compact(text);
    EXPECT_EQ(compact.View(), text) << length;
    EXPECT_EQ(compact.HeapBytes(), length > 15 ? length : 0u) << length;
    Text copy = compact;
    EXPECT_EQ(copy.View(), text);
    Text moved = std::move(copy);
    EXPECT_EQ(moved.View(), text);
    EXPECT_TRUE(copy.Empty());  // NOLINT: a moved-from Text is empty
    Text assigned("short");
    // Assigns over a short text, then puts a short one back: at length 200 the target goes from
    // inline to heap and back to inline.
    assigned = compact;
    EXPECT_EQ(assigned.View(), text);
    assigned = Text("other");
    EXPECT_EQ(assigned.View(), "other");
  }
  // UTF-8 and embedded zero bytes are kept as bytes.
  std::string odd("n\0\xC3\xA9", 4);
  // The length 4 is passed to the string because a plain literal would end at the zero byte and
  // leave just "n".
  EXPECT_EQ(Text(odd).View(), odd);
}

TEST(CacheCompactImageHash, HexHashesPackedOthersKept) {
  struct Case {
    std::string hash;
    bool animated;
    bool packed;  // stored without heap
  };
  const Case cases[] = {
      {"", false, true},
      {"8342729096ea3675442027381ff50dfe", false, true},
      {"a_bab14f271d565501444b2ca3be944b25", true, true},
      {"8342729096EA3675442027381FF50DFE", false, false},  // upper case: kept as text
      {"avatar-1", false, false},
      {"a_short", true, false},
  };
  for (const auto& c : cases) {
    ImageHash hash(c.hash);
    EXPECT_EQ(hash.Str(), c.hash);
    EXPECT_EQ(hash.Empty(), c.hash.empty());
    EXPECT_EQ(hash.Animated(), c.animated) << c.hash;
    // Checked in both directions: "avatar-1" has only 8 characters, yet it must report heap
    // because it is not a packable hash.
    EXPECT_EQ(hash.HeapBytes() == 0, c.packed) << c.hash;
    ImageHash copy = hash;
    EXPECT_EQ(copy.Str(), c.hash);
    ImageHash moved = std::move(copy);
    EXPECT_EQ(moved.Str(), c.hash);
    moved = ImageHash("8342729096ea3675442027381ff50dfe");
    EXPECT_EQ(moved.Str(), "8342729096ea3675442027381ff50dfe");
  }
}

TEST(CacheCompactIdList, InlineAndHeap) {
  for (std::size_t count = 0; count <= 5; ++count) {
    std::vector<Snowflake> ids;
    for (std::size_t i = 0; i < count; ++i) ids.emplace_back(100 + i);
    IdList list(ids);
    EXPECT_EQ(std::vector<Snowflake>(list.Span().begin(), list.Span().end()), ids);
    // Two IDs fit inline. From three on each costs 8 bytes, so 3 give 24 and 5 give 40.
    EXPECT_EQ(list.HeapBytes(), count > 2 ? count * 8 : 0u);
    IdList copy = list;
    IdList moved = std::move(copy);
    EXPECT_EQ(moved.Size(), count);
    if (count > 0) {
      EXPECT_TRUE(moved.Contains(Snowflake(100)));
      // At count 3 this takes a heap list down to a size that fits inline.
      IdList without = moved.Without(Snowflake(100));
      EXPECT_EQ(without.Size(), count - 1);
      EXPECT_FALSE(without.Contains(Snowflake(100)));
    }
    EXPECT_FALSE(moved.Contains(Snowflake(1)));
    moved = IdList();
    EXPECT_EQ(moved.Size(), 0u);
  }
}

TEST(CacheCompactDiscriminator, PacksDiscordForms) {
  struct Case {
    const char* text;
    const char* back;
  };
  const Case cases[] = {{"0", "0"}, {"0001", "0001"}, {"1337", "1337"}, {"9999", "9999"},
                        {"", ""},   {"abcd", ""},     {"12345", ""}};
  // Leading zeros survive, so "0" and "0001" stay different. Text that is no discriminator comes
  // back empty.
  for (const auto& c : cases) EXPECT_EQ(UnpackDiscriminator(PackDiscriminator(c.text)), c.back) << c.text;
}

}  // namespace
}  // namespace halcy::discord::compact
