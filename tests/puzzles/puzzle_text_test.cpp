// The puzzle piece and its embed.
#include <gtest/gtest.h>

#include <string>

#include "pkg/puzzles/puzzles.hpp"

namespace halcy::puzzles {
namespace {

struct CutCase {
  const char* name;
  std::string text;
  std::string piece;
};
// Puts the case name in failure messages in place of the raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Cut : public ::testing::TestWithParam<CutCase> {};

// Nothing is trimmed: white space and the line break before the hyphens stay in the piece. Nine
// hyphens do not separate, and a run longer than ten is cut at its start.
TEST_P(Cut, KeepsTheTextBeforeTheFirstTenHyphens) { EXPECT_EQ(CutPuzzle(GetParam().text), GetParam().piece); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Cut,
    ::testing::Values(CutCase{"NoHyphens", "  whole text \r\n", "  whole text \r\n"},
                      CutCase{"NineHyphens", "a ---------  b", "a ---------  b"},
                      CutCase{"TenHyphens", "puzzle\r\n----------\r\nfooter", "puzzle\r\n"},
                      CutCase{"FirstOfSeveral", "a----------b----------c", "a"},
                      CutCase{"LongerRun", "a--------------------b", "a"},
                      CutCase{"AtTheStart", "----------rest", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PuzzleEmbed, CodeBlockDateAndFixedTexts) {
  email::MailDate date{std::chrono::sys_seconds(std::chrono::seconds(1797825600)), std::chrono::minutes(-270)};
  discord::Embed embed = PuzzleEmbed("p\r\n", date, PuzzleSettings{"https://example.org/p"});
  EXPECT_EQ(embed.Title, "Daily Coding Problem");
  EXPECT_EQ(embed.URL, "https://example.org/p");
  EXPECT_EQ(embed.Description, "```p\r\n```");
  EXPECT_EQ(embed.Timestamp, date.Rfc3339());
  // The date and time take 19 characters, as in 2026-12-21T06:00:00, so the rest is the offset.
  // -270 minutes are -(4 * 60 + 30), hence -04:30.
  EXPECT_EQ(embed.Timestamp.substr(19), "-04:30");
  ASSERT_TRUE(embed.Footer);
  EXPECT_EQ(embed.Footer->Text, "Daily Coding Problem");
  EXPECT_FALSE(embed.Color);
}

}  // namespace
}  // namespace halcy::puzzles
