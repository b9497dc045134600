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

// What the words outside the phrase say of an hour left open: "at 6 to wake
// up" is six in the morning, "at 12 to eat lunch" noon, "at 8 for dinner"
// eight in the evening.
Hint HintOf(const std::vector<Token>& list, std::size_t phrase_begin, std::size_t phrase_end) {
  static constexpr std::string_view kMorning[] = {"wake",    "waking",  "breakfast", "alarm", "sunrise",
                                                  "jog",     "jogging", "run",       "gym",   "workout",
                                                  "commute", "shower",  "coffee"};
  static constexpr std::string_view kNoon[] = {"lunch", "lunchtime", "brunch"};
  static constexpr std::string_view kEvening[] = {"dinner", "supper", "bed",   "bedtime",
                                                  "sleep",  "party",  "movie", "drinks"};
  auto any = [](std::string_view w, const auto& words) {
    for (std::string_view k : words) {
      if (Same(k, w)) return true;
    }
    return false;
  };
  for (const Token& t : list) {
    if (t.kind != TokenKind::Word || (t.begin >= phrase_begin && t.end <= phrase_end)) continue;
    if (any(t.text, kMorning)) return Hint::Morning;
    if (any(t.text, kNoon)) return Hint::Noon;
    if (any(t.text, kEvening)) return Hint::Evening;
  }
  return Hint::None;
}

}  // namespace

Scanned Scan(std::string_view text, std::chrono::system_clock::time_point base, const Zone& zone) {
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
    const bool inside_word = pos > 0 && !list[pos].spaced && Alphanumeric(list[pos - 1]) && Alphanumeric(list[pos]);
    match.end = pos;
    // The longest match of either rule set; on a tie the English one.
    const bool found =
        !inside_word && MayBeginMatch(list, pos) && (MatchEnglish(list, pos, match) | MatchNeutral(list, pos, match));
    if (!found) {
      ++pos;
      continue;
    }
    const std::size_t begin = list[pos].begin;
    if (!any && match.parts.ZoneOnly()) {
      // "UTC" alone is no time: a zone only joins one.
      ++pos;
      continue;
    }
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
  const bool timed = parts.relative_days || parts.weekday || parts.day || parts.month || parts.clock ||
                     parts.part != DayPart::None || parts.anchor != Anchor::None;
  // "half an hour before the meeting": counted from a time the text does
  // not give.
  if (parts.needs_time && !timed) return out;
  // "at the same time" says nothing without a day.
  if (parts.same_time && !timed && !parts.offset) return out;
  if (parts.impossible) {
    out.error = kNoSuchDate;
    return out;
  }
  // A repeating time with a day or clock time of its own begins there
  // ("every day at 9" is the next 9:00); alone it begins one step on.
  if (parts.repeat && timed) parts.offset.reset();
  if (parts.clock && !parts.clock->exact && parts.clock->meridiem == Meridiem::None) {
    parts.hint = HintOf(list, cluster_begin, cluster_end);
  }
  const Resolved resolved = Resolve(parts, base, parts.zone ? *parts.zone : zone);
  if (resolved.no_such_date) {
    out.error = kNoSuchDate;
    return out;
  }
  if (!resolved.time) {
    out.error = kOutOfRange;
    return out;
  }
  out.found = Found{cluster_begin, cluster_end - cluster_begin, *resolved.time, parts.repeat, parts.zone};
  return out;
}

}  // namespace halcy::dateparse
