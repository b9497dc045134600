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

// English words: durations, clock times in words and with am/pm, days,
// weekdays, month names, parts of the day, named days.
std::optional<RuleMatch> MatchEnglish(const std::vector<Token>& tokens, std::size_t pos);

// Forms without words: ISO dates, numeric dates (month first), 24-hour clock
// times.
std::optional<RuleMatch> MatchNeutral(const std::vector<Token>& tokens, std::size_t pos);

}  // namespace halcy::dateparse
