#pragma once
// The text as words, numbers and single marks, each with its place in the
// text. Words are ASCII letters (with inner apostrophes, "o'clock"), lowered;
// numbers are runs of digits; every other byte that is not blank is a mark
// of its own (a curly apostrophe counts as "'"; other non-ASCII letters are
// one mark per character).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halcy::dateparse {

enum class TokenKind { Word, Number, Mark };

// What the rules know about a word, looked up once per word of the text.
struct WordInfo {
  bool begins = false;       // a match can begin with it
  bool lead_only = false;    // it only leads into a time: "in", "the", "next"
  bool substance = false;    // it says something of the time itself
  bool tomorrow = false;     // "tomorrow" or one of its spellings
  int small = -1;            // "zero" to "nineteen"
  int tens = -1;             // "twenty" to "ninety"
  int ordinal = -1;          // "first" to "twentieth", "thirtieth"
  int unit = -1;             // a unit of durations
  int weekday = -1;          // 0 Sunday .. 6 Saturday
  int month = -1;            // 1 .. 12
  bool abbreviated = false;  // a weekday's short name
  bool ambiguous = false;    // a month name that is an ordinary word too
  bool zone = false;         // a zone name or the first word of one
};

struct Token {
  TokenKind kind = TokenKind::Mark;
  std::size_t begin = 0;           // byte offset in the text
  std::size_t end = 0;             // one past the last byte
  std::string_view text;           // lowered word, digits, or the mark
  long long value = -1;            // a number's value; -1 for more than 9 digits
  bool spaced = true;              // blank (or the start of the text) before it
  const WordInfo* info = nullptr;  // a word the rules know, else null
};

// The tokens view the buffer, so the whole stays in one place.
struct Tokens {
  std::string buffer;  // the lowered texts the tokens view
  std::vector<Token> list;

  Tokens() = default;
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;
};

void Tokenize(std::string_view text, Tokens& out);

}  // namespace halcy::dateparse
