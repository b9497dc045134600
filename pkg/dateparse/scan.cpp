#include "pkg/dateparse/scan.hpp"

#include <vector>

#include "pkg/dateparse/resolve.hpp"
#include "pkg/dateparse/rules.hpp"
#include "pkg/dateparse/tokens.hpp"

namespace halcy::dateparse {
namespace {

// The most characters between two matches of one cluster.
constexpr std::size_t kClusterGap = 5;

bool Alphanumeric(const Token& t) { return t.kind != TokenKind::Mark; }

// A match must not begin or end inside a run of letters and digits: "5pm" in
// "a5pm" or "at 9" in "at 9x" is no time.
bool OnBoundaries(const std::vector<Token>& tokens, std::size_t first, std::size_t end) {
  if (first > 0 && !tokens[first].spaced && Alphanumeric(tokens[first - 1]) && Alphanumeric(tokens[first])) {
    return false;
  }
  if (end < tokens.size() && !tokens[end].spaced && Alphanumeric(tokens[end - 1]) && Alphanumeric(tokens[end])) {
    return false;
  }
  return true;
}

// The longest match at pos of either rule set; on a tie the English one.
std::optional<RuleMatch> LongestAt(const std::vector<Token>& tokens, std::size_t pos) {
  std::optional<RuleMatch> english = MatchEnglish(tokens, pos);
  if (english && !OnBoundaries(tokens, pos, english->end)) english.reset();
  std::optional<RuleMatch> neutral = MatchNeutral(tokens, pos);
  if (neutral && !OnBoundaries(tokens, pos, neutral->end)) neutral.reset();
  if (english && neutral) return neutral->end > english->end ? neutral : english;
  return english ? english : neutral;
}

}  // namespace

Scanned Scan(std::string_view text, std::chrono::system_clock::time_point base) {
  Tokens tokens;
  Tokenize(text, tokens);
  const std::vector<Token>& list = tokens.list;

  Scanned out;
  Parts parts;
  std::size_t cluster_begin = 0;  // bytes
  std::size_t cluster_end = 0;
  bool any = false;
  for (std::size_t pos = 0; pos < list.size();) {
    // Past the cluster's reach: nothing further can join it.
    if (any && list[pos].begin > cluster_end + kClusterGap) break;
    std::optional<RuleMatch> match = LongestAt(list, pos);
    if (!match) {
      ++pos;
      continue;
    }
    const std::size_t begin = list[pos].begin;
    if (!any) {
      cluster_begin = begin;
      parts = match->parts;
      any = true;
    } else {
      parts.Merge(match->parts);
    }
    cluster_end = list[match->end - 1].end;
    pos = match->end;
  }
  if (!any) return out;
  std::optional<std::chrono::system_clock::time_point> time = Resolve(parts, base);
  if (!time) {
    out.error = "time out of range";
    return out;
  }
  out.found = Found{cluster_begin, cluster_end - cluster_begin, *time};
  return out;
}

}  // namespace halcy::dateparse
