#include <array>
#include <cmath>
#include <string_view>

#include "pkg/dateparse/rules.hpp"

namespace halcy::dateparse {
namespace {

using std::string_view;

constexpr long long kMinute = 60;
constexpr long long kHour = 3600;
constexpr long long kDay = 86400;
// Counts up to this are read (and refused later when the clock cannot hold
// the time); beyond it the arithmetic itself would overflow.
constexpr double kMaxCount = 1e12;

bool IsWord(const Token* t) { return t != nullptr && t->kind == TokenKind::Word; }
bool IsNumber(const Token* t) { return t != nullptr && t->kind == TokenKind::Number && t->value >= 0; }

// ---------------------------------------------------------------------------
// Numbers written as words.

constexpr std::array<string_view, 20> kSmall = {"zero",    "one",     "two",       "three",    "four",
                                                "five",    "six",     "seven",     "eight",    "nine",
                                                "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};

std::optional<int> SmallWord(string_view w) {
  for (std::size_t i = 0; i < kSmall.size(); ++i) {
    if (kSmall[i] == w) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<int> TensWord(string_view w) {
  for (std::size_t i = 2; i < kTens.size(); ++i) {
    if (kTens[i] == w) return static_cast<int>(i) * 10;
  }
  if (w == "fourty") return 40;
  return std::nullopt;
}

// A whole number from 0 to 99 in words: "seven", "twenty", "twenty five",
// "twenty-five".
std::optional<int> NumberWords(Cursor& c) {
  const Token* t = c.Peek();
  if (!IsWord(t)) return std::nullopt;
  if (std::optional<int> small = SmallWord(t->text)) {
    ++c.pos;
    return small;
  }
  std::optional<int> tens = TensWord(t->text);
  if (!tens) return std::nullopt;
  ++c.pos;
  Cursor rest = c;
  rest.Mark('-');
  const Token* u = rest.Peek();
  if (IsWord(u)) {
    std::optional<int> unit = SmallWord(u->text);
    if (unit && *unit >= 1 && *unit <= 9) {
      ++rest.pos;
      c = rest;
      return *tens + *unit;
    }
  }
  return tens;
}

// A whole number in digits or words.
[[maybe_unused]] std::optional<long long> WholeNumber(Cursor& c) {
  const Token* t = c.Peek();
  if (IsNumber(t)) {
    ++c.pos;
    return t->value;
  }
  if (std::optional<int> w = NumberWords(c)) return *w;
  return std::nullopt;
}

// "and a half" after a count or a unit.
bool AndAHalf(Cursor& c) {
  Cursor k = c;
  if (k.Word("and") && k.Word("a") && k.Word("half")) {
    c = k;
    return true;
  }
  return false;
}

// A count of units: digits (with a decimal part), words, "a", "an", "a couple
// of", "a few", "several", "a dozen", and "one and a half".
std::optional<double> Count(Cursor& c) {
  Cursor k = c;
  const Token* t = k.Peek();
  if (t == nullptr) return std::nullopt;
  if (IsNumber(t)) {
    ++k.pos;
    double value = static_cast<double>(t->value);
    // A decimal part: "1.5", "2,5" written without blanks.
    const Token* mark = k.Peek();
    const Token* frac = k.Peek(1);
    if (mark != nullptr && mark->kind == TokenKind::Mark && (mark->text == "." || mark->text == ",") &&
        !mark->spaced && IsNumber(frac) && !frac->spaced && frac->text.size() <= 6) {
      value += static_cast<double>(frac->value) / std::pow(10.0, static_cast<double>(frac->text.size()));
      k.pos += 2;
    }
    if (AndAHalf(k)) value += 0.5;
    c = k;
    return value;
  }
  if (!IsWord(t)) return std::nullopt;
  if (k.Word("a") || k.Word("an")) {
    Cursor m = k;
    if (m.Word("couple")) {
      m.Word("of");
      c = m;
      return 2;
    }
    m = k;
    if (m.Word("few")) {
      c = m;
      return 3;
    }
    m = k;
    if (m.Word("dozen")) {
      c = m;
      return 12;
    }
    m = k;
    // "a half hour" and "a quarter hour" are read with their unit.
    if (m.AnyWord({"half", "quarter"})) return std::nullopt;
    c = k;
    return 1;
  }
  if (k.Word("couple")) {
    k.Word("of");
    c = k;
    return 2;
  }
  if (k.AnyWord({"few", "several"})) {
    c = k;
    return 3;
  }
  if (std::optional<int> w = NumberWords(k)) {
    double value = *w;
    if (AndAHalf(k)) value += 0.5;
    c = k;
    return value;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Units of durations.

enum class Unit { Second, Minute, Hour, Day, Week, Fortnight, Month, Year };

std::optional<Unit> UnitWord(string_view w) {
  struct Name {
    string_view word;
    Unit unit;
  };
  static constexpr Name kNames[] = {
      {"s", Unit::Second},       {"sec", Unit::Second},     {"secs", Unit::Second},
      {"second", Unit::Second},  {"seconds", Unit::Second}, {"m", Unit::Minute},
      {"min", Unit::Minute},     {"mins", Unit::Minute},    {"minute", Unit::Minute},
      {"minutes", Unit::Minute}, {"minuts", Unit::Minute},  {"mintues", Unit::Minute},
      {"minues", Unit::Minute},  {"minets", Unit::Minute},  {"minite", Unit::Minute},
      {"minites", Unit::Minute}, {"mn", Unit::Minute},      {"mns", Unit::Minute},
      {"h", Unit::Hour},         {"hr", Unit::Hour},        {"hrs", Unit::Hour},
      {"hour", Unit::Hour},      {"hours", Unit::Hour},     {"hous", Unit::Hour},
      {"hors", Unit::Hour},      {"houres", Unit::Hour},    {"horus", Unit::Hour},
      {"d", Unit::Day},          {"day", Unit::Day},        {"days", Unit::Day},
      {"dys", Unit::Day},        {"w", Unit::Week},         {"wk", Unit::Week},
      {"wks", Unit::Week},       {"week", Unit::Week},      {"weeks", Unit::Week},
      {"weks", Unit::Week},      {"fortnight", Unit::Fortnight}, {"fortnights", Unit::Fortnight},
      {"mo", Unit::Month},       {"mos", Unit::Month},      {"mth", Unit::Month},
      {"mths", Unit::Month},     {"month", Unit::Month},    {"months", Unit::Month},
      {"monts", Unit::Month},    {"y", Unit::Year},         {"yr", Unit::Year},
      {"yrs", Unit::Year},       {"year", Unit::Year},      {"years", Unit::Year},
  };
  for (const Name& n : kNames) {
    if (n.word == w) return n.unit;
  }
  return std::nullopt;
}

// Adds count units to the offset; false when the count is out of reason.
bool AddUnits(Offset& offset, double count, Unit unit) {
  if (!(count >= 0) || count > kMaxCount) return false;
  const double whole = std::floor(count);
  const double frac = count - whole;
  switch (unit) {
    case Unit::Second:
      offset.seconds += static_cast<long long>(std::llround(count));
      break;
    case Unit::Minute:
      offset.seconds += static_cast<long long>(std::llround(count * kMinute));
      break;
    case Unit::Hour:
      offset.seconds += static_cast<long long>(std::llround(count * kHour));
      break;
    case Unit::Day:
      offset.days += static_cast<long long>(whole);
      offset.seconds += static_cast<long long>(std::llround(frac * kDay));
      break;
    case Unit::Week:
      offset.days += static_cast<long long>(whole) * 7;
      offset.seconds += static_cast<long long>(std::llround(frac * 7 * kDay));
      break;
    case Unit::Fortnight:
      offset.days += static_cast<long long>(whole) * 14;
      offset.seconds += static_cast<long long>(std::llround(frac * 14 * kDay));
      break;
    case Unit::Month:
      offset.months += static_cast<long long>(whole);
      offset.days += static_cast<long long>(std::llround(frac * 30));
      break;
    case Unit::Year:
      offset.years += static_cast<long long>(whole);
      offset.months += static_cast<long long>(std::llround(frac * 12));
      break;
  }
  return true;
}

// One count with its unit: "5 minutes", "an hour and a half", "half an
// hour", "a quarter of an hour", "2h", "1h30m", "1h30".
bool CountedUnit(Cursor& c, Offset& offset) {
  Cursor k = c;
  // "half an hour", "half a day", "quarter of an hour", "a half hour".
  {
    Cursor h = k;
    h.Word("a");
    if (std::optional<string_view> which = h.AnyWord({"half", "quarter"})) {
      h.Word("of");
      h.Word("a") || h.Word("an");
      const Token* u = h.Peek();
      if (IsWord(u)) {
        if (std::optional<Unit> unit = UnitWord(u->text); unit && u->text.size() > 1) {
          ++h.pos;
          if (!AddUnits(offset, *which == "half" ? 0.5 : 0.25, *unit)) return false;
          c = h;
          return true;
        }
      }
    }
  }
  std::optional<double> count = Count(k);
  if (!count) return false;
  k.Word("more");
  const Token* u = k.Peek();
  if (!IsWord(u)) return false;
  std::optional<Unit> unit = UnitWord(u->text);
  if (!unit) return false;
  // Single letters are units only right after digits: "2h", "30 m" is not.
  const bool short_unit = u->text.size() == 1 || u->text == "mo" || u->text == "mn";
  const Token* counted = c.Peek();
  if (short_unit && (!IsNumber(counted) || u->spaced)) {
    if (!(u->text == "h" || u->text == "m" || u->text == "s") || !IsNumber(counted)) return false;
  }
  ++k.pos;
  double total = *count;
  if (AndAHalf(k)) total += 0.5;
  if (!AddUnits(offset, total, *unit)) return false;
  // "1h30": minutes glued to hours without their unit.
  if (*unit == Unit::Hour && short_unit && k.Glued() && IsNumber(k.Peek())) {
    const Token* minutes = k.Peek();
    const Token* after = k.Peek(1);
    if (after == nullptr || after->spaced || after->kind == TokenKind::Mark) {
      if (minutes->value < 60) {
        offset.seconds += minutes->value * kMinute;
        ++k.pos;
      }
    }
  }
  c = k;
  return true;
}

// Counted units one after the other: "1 hour and 30 minutes", "2 hours, 15
// minutes", "1h 30m", "1h30m".
bool DurationBody(Cursor& c, Offset& offset) {
  Offset total;
  Cursor k = c;
  if (!CountedUnit(k, total)) return false;
  for (int more = 0; more < 6; ++more) {
    Cursor n = k;
    n.Mark(',');
    n.Word("and");
    if (!CountedUnit(n, total)) break;
    k = n;
  }
  offset = total;
  c = k;
  return true;
}

// The word before pos, if it is a word.
const Token* PreviousWord(const std::vector<Token>& tokens, std::size_t pos) {
  if (pos == 0) return nullptr;
  const Token& t = tokens[pos - 1];
  return t.kind == TokenKind::Word ? &t : nullptr;
}

Offset Negated(Offset o) {
  o.years = -o.years;
  o.months = -o.months;
  o.days = -o.days;
  o.seconds = -o.seconds;
  return o;
}

// "in 5 minutes", "within an hour", "after 2 days", "5 minutes from now",
// "2 hours later", "5 minutes ago", and a duration alone where a reminder
// begins ("10 mins check the oven", "remind me 5 minutes").
bool Duration(Cursor& c, Parts& parts) {
  Cursor k = c;
  bool lead = false;
  if (k.AnyWord({"in", "within", "after", "every"})) {
    lead = true;
    k.AnyWord({"about", "around", "approximately", "approx", "roughly", "like", "just", "only", "another",
               "exactly", "maybe"});
    Cursor n = k;
    if (n.Word("the") && n.Word("next")) k = n;
  }
  Offset offset;
  if (!DurationBody(k, offset)) return false;
  Cursor tail = k;
  if (tail.Word("from") && (tail.Word("now") || tail.Word("today"))) {
    k = tail;
    lead = true;
  } else if (tail = k; tail.AnyWord({"later", "hence"})) {
    k = tail;
    lead = true;
  } else if (tail = k; tail.AnyWord({"ago", "earlier", "before"})) {
    c = tail;
    parts.offset = Negated(offset);
    return true;
  }
  if (!lead) {
    // A bare duration counts only at the start of the text or right after
    // "me": "for 10 minutes" says how long, not when.
    const Token* before = PreviousWord(*c.tokens, c.pos);
    const bool at_start = c.pos == 0;
    if (!at_start && (before == nullptr || !(before->text == "me" || before->text == "us"))) return false;
  }
  parts.offset = offset;
  c = k;
  return true;
}

using Rule = bool (*)(Cursor&, Parts&);
constexpr Rule kRules[] = {Duration};

}  // namespace

std::optional<RuleMatch> MatchEnglish(const std::vector<Token>& tokens, std::size_t pos) {
  std::optional<RuleMatch> best;
  for (Rule rule : kRules) {
    Cursor c{&tokens, pos};
    Parts parts;
    if (rule(c, parts) && c.pos > pos && (!best || c.pos > best->end)) best = RuleMatch{c.pos, parts};
  }
  return best;
}

}  // namespace halcy::dateparse
