/*
 * Checks how text is split into words, in two ways. A table of hand-written cases runs through
 * SplitWords, and MatchWords is held against a regular expression that serves as the reference.
 * For that comparison both matchers are reduced to offsets and lengths, so two results agree only
 * when each match sits at the same place, not merely when the characters are alike. The comparison
 * covers every short text over three characters, then longer random ones.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tessara/words.hpp"

namespace tessara {
namespace {

using Words = std::vector<std::string>;

// The name ends up in the test's own name, so two rows must still differ once everything but
// letters and digits has become an underscore.
struct SplitCase {
  const char* name;
  std::string text;  // the content after the prefix
  Words words;
};

// Test output names the case, not the record's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// A quote ends a run as a blank does: a"b"c gives a, then the stretch b, then c. Quotes pair from
// the left, so in the "open and "closed" row the second quote closes the first stretch, closed is
// a plain run and the last quote has no partner and yields nothing.
const SplitCase kSplitCases[] = {
    {"blanks after the prefix are skipped", " ping", {"ping"}},
    {"words keep their case", "PING", {"PING"}},
    {"a line break joins the word", "ping\nmore text", {"ping\nmore", "text"}},
    {"tabs belong to the word", "a\tb c", {"a\tb", "c"}},
    {"prefix remainder", ".ping", {".ping"}},
    {"quoted stretch is one word", "say \"a b\" z", {"say", "a b", "z"}},
    {"empty quotes give an empty word", "\"\"", {""}},
    {"quoted blank", "\" \"", {" "}},
    {"unclosed quote is skipped", "say x \"y", {"say", "x", "y"}},
    {"nothing", "", {}},
    {"only blanks", "   ", {}},
    {"several blanks separate once", "say  a   b", {"say", "a", "b"}},
    {"quotes split a run", "a\"b\"c", {"a", "b", "c"}},
    {"quoted stretch ends at the next quote", "say \"open and \"closed\"", {"say", "open and ", "closed"}},
    {"third quote unclosed", "\"\"\"", {""}},
    {"multi-byte text",
     "say \"h\xC3\xA9llo w\xC3\xB6rld\" \xF0\x9F\x98\x80",
     {"say", "h\xC3\xA9llo w\xC3\xB6rld", "\xF0\x9F\x98\x80"}},
    {"mentions stay whole", "kick <@!1234> \"being rude\"", {"kick", "<@!1234>", "being rude"}},
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Words) { EXPECT_EQ(SplitWords(GetParam().text), GetParam().words); }

// gtest takes only letters, digits and underscores in a parameter's name: "multi-byte text"
// becomes multi_byte_text.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTest, ::testing::ValuesIn(kSplitCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // The cast matters: isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// Only the ends are stripped: ""x"y""" keeps the quote between x and y.
TEST(TrimQuotes, RemovesEveryLeadingAndTrailingQuote) {
  EXPECT_EQ(TrimQuotes("\"a b\""), "a b");
  EXPECT_EQ(TrimQuotes("\"\""), "");
  EXPECT_EQ(TrimQuotes("\"\"x\"y\"\"\""), "x\"y");
  EXPECT_EQ(TrimQuotes("plain"), "plain");
}

// Each match as (offset, length) within the text.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The offset is a pointer difference, which holds only while the views point into this same text.
// Quotes count as part of a match: a "b" gives (0,1) and (2,3).
Spans scannerSpans(const std::string& text) {
  Spans spans;
  for (std::string_view w : MatchWords(text)) spans.emplace_back(std::size_t(w.data() - text.data()), w.size());
  return spans;
}

Spans regexSpans(const std::string& text) {
  // Static because building a regex is slow and this runs for tens of thousands of texts. A quote
  // without a partner fits neither alternative, so the search steps over it: "y matches only y, at
  // offset 1.
  static const std::regex pattern("[^ \"]+|\"([^\"]*)\"", std::regex::ECMAScript);
  Spans spans;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    spans.emplace_back(std::size_t(it->position(0)), std::size_t(it->length(0)));
  }
  return spans;
}

// Every text of up to eight characters over blank, quote and a letter.
TEST(MatchWords, SameAsThePatternOnEveryShortText) {
  const char alphabet[] = {' ', '"', 'a'};
  std::size_t checked = 0;
  for (int length = 0; length <= 8; ++length) {
    // The digits count in base 3, lowest place first, each one an index into the alphabet.
    std::vector<int> digits(length, 0);
    while (true) {
      std::string text;
      for (int d : digits) text.push_back(alphabet[d]);
      ASSERT_EQ(scannerSpans(text), regexSpans(text)) << "text: [" << text << "]";
      ++checked;
      int i = 0;
      while (i < length && ++digits[i] == 3) digits[i++] = 0;
      // The carry ran past the last digit, so every text of this length has been seen. Length 0
      // stops here after checking the empty text once.
      if (i == length) break;
    }
  }
  // The sum of 3^0 to 3^8, which shows that the counter skipped nothing.
  EXPECT_EQ(checked, 9841u);
}

// Random texts over blanks, quotes, tabs, line breaks, letters, multi-byte
// UTF-8 (and a stray continuation byte and a NUL, which are plain bytes to
// both).
TEST(MatchWords, SameAsThePatternOnRandomTexts) {
  // Blank and quote stand three times each among the 20 pieces, so that quoted stretches come up
  // often. The NUL needs the count constructor, since a literal would end before it.
  const std::vector<std::string> pieces = {" ",
                                           " ",
                                           " ",
                                           "\"",
                                           "\"",
                                           "\"",
                                           "\t",
                                           "\n",
                                           "a",
                                           "b",
                                           "Z",
                                           "@",
                                           "<",
                                           "#",
                                           "\xC3\xA9",
                                           "\xC2\xB5",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\x80",
                                           std::string(1, '\0')};
  // A fixed seed, so a failing case number can be run again.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int n = 0; n < 50'000; ++n) {
    std::string text;
    for (int i = length(rng); i > 0; --i) text += pieces[pick(rng)];
    ASSERT_EQ(scannerSpans(text), regexSpans(text)) << "case " << n << ", text: [" << text << "]";
  }
}

}  // namespace
}  // namespace tessara
