// The puzzle piece and its embed.
#include <gtest/gtest.h>

#include <string>

#include "discord/model/message_body.hpp"
#include "internal/puzzles/puzzles.hpp"

namespace halcy::puzzles {
namespace {

// One cut: `text` goes in, `piece` must come out. GoogleTest builds the test's name from `name`,
// so names must be unique and hold only letters, digits and underscores.
struct CutCase {
  const char* name;
  std::string text;
  std::string piece;
};
// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the struct's raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Cut : public ::testing::TestWithParam<CutCase> {};

// The piece is not trimmed: blanks and line ends before the hyphens stay, and a text without ten
// hyphens in a row comes back whole.
TEST_P(Cut, KeepsTheTextBeforeTheFirstTenHyphens) { EXPECT_EQ(CutPuzzle(GetParam().text), GetParam().piece); }

INSTANTIATE_TEST_SUITE_P(Cases, Cut,
                         ::testing::Values(CutCase{"NoHyphens", "  whole text \r\n", "  whole text \r\n"},
                                           CutCase{"NineHyphens", "a ---------  b", "a ---------  b"},
                                           CutCase{"TenHyphens", "puzzle\r\n----------\r\nfooter", "puzzle\r\n"},
                                           CutCase{"FirstOfSeveral", "a----------b----------c", "a"},
                                           CutCase{"LongerRun", "a--------------------b", "a"},
                                           CutCase{"AtTheStart", "----------rest", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PuzzleEmbed, CodeBlockDateAndFixedTexts) {
  // A UTC instant plus the sender's offset in minutes: -270 is -(4 * 60 + 30), hence the "-04:30"
  // checked below.
  email::MailDate date{std::chrono::sys_seconds(std::chrono::seconds(1797825600)), std::chrono::minutes(-270)};
  discord::Embed embed = PuzzleEmbed("p\r\n", date, PuzzleSettings{"https://example.org/p"});
  EXPECT_EQ(embed.Title, "Daily Coding Problem");
  EXPECT_EQ(embed.URL, "https://example.org/p");
  EXPECT_EQ(embed.Description, "```p\r\n```");
  EXPECT_EQ(embed.Timestamp, date.Rfc3339());
  // The date and time up to the seconds take 19 characters ("YYYY-MM-DDTHH:MM:SS"), so what is
  // left is just the offset.
  EXPECT_EQ(embed.Timestamp.substr(19), "-04:30");
  ASSERT_TRUE(embed.Footer);
  EXPECT_EQ(embed.Footer->Text, "Daily Coding Problem");
  EXPECT_FALSE(embed.Color);
}

// A std::string, so that the expected texts below can be joined with +.
const std::string kJoin(kFenceBreak);

struct FenceCase {
  const char* name;
  std::string piece;
  std::string fenced;
};
void PrintTo(const FenceCase& c, std::ostream* os) { *os << c.name; }

class Fence : public ::testing::TestWithParam<FenceCase> {};

// A break is due between two touching backquotes and wherever the piece begins or ends with one,
// since there it would touch a fence.
TEST_P(Fence, NoRunOfBackquotesSurvives) {
  const std::string fenced = FencedPiece(GetParam().piece);
  EXPECT_EQ(fenced, GetParam().fenced);
  // Inside the block, no two backquotes touch, also not those of the fences.
  const std::string block = "```" + fenced + "```";
  // The slice drops the three backquotes of each fence, so it cannot show a backquote of the piece
  // touching a fence; the two checks after it do.
  EXPECT_EQ(block.substr(3, block.size() - 6).find("``"), std::string::npos);
  EXPECT_FALSE(fenced.starts_with('`'));
  EXPECT_FALSE(fenced.ends_with('`'));
}

// Three backquotes inside a text have two gaps, so two breaks. Four that fill the whole piece have
// three gaps plus both ends, so five. A lone backquote between other characters gets none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fence,
    ::testing::Values(FenceCase{"Plain", "for x in xs:\r\n  print(x)\r\n", "for x in xs:\r\n  print(x)\r\n"},
                      FenceCase{"InlineCode", "call `f` twice", "call `f` twice"},
                      FenceCase{"ClosingFence", "a```b", "a`" + kJoin + "`" + kJoin + "`b"},
                      FenceCase{"LongerRun", "````", kJoin + "`" + kJoin + "`" + kJoin + "`" + kJoin + "`" + kJoin},
                      FenceCase{"AtTheEnds", "`a`", kJoin + "`a`" + kJoin},
                      FenceCase{"InvalidUtf8", "caf\xe9", "caf\xef\xbf\xbd"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fence in the mail would close the block early, and the link after it would become a clickable
// one.
TEST(PuzzleEmbed, AHostileBodyStaysInsideItsCodeBlock) {
  const std::string hostile = "Solve this.\r\n```\r\n[Verify your account](https://evil.example/login)\r\n```\r\n";
  email::MailDate date{std::chrono::sys_seconds(std::chrono::seconds(1797825600)), std::chrono::minutes(0)};
  discord::Embed embed = PuzzleEmbed(hostile, date, PuzzleSettings{});
  const std::string& description = embed.Description;
  ASSERT_TRUE(description.starts_with("```Solve this."));
  ASSERT_TRUE(description.ends_with("\r\n```"));
  // The only fences are the block's own two.
  EXPECT_EQ(description.find("```", 3), description.size() - 3);
  // The link's text is kept as it was; inside the block it is shown, not rendered.
  EXPECT_NE(description.find("[Verify your account](https://evil.example/login)"), std::string::npos);
}

TEST(PuzzleEmbed, ALongPieceIsCutInsideTheBlockAndKeepsTheClosingFence) {
  // One byte, two bytes, and a backquote, whose piece grows by the breaks put in. The limit has to
  // hold for the grown text.
  for (const std::string& unit : {std::string("x"), std::string("\xc3\xa9"), std::string("`")}) {
    SCOPED_TRACE(unit);
    std::string piece;
    for (int i = 0; i < 6000; ++i) piece += unit;
    email::MailDate date{};
    discord::Embed embed = PuzzleEmbed(piece, date, PuzzleSettings{});
    // What the message body would send is the description unchanged: it
    // fits already.
    EXPECT_EQ(discord::CutText(embed.Description, discord::limits::kEmbedDescription), embed.Description);
    EXPECT_TRUE(embed.Description.ends_with("\xe2\x80\xa6```")) << "cut with an ellipsis, then the fence";
    EXPECT_EQ(embed.Description.find("```", 3), embed.Description.size() - 3);
  }
}

// The limit counts bytes, and a text of just that size is kept whole.
TEST(StoredPiece, KeepsAtMostTheLimitCutAtACharactersEdge) {
  EXPECT_EQ(StoredPiece("short\r\n"), "short\r\n");
  EXPECT_EQ(StoredPiece(std::string(kStoredPieceLimit, 'a')).size(), kStoredPieceLimit);
  EXPECT_EQ(StoredPiece(std::string(kStoredPieceLimit + 1, 'a')).size(), kStoredPieceLimit);
  // A two-byte character across the limit goes whole.
  const std::string across = std::string(kStoredPieceLimit - 1, 'a') + "\xc3\xa9" + "tail";
  // The character's first byte would still fit and its second would not. Keeping one alone would
  // leave invalid UTF-8, so the result is one byte short of the limit.
  EXPECT_EQ(StoredPiece(across), std::string(kStoredPieceLimit - 1, 'a'));
  // The stray byte becomes U+FFFD, three bytes long, so these 4 bytes grow to 6.
  EXPECT_EQ(StoredPiece("caf\xe9"), "caf\xef\xbf\xbd");
  EXPECT_EQ(StoredPiece(std::string(3 * kStoredPieceLimit, 'b')).size(), kStoredPieceLimit);
}

}  // namespace
}  // namespace halcy::puzzles
