#pragma once
// The two rule sets. Each looks at one token position and answers the
// longest match that begins there, if any.
#include <cstddef>
#include <optional>
#include <vector>

#include "pkg/dateparse/parts.hpp"
#include "pkg/dateparse/tokens.hpp"

namespace halcy::dateparse {

struct RuleMatch {
  std::size_t end = 0;  // one past the match's last token
  Parts parts;
};

// A match must not begin or end inside a run of letters and digits: "5pm" in
// "a5pm" or "at 9" in "at 9x" is no time.
inline bool OnBoundaries(const std::vector<Token>& tokens, std::size_t first, std::size_t end) {
  auto alphanumeric = [](const Token& t) { return t.kind != TokenKind::Mark; };
  if (first > 0 && !tokens[first].spaced && alphanumeric(tokens[first - 1]) && alphanumeric(tokens[first])) {
    return false;
  }
  if (end < tokens.size() && !tokens[end].spaced && alphanumeric(tokens[end - 1]) && alphanumeric(tokens[end])) {
    return false;
  }
  return true;
}

// Finds the words of the text the rules know (once per text, before any
// matching).
void LookUpWords(std::vector<Token>& tokens);

// Whether a match of either rule set can begin at this token.
bool MayBeginMatch(const std::vector<Token>& tokens, std::size_t pos);

// The rule sets replace best with a match at pos on word boundaries that
// ends further than best.end (the caller sets it to pos), and say whether
// they did. A rule writes to its parts only when it matches, so that one
// set of parts serves every rule that fails.

// English words: durations, clock times in words and with am/pm, days,
// weekdays, month names, parts of the day, named days.
bool MatchEnglish(const std::vector<Token>& tokens, std::size_t pos, RuleMatch& best);

// Forms without words: ISO dates, numeric dates (month first), 24-hour clock
// times.
bool MatchNeutral(const std::vector<Token>& tokens, std::size_t pos, RuleMatch& best);

}  // namespace halcy::dateparse
