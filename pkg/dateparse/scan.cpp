#include "pkg/dateparse/scan.hpp"

#include <vector>

#include "pkg/dateparse/resolve.hpp"
#include "pkg/dateparse/rules.hpp"
#include "pkg/dateparse/tokens.hpp"

namespace halcy::dateparse {
namespace {

// The most characters between two matches of one cluster.
constexpr std::size_t kClusterGap = 5;

// Characters (not bytes: "☕" is one) from `from` to `to`, counted up to
// one more than the cluster gap.
std::size_t GapCharacters(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to && count <= kClusterGap; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool Alphanumeric(const Token& t) { return t.kind != TokenKind::Mark; }

}  // namespace

Scanned Scan(std::string_view text, std::chrono::system_clock::time_point base) {
  Tokens tokens;
  Tokenize(text, tokens);
  LookUpWords(tokens.list);
  const std::vector<Token>& list = tokens.list;

  Scanned out;
  Parts parts;
  RuleMatch match;
  std::size_t cluster_begin = 0;  // bytes
  std::size_t cluster_end = 0;
  bool any = false;
  for (std::size_t pos = 0; pos < list.size();) {
    // Past the cluster's reach: nothing further can join it.
    if (any && GapCharacters(text, cluster_end, list[pos].begin) > kClusterGap) break;
    // A match never begins inside a run of letters and digits ("a5pm"), so
    // such a position needs no rule at all.
    const bool inside_word =
        pos > 0 && !list[pos].spaced && Alphanumeric(list[pos - 1]) && Alphanumeric(list[pos]);
    match.end = pos;
    // The longest match of either rule set; on a tie the English one.
    const bool found = !inside_word && MayBeginMatch(list, pos) &&
                       (MatchEnglish(list, pos, match) | MatchNeutral(list, pos, match));
    if (!found) {
      ++pos;
      continue;
    }
    const std::size_t begin = list[pos].begin;
    if (!any) {
      cluster_begin = begin;
      parts = match.parts;
      any = true;
    } else {
      parts.Merge(match.parts);
    }
    cluster_end = list[match.end - 1].end;
    pos = match.end;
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
