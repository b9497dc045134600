#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <vector>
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

std::optional<Meridiem> MeridiemWord(Cursor& c);
std::optional<int> MinutesAfter(Cursor& c, bool dot_allowed);
std::optional<int> MonthWord(const Token& t, bool& ambiguous);
std::optional<int> YearAfter(Cursor& c);
std::optional<int> DayOfMonth(Cursor& c, bool& ordinal);

// ---------------------------------------------------------------------------
// Numbers written as words.

constexpr std::array<string_view, 20> kSmall = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};

std::optional<int> SmallWord(const Token& t) {
  if (t.info == nullptr || t.info->small < 0) return std::nullopt;
  return t.info->small;
}

std::optional<int> TensWord(const Token& t) {
  if (t.info == nullptr || t.info->tens < 0) return std::nullopt;
  return t.info->tens;
}

// A whole number from 0 to 99 in words: "seven", "twenty", "twenty five",
// "twenty-five".
std::optional<int> NumberWords(Cursor& c) {
  const Token* t = c.Peek();
  if (!IsWord(t)) return std::nullopt;
  if (std::optional<int> small = SmallWord(*t)) {
    ++c.pos;
    return small;
  }
  std::optional<int> tens = TensWord(*t);
  if (!tens) return std::nullopt;
  ++c.pos;
  Cursor rest = c;
  rest.Mark('-');
  const Token* u = rest.Peek();
  if (IsWord(u)) {
    std::optional<int> unit = SmallWord(*u);
    if (unit && *unit >= 1 && *unit <= 9) {
      ++rest.pos;
      c = rest;
      return *tens + *unit;
    }
  }
  return tens;
}

// A whole number in digits or words.
std::optional<long long> WholeNumber(Cursor& c) {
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
    if (mark != nullptr && mark->kind == TokenKind::Mark && (mark->text == "." || mark->text == ",") && !mark->spaced &&
        IsNumber(frac) && !frac->spaced && frac->text.size() <= 6) {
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

struct UnitName {
  string_view word;
  Unit unit;
};
constexpr UnitName kUnitNames[] = {
    {"s", Unit::Second},
    {"sec", Unit::Second},
    {"secs", Unit::Second},
    {"second", Unit::Second},
    {"seconds", Unit::Second},
    {"m", Unit::Minute},
    {"min", Unit::Minute},
    {"mins", Unit::Minute},
    {"minute", Unit::Minute},
    {"minutes", Unit::Minute},
    {"minuts", Unit::Minute},
    {"minuets", Unit::Minute},
    {"minuet", Unit::Minute},
    {"mintues", Unit::Minute},
    {"minues", Unit::Minute},
    {"minets", Unit::Minute},
    {"minite", Unit::Minute},
    {"minites", Unit::Minute},
    {"mn", Unit::Minute},
    {"mns", Unit::Minute},
    {"h", Unit::Hour},
    {"hr", Unit::Hour},
    {"hrs", Unit::Hour},
    {"hour", Unit::Hour},
    {"hours", Unit::Hour},
    {"hous", Unit::Hour},
    {"hors", Unit::Hour},
    {"houres", Unit::Hour},
    {"horus", Unit::Hour},
    {"d", Unit::Day},
    {"day", Unit::Day},
    {"days", Unit::Day},
    {"dys", Unit::Day},
    {"w", Unit::Week},
    {"wk", Unit::Week},
    {"wks", Unit::Week},
    {"week", Unit::Week},
    {"weeks", Unit::Week},
    {"weks", Unit::Week},
    {"fortnight", Unit::Fortnight},
    {"fortnights", Unit::Fortnight},
    {"mo", Unit::Month},
    {"mos", Unit::Month},
    {"mth", Unit::Month},
    {"mths", Unit::Month},
    {"month", Unit::Month},
    {"months", Unit::Month},
    {"monts", Unit::Month},
    {"y", Unit::Year},
    {"yr", Unit::Year},
    {"yrs", Unit::Year},
    {"year", Unit::Year},
    {"years", Unit::Year},
};

std::optional<Unit> UnitWord(const Token& t) {
  if (t.info == nullptr || t.info->unit < 0) return std::nullopt;
  return static_cast<Unit>(t.info->unit);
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
        if (std::optional<Unit> unit = UnitWord(*u); unit && u->text.size() > 1) {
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
  {
    // A range, "10 to 15 minutes", "2-3 days", "1 or 2 hours": its first
    // count.
    Cursor r = k;
    if ((r.Word("to") || r.Mark('-') || r.Word("or")) && Count(r)) k = r;
  }
  k.Word("more");
  const Token* u = k.Peek();
  if (!IsWord(u)) return false;
  std::optional<Unit> unit = UnitWord(*u);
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
// The repetition a duration after "every" stands for: one unit and its
// count ("every 90 minutes", "every 2 weeks"); none for a mix of calendar
// and clock units or less than a minute.
std::optional<Repeat> RepeatOf(const Offset& o) {
  const int kinds = (o.years != 0) + (o.months != 0) + (o.days != 0) + (o.seconds != 0);
  if (kinds != 1) return std::nullopt;
  if (o.years > 0) return Repeat{o.years, RepeatUnit::Year};
  if (o.months > 0) return Repeat{o.months, RepeatUnit::Month};
  if (o.days > 0) return o.days % 7 == 0 ? Repeat{o.days / 7, RepeatUnit::Week} : Repeat{o.days, RepeatUnit::Day};
  if (o.seconds >= kMinute && o.seconds % kMinute == 0) {
    return o.seconds % kHour == 0 ? Repeat{o.seconds / kHour, RepeatUnit::Hour}
                                  : Repeat{o.seconds / kMinute, RepeatUnit::Minute};
  }
  return std::nullopt;
}

// Whether a time can begin at the cursor: "before 5pm", "from tomorrow".
bool TimeFollows(const Cursor& c) {
  const Token* t = c.Peek();
  if (t == nullptr) return false;
  if (t->kind == TokenKind::Number) return true;
  return t->kind == TokenKind::Word && t->info != nullptr && t->info->begins;
}

bool Duration(Cursor& c, Parts& parts) {
  Cursor k = c;
  bool lead = false;
  bool every = false;
  if (k.AnyWord({"in", "within", "after", "every", "each"})) {
    lead = true;
    const string_view w = (*k.tokens)[k.pos - 1].text;
    every = w == "every" || w == "each";
    if (w == "in") {
      // "in 1:30": an hour and a half, not a clock time.
      const Token* h = k.Peek();
      Cursor m = k;
      if (IsNumber(h) && h->text.size() <= 2) {
        ++m.pos;
        if (std::optional<int> minutes = MinutesAfter(m, false)) {
          const Token* after = m.Peek();
          const bool clockish = after != nullptr && !after->spaced && after->kind == TokenKind::Mark;
          Cursor am = m;
          if (!clockish && !MeridiemWord(am)) {
            parts.offset = Offset{0, 0, 0, h->value * kHour + *minutes * kMinute};
            c = m;
            return true;
          }
        }
      }
    }
    if (every) {
      // "every day", "every other week", "every hour": one unit, no count.
      Cursor e = k;
      long long count = 1;
      if (e.Word("other")) count = 2;
      const Token* u = e.Peek();
      if (IsWord(u) && u->text.size() > 1) {
        if (std::optional<Unit> unit = UnitWord(*u)) {
          Offset once;
          if (!AddUnits(once, static_cast<double>(count), *unit)) return false;
          std::optional<Repeat> repeat = RepeatOf(once);
          if (!repeat) return false;
          ++e.pos;
          parts.offset = once;
          parts.repeat = repeat;
          c = e;
          return true;
        }
      }
    }
    k.AnyWord({"about", "around", "approximately", "approx", "roughly", "like", "just", "only", "another", "exactly",
               "maybe"});
    Cursor n = k;
    if (n.Word("the") && n.Word("next")) k = n;
  }
  Offset offset;
  {
    // "in a bit", "in a little while": half an hour, an hour.
    Cursor v = k;
    const Token* before = PreviousWord(*c.tokens, c.pos);
    if (lead && (*c.tokens)[c.pos].text == "in" && !(before != nullptr && before->text == "once") && v.Word("a")) {
      v.Word("little");
      if (std::optional<string_view> w = v.AnyWord({"bit", "while"})) {
        parts.offset = Offset{0, 0, 0, *w == "bit" ? 30 * kMinute : kHour};
        c = v;
        return true;
      }
    }
  }
  if (!DurationBody(k, offset)) return false;
  Cursor tail = k;
  if (tail.Word("from") && (tail.Word("now") || tail.Word("today"))) {
    k = tail;
    lead = true;
  } else if (tail = k; !every && tail.Word("from") && TimeFollows(tail)) {
    // "a week from tomorrow", "2 days from friday": counted from the day
    // that follows, which joins the phrase.
    k = tail;
    lead = true;
    parts.offset_from_time = true;
    parts.needs_time = true;
  } else if (tail = k; tail.AnyWord({"later", "hence"})) {
    k = tail;
    lead = true;
  } else if (tail = k; tail.AnyWord({"ago", "earlier"})) {
    c = tail;
    parts.offset = Negated(offset);
    return true;
  } else if (tail = k; !every && tail.AnyWord({"before", "after"})) {
    // "30 minutes before 5pm", "an hour after noon": the time that follows
    // moves by the duration. Without one ("before the meeting") there is no
    // time to count from.
    const bool before = (*tail.tokens)[tail.pos - 1].text == "before";
    parts.offset = before ? Negated(offset) : offset;
    parts.offset_from_time = true;
    parts.needs_time = true;
    c = tail;
    return true;
  }
  if (every) {
    std::optional<Repeat> repeat = RepeatOf(offset);
    if (!repeat) return false;
    parts.repeat = repeat;
  }
  if (!lead) {
    // A bare duration counts only in digits, at the start of the text or
    // right after "me": "for 10 minutes" says how long, not when, and "a
    // second opinion" is no time at all.
    const Token* before = PreviousWord(*c.tokens, c.pos);
    const bool at_start = c.pos == 0;
    if (!IsNumber(c.Peek())) return false;
    if (!at_start && (before == nullptr || !(before->text == "me" || before->text == "us"))) return false;
  }
  parts.offset = offset;
  c = k;
  return true;
}

// ---------------------------------------------------------------------------
// Clock times.

// Words that may follow a bare number read as an hour after a loose lead
// ("around 5 tomorrow"); any other word makes it a count ("about 5 topics").
bool TimeContextWord(string_view w) {
  static constexpr string_view kWords[] = {
      "tomorrow", "tmrw",   "tonight",  "today",  "on",      "this",      "next",    "in",     "at",      "and",
      "or",       "ish",    "then",     "please", "pls",     "to",        "for",     "monday", "tuesday", "wednesday",
      "thursday", "friday", "saturday", "sunday", "morning", "afternoon", "evening", "night"};
  for (string_view k : kWords) {
    if (Same(k, w)) return true;
  }
  return false;
}

// "am", "pm", "a.m.", "p.m.", and "a" or "p" glued to the number ("5p").
std::optional<Meridiem> MeridiemWord(Cursor& c) {
  Cursor k = c;
  const Token* t = k.Peek();
  if (!IsWord(t)) return std::nullopt;
  Meridiem m;
  if (t->text == "am" || t->text == "pm") {
    m = t->text == "am" ? Meridiem::Am : Meridiem::Pm;
    ++k.pos;
  } else if (t->text == "a" || t->text == "p") {
    m = t->text == "a" ? Meridiem::Am : Meridiem::Pm;
    ++k.pos;
    // "a.m." / "p.m."; a lone "a" or "p" only glued to its number ("5p").
    Cursor d = k;
    if (d.Glued() && d.Mark('.') && d.Glued() && d.Word("m")) {
      k = d;
      Cursor e = k;
      if (e.Glued() && e.Mark('.')) k = e;
    } else if (t->spaced) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  c = k;
  return m;
}

bool OClock(Cursor& c) {
  Cursor k = c;
  if (k.AnyWord({"o'clock", "oclock"})) {
    c = k;
    return true;
  }
  k = c;
  if (k.Word("o") && k.Mark('\'') && k.Word("clock")) {
    c = k;
    return true;
  }
  return false;
}

// Two digits of minutes (or seconds) glued after a ':' or '.'.
std::optional<int> MinutesAfter(Cursor& c, bool dot_allowed) {
  Cursor k = c;
  const Token* mark = k.Peek();
  const Token* digits = k.Peek(1);
  if (mark == nullptr || mark->kind != TokenKind::Mark || mark->spaced) return std::nullopt;
  if (!(mark->text == ":" || (dot_allowed && mark->text == "."))) return std::nullopt;
  if (!IsNumber(digits) || digits->spaced || digits->text.size() != 2 || digits->value > 59) return std::nullopt;
  k.pos += 2;
  c = k;
  return static_cast<int>(digits->value);
}

// An hour in words or digits with what may follow it: "5", "5:30", "5.30",
// "0930" (with lead), "five", "five thirty", then am/pm or "o'clock".
// Without a lead word ("at") the time needs minutes, am/pm or "o'clock".
bool ClockNumber(Cursor& c, Clock& clock, bool lead) {
  Cursor k = c;
  const Token* t = k.Peek();
  if (t == nullptr) return false;
  Clock out;
  bool minutes_given = false;
  if (IsNumber(t)) {
    if (t->text.size() == 4 && lead) {
      // "at 0930", "at 1530".
      const long long hh = t->value / 100, mm = t->value % 100;
      if (hh > 23 || mm > 59) return false;
      ++k.pos;
      out.hour = static_cast<int>(hh);
      out.minute = static_cast<int>(mm);
      out.exact = true;
      minutes_given = true;
    } else {
      if (t->text.size() > 2 || t->value > 24) return false;
      ++k.pos;
      out.hour = static_cast<int>(t->value);
      if (t->text.size() == 2 && t->text[0] == '0') out.exact = true;
      if (std::optional<int> mm = MinutesAfter(k, true)) {
        // "3.30" is a time only with a lead or am/pm; "version 3.5" is not.
        out.minute = *mm;
        minutes_given = true;
        if (std::optional<int> ss = MinutesAfter(k, false)) out.second = *ss;
      }
    }
  } else if (IsWord(t)) {
    Cursor w = k;
    std::optional<int> hour = NumberWords(w);
    if (!hour || *hour < 1 || *hour > 12) return false;
    // "twenty five" read as one number is not an hour; "five thirty" is
    // five, then thirty minutes.
    k = w;
    out.hour = *hour;
    Cursor m = k;
    if (std::optional<int> minutes = NumberWords(m); minutes && *minutes >= 10 && *minutes < 60) {
      out.minute = *minutes;
      minutes_given = true;
      k = m;
    } else if (m = k; m.Word("oh")) {
      if (std::optional<int> minutes2 = NumberWords(m); minutes2 && *minutes2 >= 1 && *minutes2 <= 9) {
        out.minute = *minutes2;
        minutes_given = true;
        k = m;
      }
    }
  } else {
    return false;
  }
  bool marked = false;
  if (std::optional<Meridiem> m = MeridiemWord(k)) {
    if (out.hour > 12 && *m == Meridiem::Am) return false;
    if (out.hour == 0 || out.hour > 12) {
      out.exact = true;
    } else {
      out.meridiem = *m;
    }
    marked = true;
  } else if (OClock(k)) {
    marked = true;
  }
  if (out.hour == 24 && (out.minute != 0 || out.second != 0)) return false;
  if (!lead && !marked) {
    // Without "at" or am/pm only "17:30" in digits is a time: not "3.30",
    // not "five".
    const bool dotted = minutes_given && (*c.tokens)[c.pos + 1].text == ".";
    if (!IsNumber(t) || !minutes_given || dotted) return false;
  }
  if (out.hour > 12 || out.hour == 0) out.exact = true;
  clock = out;
  c = k;
  return true;
}

// "noon", "midday", "midnight", "lunch".
bool NamedClock(Cursor& c, Clock& clock, bool lead) {
  Cursor k = c;
  k.Word("the");
  if (k.AnyWord({"noon", "midday", "mid-day", "noonish"})) {
    clock = Clock{12, 0, 0, Meridiem::None, true};
  } else if (k.AnyWord({"midnight", "midnite"})) {
    clock = Clock{24, 0, 0, Meridiem::None, true};
  } else if (lead && k.AnyWord({"lunch", "lunchtime"})) {
    clock = Clock{12, 0, 0, Meridiem::None, true};
  } else {
    return false;
  }
  c = k;
  return true;
}

// "half past four", "quarter to five", "ten past six", "20 to 7" (with a
// lead), "half four".
bool PastTo(Cursor& c, Clock& clock, bool lead) {
  Cursor k = c;
  int minutes = 0;
  bool words = false;
  Cursor h = k;
  h.Word("a");
  if (h.Word("half")) {
    minutes = 30;
    words = true;
    k = h;
  } else if (h = k, h.Word("a"), h.Word("quarter")) {
    minutes = 15;
    words = true;
    k = h;
  } else {
    const Token* t = k.Peek();
    if (IsNumber(t)) {
      if (!lead || t->value < 1 || t->value > 59 || t->text.size() > 2) return false;
      minutes = static_cast<int>(t->value);
      ++k.pos;
    } else if (std::optional<int> w = NumberWords(k); w && *w >= 1 && *w < 60) {
      minutes = *w;
      if (!lead) {
        // "ten past six" is plain enough without "at"; "two to five" is not.
        words = *w == 5 || *w == 10 || *w == 20 || *w == 25;
      }
    } else {
      return false;
    }
    k.AnyWord({"minutes", "minute", "mins", "min"});
  }
  std::optional<string_view> way = k.AnyWord({"past", "after", "to", "till", "before"});
  if (!way) {
    // "half four" (British for 4:30), after "at" only.
    if (minutes == 30 && words && lead) {
      Cursor n = k;
      std::optional<long long> hour = WholeNumber(n);
      if (hour && *hour >= 1 && *hour <= 12) {
        clock = Clock{static_cast<int>(*hour), 30, 0, Meridiem::None, false};
        c = n;
        return true;
      }
    }
    return false;
  }
  if (!words && !lead) return false;
  Cursor n = k;
  int hour = 0;
  bool exact = false;
  if (NamedClock(n, clock, false)) {
    hour = clock.hour;
    exact = true;
  } else if (std::optional<long long> value = WholeNumber(n); value && *value >= 0 && *value <= 23) {
    hour = static_cast<int>(*value);
  } else {
    return false;
  }
  Clock out{hour, 0, 0, Meridiem::None, exact || hour > 12 || hour == 0};
  if (*way == "past" || *way == "after") {
    if (hour == 24) hour = 0;
    out.hour = hour;
    out.minute = minutes;
  } else {
    out.hour = hour - 1;
    out.minute = 60 - minutes;
    if (out.hour < 0) out.hour = 23;
    if (out.hour == 0) out.hour = 12, out.exact = false;
  }
  if (std::optional<Meridiem> m = MeridiemWord(n)) {
    if (out.hour <= 12 && out.hour > 0) out.meridiem = *m;
  } else {
    OClock(n);
  }
  clock = out;
  c = n;
  return true;
}

// A lead word before a clock time: "at", "@", "by", "around", "about",
// "before", "until", "till", "from", and "at around" and the like.
bool ClockLead(Cursor& c) {
  Cursor k = c;
  bool any = false;
  if (k.AnyWord({"at", "by", "before", "until", "till", "til", "from", "starting", "for"}) || k.Mark('@')) any = true;
  if (k.AnyWord({"around", "about", "approximately", "approx", "roughly", "exactly", "precisely", "like"})) any = true;
  if (any) {
    Cursor e = k;
    if (e.Word("exactly")) k = e;
  }
  if (!any) return false;
  c = k;
  return true;
}

bool ClockTime(Cursor& c, Parts& parts) {
  Cursor k = c;
  const bool lead = ClockLead(k);
  // "for 5" or "from 9" alone are counts, not times; those leads need a
  // marked time.
  const Token& first = (*c.tokens)[c.pos];
  const bool weak_lead =
      lead && first.kind == TokenKind::Word &&
      (first.text == "for" || first.text == "from" || first.text == "starting" || first.text == "by" ||
       first.text == "before" || first.text == "until" || first.text == "till" || first.text == "til");
  Clock clock;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Cursor n = lead ? k : c;
    bool ok = false;
    if (attempt == 0) ok = PastTo(n, clock, lead && !weak_lead);
    if (attempt == 1) ok = NamedClock(n, clock, lead);
    if (attempt == 2) {
      ok = ClockNumber(n, clock, lead && !weak_lead);
      // "about 5 topics": after a loose lead a bare number is an hour only
      // when what follows fits a time.
      const bool loose = lead && first.kind == TokenKind::Word && first.text != "at";
      if (ok && loose && n.pos == k.pos + 1 && IsNumber(&(*n.tokens)[k.pos])) {
        const Token* next = n.Peek();
        if (next != nullptr && next->kind == TokenKind::Word && !TimeContextWord(next->text)) ok = false;
      }
    }
    if (ok) {
      parts.clock = clock;
      c = n;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Parts of the day.

bool RelativeDay(Cursor& c, Parts& parts);
bool Weekday(Cursor& c, Parts& parts);

std::optional<DayPart> DayPartWord(Cursor& c) {
  Cursor k = c;
  std::optional<DayPart> part;
  if (k.AnyWord({"morning", "mornin", "morn", "am"})) {
    part = DayPart::Morning;
  } else if (k.AnyWord({"afternoon", "arvo", "aft"})) {
    part = DayPart::Afternoon;
  } else if (k.AnyWord({"evening", "eve", "evenin"})) {
    part = DayPart::Evening;
  } else if (k.AnyWord({"night", "nite", "nighttime"})) {
    part = DayPart::Night;
  } else if (k.AnyWord({"noon", "midday", "lunch", "lunchtime"})) {
    part = DayPart::Noon;
  } else {
    return std::nullopt;
  }
  c = k;
  return part;
}

bool DayPartPhrase(Cursor& c, Parts& parts) {
  Cursor k = c;
  // "tonight", "tonite", "2nite".
  if (k.AnyWord({"tonight", "tonite", "tonigh", "tonght", "tongiht", "tnight"})) {
    parts.relative_days = 0;
    parts.part = DayPart::Night;
    c = k;
    return true;
  }
  k = c;
  if (IsNumber(k.Peek()) && k.Peek()->text == "2" && k.Glued() == false) {
    Cursor n = k;
    ++n.pos;
    if (n.Glued() && n.AnyWord({"nite", "night", "nyt"})) {
      parts.relative_days = 0;
      parts.part = DayPart::Night;
      c = n;
      return true;
    }
  }
  // "this morning", "this evening".
  k = c;
  if (k.Word("this")) {
    if (std::optional<DayPart> part = DayPartWord(k); part && (*k.tokens)[k.pos - 1].text != "am") {
      parts.relative_days = 0;
      parts.part = *part;
      c = k;
      return true;
    }
  }
  // "in the morning", "in the evening", "at night", "at lunch", "by the
  // evening".
  k = c;
  if (k.AnyWord({"in", "during", "by", "for"})) {
    k.Word("the");
    if (std::optional<DayPart> part = DayPartWord(k)) {
      if (*part != DayPart::Noon && (*k.tokens)[k.pos - 1].text != "am" && (*k.tokens)[k.pos - 1].text != "aft" &&
          (*k.tokens)[k.pos - 1].text != "eve") {
        parts.part = *part;
        c = k;
        return true;
      }
    }
  }
  k = c;
  if (k.Word("at") && k.AnyWord({"night", "nite"})) {
    parts.part = DayPart::Night;
    c = k;
    return true;
  }
  // "first thing", "first thing in the morning", "first thing tomorrow".
  k = c;
  if (k.Word("first") && k.Word("thing")) {
    Cursor m = k;
    if (m.Word("in") && m.Word("the") && m.AnyWord({"morning", "am"})) {
      k = m;
    } else {
      // "first thing I need" is no time: the words after it must say when.
      const Token* next = k.Peek();
      if (IsWord(next)) {
        Cursor probe = k;
        Parts ignored;
        if (!(RelativeDay(probe, ignored) || Weekday(probe, ignored) || probe.AnyWord({"at", "on", "next", "this"}))) {
          return false;
        }
      }
    }
    parts.part = DayPart::FirstThing;
    c = k;
    return true;
  }
  // "end of (the) day", "eod", "close of business", "cob".
  k = c;
  k.AnyWord({"by", "at", "before"});
  k.Word("the");
  Cursor e = k;
  if (e.Word("end") && e.Word("of") && (e.Word("the"), e.Word("day"))) {
    parts.part = DayPart::EndOfDay;
    c = e;
    return true;
  }
  e = k;
  if (e.AnyWord({"eod", "cob", "eob"}) || (e.Word("close") && e.Word("of") && e.Word("business"))) {
    parts.part = DayPart::EndOfDay;
    c = e;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Days.

constexpr string_view kTomorrowWords[] = {"tomorrow", "tomorow",  "tommorow", "tommorrow", "tomorrw",   "tomrrow",
                                          "tmorrow",  "tomoorow", "tomrow",   "tommorw",   "tomorroe",  "tomorro",
                                          "tmrw",     "tmr",      "tmrow",    "tmw",       "tomo",      "tmro",
                                          "tmmrw",    "tommrow",  "tomorrwo", "tomorrows", "tomorow's", "tomorrow's",
                                          "tmrrw",    "tomoz",    "tommorrw", "tommorows", "2morrow"};

bool TomorrowWord(const Token& t) { return t.info != nullptr && t.info->tomorrow; }

// "tomorrow", "tmrw", "2morrow", "2moro".
bool Tomorrow(Cursor& c) {
  Cursor k = c;
  const Token* t = k.Peek();
  if (IsWord(t) && TomorrowWord(*t)) {
    ++k.pos;
    c = k;
    return true;
  }
  if (IsNumber(t) && t->text == "2") {
    ++k.pos;
    if (k.Glued() && k.AnyWord({"morrow", "moro", "morro", "mrw", "moz", "mrow"})) {
      c = k;
      return true;
    }
  }
  return false;
}

// A part of the day right after a day: "tomorrow morning", "friday night".
void TrailingDayPart(Cursor& c, Parts& parts) {
  Cursor k = c;
  if (std::optional<DayPart> part = DayPartWord(k)) {
    const string_view w = (*k.tokens)[k.pos - 1].text;
    if (w == "am" || w == "aft") return;  // "tomorrow am" reads as a clock word elsewhere
    parts.part = *part;
    c = k;
  }
}

bool RelativeDay(Cursor& c, Parts& parts) {
  Cursor k = c;
  k.AnyWord({"on", "by", "until", "till", "for"});
  Cursor n = k;
  n.Word("the");
  if (n.Word("day")) {
    if (n.Word("after") && Tomorrow(n)) {
      parts.relative_days = 2;
    } else if (n = k, n.Word("the"), n.Word("day"), n.Word("before") && n.Word("yesterday")) {
      parts.relative_days = -2;
    } else {
      return false;
    }
    k = n;
  } else if (Tomorrow(k)) {
    parts.relative_days = 1;
  } else if (k.AnyWord({"today", "tdy", "todays", "today's", "2day", "tday"})) {
    parts.relative_days = 0;
  } else if (k.AnyWord({"yesterday", "yday", "yesterdays", "ystd", "yest"})) {
    parts.relative_days = -1;
  } else if (Cursor n2 = k; n2.Word("last") && n2.AnyWord({"night", "nite"})) {
    parts.relative_days = -1;
    parts.part = DayPart::Night;
    c = n2;
    return true;
  } else if (k.Word("overmorrow")) {
    parts.relative_days = 2;
  } else if (k.Word("later") && k.AnyWord({"today", "tonight", "on"})) {
    const string_view w = (*k.tokens)[k.pos - 1].text;
    if (w == "on") {
      return false;
    }
    parts.relative_days = 0;
    if (w == "tonight") {
      parts.part = DayPart::Night;
    } else {
      parts.anchor = Anchor::LaterToday;
    }
    c = k;
    return true;
  } else {
    return false;
  }
  TrailingDayPart(k, parts);
  c = k;
  return true;
}

struct WeekdayName {
  string_view word;
  int day;
  bool abbreviated;
};

constexpr WeekdayName kWeekdayNames[] = {
    {"sunday", 0, false},    {"sundays", 0, false},    {"sun", 0, true},        {"sundy", 0, false},
    {"monday", 1, false},    {"mondays", 1, false},    {"mon", 1, true},        {"mondy", 1, false},
    {"munday", 1, false},    {"tuesday", 2, false},    {"tuesdays", 2, false},  {"tue", 2, true},
    {"tues", 2, true},       {"tuseday", 2, false},    {"teusday", 2, false},   {"tuesay", 2, false},
    {"wednesday", 3, false}, {"wednesdays", 3, false}, {"wed", 3, true},        {"weds", 3, true},
    {"wensday", 3, false},   {"wendsday", 3, false},   {"wednsday", 3, false},  {"wednesay", 3, false},
    {"wedensday", 3, false}, {"wedsday", 3, false},    {"thursday", 4, false},  {"thursdays", 4, false},
    {"thu", 4, true},        {"thur", 4, true},        {"thurs", 4, true},      {"thrusday", 4, false},
    {"thursady", 4, false},  {"thurday", 4, false},    {"thurdsay", 4, false},  {"friday", 5, false},
    {"fridays", 5, false},   {"fri", 5, true},         {"firday", 5, false},    {"fryday", 5, false},
    {"frday", 5, false},     {"saturday", 6, false},   {"saturdays", 6, false}, {"sat", 6, true},
    {"saterday", 6, false},  {"satuday", 6, false},    {"saturady", 6, false},  {"satruday", 6, false},
};

std::optional<int> WeekdayWord(const Token& t, bool& abbreviated) {
  if (t.info == nullptr || t.info->weekday < 0) return std::nullopt;
  abbreviated = t.info->abbreviated;
  return t.info->weekday;
}

// "friday", "on friday", "next monday", "this thursday", "last friday",
// "friday next week", "next week friday", "the friday after next", with a
// part of the day after it ("friday night"). The short names ("sun", "wed",
// "sat") need a lead word or a time right after them.
bool Weekday(Cursor& c, Parts& parts) {
  Cursor k = c;
  bool lead = false;
  WeekdayMode mode = WeekdayMode::Next;
  std::optional<Repeat> repeat;
  if (k.AnyWord({"on", "by", "until", "till", "til", "before", "every", "each", "for", "from", "starting", "this"})) {
    lead = true;
    const string_view w = (*k.tokens)[k.pos - 1].text;
    if (w == "this") mode = WeekdayMode::This;
    if (w == "every" || w == "each") {
      Cursor o = k;
      repeat = Repeat{o.Word("other") ? 2 : 1, RepeatUnit::Week};
      k = o;
    }
    Cursor n = k;
    if (n.Word("coming")) {
      k = n;
      mode = WeekdayMode::Next;
    }
  }
  const bool the = k.Word("the");
  {
    Cursor n = k;
    if (n.Word("next")) {
      Cursor w = n;
      if (w.Word("week")) {
        mode = WeekdayMode::NextWeek;
        n = w;
      } else {
        mode = WeekdayMode::Next;
      }
      lead = true;
      k = n;
    } else if (n = k; n.AnyWord({"last", "past", "previous"})) {
      mode = WeekdayMode::Last;
      lead = true;
      k = n;
    } else if (n = k; n.Word("coming")) {
      lead = true;
      k = n;
    }
  }
  const Token* t = k.Peek();
  if (!IsWord(t)) return false;
  bool abbreviated = false;
  std::optional<int> day = WeekdayWord(*t, abbreviated);
  if (!day) return false;
  ++k.pos;
  // "fri." as an abbreviation.
  if (abbreviated) {
    Cursor d = k;
    if (d.Glued() && d.Mark('.')) k = d;
  }
  {
    Cursor n = k;
    if (n.Word("next") && n.Word("week")) {
      mode = WeekdayMode::NextWeek;
      k = n;
    } else if (n = k; n.Word("after") && n.Word("next")) {
      mode = WeekdayMode::AfterNext;
      k = n;
    } else if (n = k; n.Word("this") && n.Word("week")) {
      mode = WeekdayMode::This;
      k = n;
    } else if (n = k; n.Word("last") && n.Word("week")) {
      mode = WeekdayMode::Last;
      k = n;
    }
  }
  // Only the short names that are ordinary words need a lead: "sun", "sat",
  // "wed", "mon"; "the" is no lead for them ("the sun").
  const bool ordinary = t->text == "sun" || t->text == "sat" || t->text == "wed" || t->text == "mon";
  if (!abbreviated && the) lead = true;
  if (abbreviated && ordinary && !lead) {
    // "sat 10am", "wed 5pm", "fri 12/25", "mon at 3", "sun morning".
    const Token* next = k.Peek();
    bool timed = IsNumber(next);
    if (IsWord(next)) {
      Cursor n = k;
      timed = n.AnyWord({"at", "morning", "afternoon", "evening", "night", "noon"}).has_value();
    }
    if (!timed) return false;
  }
  {
    // "friday the 13th": a weekday and a day of the month together.
    Cursor n = k;
    n.Mark(',');
    bool ordinal = false;
    if (n.Word("the")) {
      if (std::optional<int> dom = DayOfMonth(n, ordinal); dom && ordinal) {
        parts.day = *dom;
        k = n;
      }
    }
  }
  parts.weekday = *day;
  parts.weekday_mode = repeat ? WeekdayMode::Every : mode;
  parts.repeat = repeat;
  TrailingDayPart(k, parts);
  c = k;
  return true;
}

// "this weekend", "on the weekend", "next weekend", "at the weekend".
bool Weekend(Cursor& c, Parts& parts) {
  Cursor k = c;
  bool lead = false;
  if (k.AnyWord({"on", "at", "over", "by", "for", "until", "during", "this"})) lead = true;
  Cursor n = k;
  if (n.Word("this") || n.Word("the")) {
    lead = true;
    k = n;
  }
  Anchor anchor = Anchor::Weekend;
  n = k;
  if (n.Word("coming")) {
    k = n;
    lead = true;
  } else if (n = k; n.Word("next")) {
    anchor = Anchor::NextWeekend;
    lead = true;
    k = n;
  }
  if (!lead || !k.AnyWord({"weekend", "wknd", "wkend", "weekends", "week-end"})) return false;
  parts.anchor = anchor;
  c = k;
  return true;
}

// "next week", "next month", "next year", "last week": a week, month or
// year from now (or back); "end of the week", "end of the month", "end of
// the year", "the start of next month".
bool Period(Cursor& c, Parts& parts) {
  Cursor k = c;
  k.AnyWord({"by", "at", "before", "until", "till", "on", "for", "in", "around", "towards", "toward"});
  Cursor n = k;
  n.Word("the");
  bool end = false;
  bool last_day = false;
  if (n.AnyWord({"end", "ending"})) {
    end = true;
    n.Word("of");
  } else if (Cursor l = n; l.Word("last") && l.Word("day") && l.Word("of")) {
    // "the last day of the month", "last day of june".
    end = true;
    last_day = true;
    n = l;
  }
  if (end) {
    Cursor m = n;
    m.AnyWord({"the", "this"});
    if (!last_day && m.AnyWord({"week", "wk"})) {
      parts.anchor = Anchor::EndOfWeek;
    } else if (m.AnyWord({"month", "mo"})) {
      parts.anchor = Anchor::EndOfMonth;
    } else if (m.AnyWord({"year", "yr"})) {
      parts.anchor = Anchor::EndOfYear;
    } else if (m = n; m.Word("next")) {
      // "end of next week", "end of next month", "end of next year".
      if (!last_day && m.AnyWord({"week", "wk"})) {
        parts.anchor = Anchor::EndOfWeek;
        parts.offset = Offset{0, 0, 7, 0};
      } else if (m.AnyWord({"month", "mo"})) {
        parts.anchor = Anchor::EndOfMonth;
        parts.offset = Offset{0, 1, 0, 0};
      } else if (m.AnyWord({"year", "yr"})) {
        parts.anchor = Anchor::EndOfYear;
        parts.offset = Offset{1, 0, 0, 0};
      } else {
        return false;
      }
    } else if (m = n; IsWord(m.Peek())) {
      // "end of june": the month's last day.
      bool ambiguous = false;
      std::optional<int> month = MonthWord(*m.Peek(), ambiguous);
      if (!month) return false;
      ++m.pos;
      parts.month = *month;
      parts.anchor = Anchor::EndOfMonth;
      if (std::optional<int> year = YearAfter(m)) parts.year = *year;
    } else {
      return false;
    }
    c = m;
    return true;
  }
  n = k;
  if (n.AnyWord({"eom", "eow", "eoy"})) {
    const string_view w = (*n.tokens)[n.pos - 1].text;
    parts.anchor = w == "eom" ? Anchor::EndOfMonth : w == "eow" ? Anchor::EndOfWeek : Anchor::EndOfYear;
    c = n;
    return true;
  }
  n = k;
  n.Word("the");
  if (n.AnyWord({"start", "beginning", "begining", "first"}) && n.Word("of") && n.Word("next") && n.Word("month")) {
    parts.anchor = Anchor::StartOfNextMonth;
    c = n;
    return true;
  }
  n = k;
  int sign = 0;
  if (n.Word("next")) {
    sign = 1;
  } else if (n = k; n.AnyWord({"last", "past", "previous"})) {
    sign = -1;
  } else {
    return false;
  }
  Offset offset;
  if (n.AnyWord({"week", "wk"})) {
    offset.days = 7 * sign;
  } else if (n.AnyWord({"month", "mo"})) {
    offset.months = sign;
  } else if (n.AnyWord({"year", "yr"})) {
    offset.years = sign;
  } else if (n.AnyWord({"fortnight"})) {
    offset.days = 14 * sign;
  } else {
    return false;
  }
  parts.offset = offset;
  c = n;
  return true;
}

// ---------------------------------------------------------------------------
// Dates with month names.

struct MonthName {
  string_view word;
  int month;
  bool ambiguous;  // an ordinary word too: a month only next to a day
};

constexpr MonthName kMonthNames[] = {
    {"january", 1, false},   {"jan", 1, false},      {"janurary", 1, false},  {"januray", 1, false},
    {"february", 2, false},  {"feb", 2, false},      {"febuary", 2, false},   {"februrary", 2, false},
    {"march", 3, true},      {"mar", 3, true},       {"april", 4, false},     {"apr", 4, false},
    {"may", 5, true},        {"june", 6, false},     {"jun", 6, false},       {"july", 7, false},
    {"jul", 7, false},       {"august", 8, false},   {"aug", 8, false},       {"september", 9, false},
    {"sep", 9, false},       {"sept", 9, false},     {"septmber", 9, false},  {"october", 10, false},
    {"oct", 10, false},      {"novmber", 11, false}, {"november", 11, false}, {"nov", 11, false},
    {"december", 12, false}, {"dec", 12, false},     {"decmber", 12, false},  {"decemeber", 12, false},
};

std::optional<int> MonthWord(const Token& t, bool& ambiguous) {
  if (t.info == nullptr || t.info->month < 0) return std::nullopt;
  ambiguous = t.info->ambiguous;
  return t.info->month;
}

constexpr string_view kOrdinals[] = {"",           "first",      "second",     "third",     "fourth",    "fifth",
                                     "sixth",      "seventh",    "eighth",     "ninth",     "tenth",     "eleventh",
                                     "twelfth",    "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth",
                                     "eighteenth", "nineteenth", "twentieth"};

std::optional<int> OrdinalWord(const Token& t) {
  if (t.info == nullptr || t.info->ordinal < 0) return std::nullopt;
  return t.info->ordinal;
}

// A day of the month: "25", "25th", "3rd", "third", "twenty-fifth",
// "thirty first". Sets ordinal when it was written as one.
std::optional<int> DayOfMonth(Cursor& c, bool& ordinal) {
  Cursor k = c;
  const Token* t = k.Peek();
  if (t == nullptr) return std::nullopt;
  if (IsNumber(t)) {
    if (t->text.size() > 2 || t->value < 1 || t->value > 31) return std::nullopt;
    ++k.pos;
    ordinal = false;
    Cursor s = k;
    if (s.Glued() && s.AnyWord({"st", "nd", "rd", "th"})) {
      ordinal = true;
      k = s;
    }
    c = k;
    return static_cast<int>(t->value);
  }
  if (!IsWord(t)) return std::nullopt;
  if (std::optional<int> o = OrdinalWord(*t)) {
    ++k.pos;
    ordinal = true;
    c = k;
    return o;
  }
  std::optional<int> tens;
  if (t->text == "twenty") tens = 20;
  if (t->text == "thirty") tens = 30;
  if (!tens) return std::nullopt;
  ++k.pos;
  k.Mark('-');
  const Token* u = k.Peek();
  if (!IsWord(u)) return std::nullopt;
  std::optional<int> o = OrdinalWord(*u);
  if (!o || *o > 9 || *tens + *o > 31) return std::nullopt;
  ++k.pos;
  ordinal = true;
  c = k;
  return *tens + *o;
}

// A year after a date: "2027", ", 2027", "'27" is not read.
std::optional<int> YearAfter(Cursor& c) {
  Cursor k = c;
  k.Mark(',');
  const Token* t = k.Peek();
  if (!IsNumber(t) || t->text.size() != 4 || t->value < 1000) return std::nullopt;
  // "dec 25 2030" with nothing else is a year; a year glued to ':' is a time.
  const Token* after = k.Peek(1);
  if (after != nullptr && after->kind == TokenKind::Mark && !after->spaced && after->text == ":") return std::nullopt;
  ++k.pos;
  c = k;
  return static_cast<int>(t->value);
}

// Whether the month has the day in some year: "february 29" yes, "february
// 30" and "april 31" no.
bool MonthHasDay(int month, int day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1];
}

// "december 25", "dec 25th", "december the 25th", "25 dec", "25th of
// december", "the 3rd of march 2027", "jan 3rd, 2027"; a month alone after
// "in", "by", "next", "this", "early", "mid", "late" ("in december").
bool MonthDate(Cursor& c, Parts& parts) {
  Cursor k = c;
  bool lead = k.AnyWord({"on", "by", "until", "till", "til", "before", "for", "from", "after", "starting", "due", "in",
                         "next", "this", "early", "mid", "late", "around"})
                  .has_value();
  const string_view lead_word = lead ? (*k.tokens)[k.pos - 1].text : string_view();
  {
    Cursor n = k;
    if (lead_word == "early" || lead_word == "mid" || lead_word == "late") {
      // "early/mid/late" take no "the".
    } else if (n.Word("the")) {
      k = n;
    }
  }
  // Month first.
  {
    Cursor n = k;
    const Token* t = n.Peek();
    bool ambiguous = false;
    if (IsWord(t)) {
      if (std::optional<int> month = MonthWord(*t, ambiguous)) {
        ++n.pos;
        Cursor d = n;
        if (d.Glued()) d.Mark('.');
        d.Word("the");
        bool ordinal = false;
        // A number after the month that is a clock time is no day:
        // "dec 5pm" or "march 3:30" are not dates.
        Cursor probe = d;
        std::optional<int> day = DayOfMonth(probe, ordinal);
        bool clockish = false;
        if (day) {
          const Token* after = probe.Peek();
          if (after != nullptr && !after->spaced && after->kind == TokenKind::Mark && after->text == ":") {
            clockish = true;
          }
          if (!ordinal) {
            Cursor m = probe;
            if (MeridiemWord(m)) clockish = true;
          }
        }
        if (day && !clockish) {
          // "february 30" names a date no year has: refused, not moved.
          if (!MonthHasDay(*month, *day)) parts.impossible = true;
          parts.month = *month;
          parts.day = *day;
          if (std::optional<int> year = YearAfter(probe)) parts.year = *year;
          c = probe;
          return true;
        }
        if (!ambiguous && lead &&
            !(lead_word == "for" || lead_word == "from" || lead_word == "due" || lead_word == "on")) {
          // A month alone: "in december", "by january", "mid march" is
          // ambiguous and refused; "late dec" too.
          parts.month = *month;
          parts.day = lead_word == "mid" ? 15 : lead_word == "late" ? 25 : 1;
          if (std::optional<int> year = YearAfter(n)) parts.year = *year;
          c = n;
          return true;
        }
        if (ambiguous && (lead_word == "in" || lead_word == "next" || lead_word == "early" || lead_word == "mid" ||
                          lead_word == "late" || lead_word == "by" || lead_word == "until")) {
          // "in may", "next march": a month after these words.
          const Token* after = n.Peek();
          bool sentence_goes_on = IsWord(after) && !(after->text == "to" || after->text == "at" ||
                                                     after->text == "and" || after->text == "for");
          if (t->text == "mar") sentence_goes_on = true;
          if (!sentence_goes_on || YearAfter(n)) {
            parts.month = *month;
            parts.day = lead_word == "mid" ? 15 : lead_word == "late" ? 25 : 1;
            if (std::optional<int> year = YearAfter(n)) parts.year = *year;
            c = n;
            return true;
          }
        }
        return false;
      }
    }
  }
  // Day first.
  Cursor n = k;
  bool ordinal = false;
  std::optional<int> day = DayOfMonth(n, ordinal);
  if (!day) return false;
  n.Word("of");
  const Token* t = n.Peek();
  bool ambiguous = false;
  if (!IsWord(t)) return false;
  std::optional<int> month = MonthWord(*t, ambiguous);
  if (!month) {
    return false;
  }
  ++n.pos;
  if (n.Glued()) n.Mark('.');
  if (ambiguous && !ordinal && t->text == "mar") return false;
  if (!MonthHasDay(*month, *day)) parts.impossible = true;
  parts.month = *month;
  parts.day = *day;
  if (std::optional<int> year = YearAfter(n)) parts.year = *year;
  c = n;
  return true;
}

// Words after an ordinal that show it is not a day of the month: "the 3rd
// floor", "the 2nd time".
bool OrdinalNoun(string_view w) {
  static constexpr string_view kNouns[] = {
      "floor",    "time",       "times",    "place",   "grade",       "century",  "edition",  "round", "attempt",
      "try",      "row",        "street",   "st",      "avenue",      "ave",      "level",    "page",  "chapter",
      "person",   "one",        "ones",     "half",    "quarter",     "item",     "step",     "thing", "stage",
      "season",   "episode",    "book",     "version", "anniversary", "birthday", "period",   "class", "lesson",
      "opinion",  "choice",     "option",   "child",   "kid",         "son",      "daughter", "game",  "match",
      "week",     "month",      "year",     "day",     "hour",        "minute",   "door",     "house", "car",
      "question", "draft",      "reminder", "part",    "term",        "semester", "shift",    "set",   "line",
      "rate",     "hand",       "cup",      "dose",    "pill",        "payment",  "letter",   "call",  "meeting",
      "gen",      "generation", "degree",   "largest", "biggest",     "best",     "last",     "most",  "highest",
      "lowest",   "slot",       "spot",     "seat",    "team",        "string",   "base",     "lap",   "phase"};
  for (string_view n : kNouns) {
    if (Same(n, w)) return true;
  }
  return false;
}

// "the 15th", "on the 15th", "on 15th", "by the 3rd", "on the first", "the
// 1st of next month", "the 15th of the month".
bool OrdinalDay(Cursor& c, Parts& parts) {
  Cursor k = c;
  const bool lead =
      k.AnyWord({"on", "by", "until", "till", "til", "before", "from", "starting", "after", "due"}).has_value();
  const bool the = k.Word("the");
  if (!lead && !the) return false;
  bool ordinal = false;
  const Token* t = k.Peek();
  std::optional<int> day = DayOfMonth(k, ordinal);
  if (!day || !ordinal) return false;
  // Ordinals in words need "on the" or "by the": "a second opinion", "the
  // first step" are no dates.
  if (IsWord(t) && !(lead && the)) return false;
  const Token* next = k.Peek();
  if (IsWord(next) && OrdinalNoun(next->text)) return false;
  if (!lead && IsWord(next) && !TimeContextWord(next->text) && next->text != "of" && next->text != "by") {
    // "the 15th" alone is a date only where the words after it allow it:
    // "take the 2nd left" is not.
    Cursor probe = k;
    Parts ignored;
    if (!(ClockTime(probe, ignored) || DayPartPhrase(probe, ignored))) return false;
  }
  // A hyphen or a glued mark after it: "the 2nd-largest".
  if (next != nullptr && !next->spaced && next->kind == TokenKind::Mark && next->text == "-") return false;
  if (IsWord(t) && IsWord(next) &&
      !(next->text == "of" || next->text == "at" || next->text == "to" || next->text == "and" || next->text == "in" ||
        next->text == "by")) {
    // "on the second floor": a word ordinal is followed only by a few words.
    Cursor probe = k;
    Parts ignored;
    if (!(ClockTime(probe, ignored) || DayPartPhrase(probe, ignored))) return false;
  }
  Cursor n = k;
  if (n.Word("of")) {
    Cursor m = n;
    if (m.Word("next") && m.Word("month")) {
      parts.day = *day;
      parts.anchor = Anchor::StartOfNextMonth;
      c = m;
      return true;
    }
    m = n;
    if ((m.Word("the") || m.Word("this")) && m.Word("month")) {
      parts.day = *day;
      c = m;
      return true;
    }
    m = n;
    if (m.Word("every") && m.Word("month")) {
      parts.day = *day;
      c = m;
      return true;
    }
  }
  parts.day = *day;
  c = k;
  return true;
}

// Days with a fixed date: "christmas", "christmas eve", "new year's eve",
// "new year's day", "halloween", "valentine's day", "boxing day".
bool NamedDay(Cursor& c, Parts& parts) {
  Cursor k = c;
  k.AnyWord({"on", "by", "for", "until", "till", "before", "at", "after"});
  int month = 0, day = 0;
  Cursor n = k;
  if (n.AnyWord({"christmas", "xmas", "chrismas", "christmass"})) {
    month = 12;
    day = 25;
    Cursor m = n;
    if (m.AnyWord({"eve"})) {
      day = 24;
      n = m;
    } else if (m = n; m.Word("day")) {
      n = m;
    }
  } else if (n = k; n.AnyWord({"new"}) && n.AnyWord({"year's", "years", "year"})) {
    month = 1;
    day = 1;
    Cursor m = n;
    if (m.Word("eve")) {
      month = 12;
      day = 31;
      n = m;
    } else if (m = n; m.Word("day")) {
      n = m;
    }
  } else if (n = k; n.AnyWord({"nye"})) {
    month = 12;
    day = 31;
  } else if (n = k; n.AnyWord({"halloween", "hallowe'en"})) {
    month = 10;
    day = 31;
  } else if (n = k; n.AnyWord({"valentine's", "valentines", "valentine"})) {
    Cursor m = n;
    if (m.Word("day")) {
      n = m;
    } else if ((*n.tokens)[n.pos - 1].text == "valentine") {
      return false;
    }
    month = 2;
    day = 14;
  } else if (n = k; n.Word("boxing") && n.Word("day")) {
    month = 12;
    day = 26;
  } else {
    return false;
  }
  parts.month = month;
  parts.day = day;
  TrailingDayPart(n, parts);
  c = n;
  return true;
}

// "daily", "weekly", "every morning", "nightly": a time that comes again.
bool RepeatWord(Cursor& c, Parts& parts) {
  Cursor k = c;
  struct Word {
    string_view word;
    Repeat repeat;
    Offset first;
  };
  static constexpr Word kWords[] = {
      {"hourly", {1, RepeatUnit::Hour}, {0, 0, 0, kHour}},   {"daily", {1, RepeatUnit::Day}, {0, 0, 1, 0}},
      {"weekly", {1, RepeatUnit::Week}, {0, 0, 7, 0}},       {"monthly", {1, RepeatUnit::Month}, {0, 1, 0, 0}},
      {"yearly", {1, RepeatUnit::Year}, {1, 0, 0, 0}},       {"annually", {1, RepeatUnit::Year}, {1, 0, 0, 0}},
      {"fortnightly", {2, RepeatUnit::Week}, {0, 0, 14, 0}},
  };
  const Token* t = k.Peek();
  if (IsWord(t)) {
    for (const Word& w : kWords) {
      if (Same(w.word, t->text)) {
        ++k.pos;
        parts.repeat = w.repeat;
        parts.offset = w.first;
        c = k;
        return true;
      }
    }
    if (t->text == "nightly") {
      ++k.pos;
      parts.repeat = Repeat{1, RepeatUnit::Day};
      parts.part = DayPart::Night;
      c = k;
      return true;
    }
  }
  // "every morning", "each evening".
  if (k.AnyWord({"every", "each"})) {
    if (std::optional<DayPart> part = DayPartWord(k)) {
      parts.repeat = Repeat{1, RepeatUnit::Day};
      parts.part = *part;
      c = k;
      return true;
    }
  }
  return false;
}

// "this time tomorrow", "same time next week", "at the same time on
// friday": the base's clock time on another day.
bool SameTime(Cursor& c, Parts& parts) {
  Cursor k = c;
  k.AnyWord({"at", "by", "around", "about"});
  Cursor n = k;
  if (!(n.Word("this") || (n.Word("the"), n.Word("same")) || (n = k, n.Word("same")))) return false;
  if (!n.Word("time")) return false;
  parts.same_time = true;
  c = n;
  return true;
}

// Zone abbreviations people write after a time, each read as the zone it
// belongs to in both its seasons ("9am EST" in July means nine on New York's
// clocks).
struct ZoneAbbreviation {
  string_view word;
  string_view zone;
};
constexpr ZoneAbbreviation kZoneAbbreviations[] = {
    {"est", "America/New_York"},
    {"edt", "America/New_York"},
    {"cst", "America/Chicago"},
    {"cdt", "America/Chicago"},
    {"mst", "America/Denver"},
    {"mdt", "America/Denver"},
    {"pst", "America/Los_Angeles"},
    {"pdt", "America/Los_Angeles"},
    {"bst", "Europe/London"},
    {"cet", "Europe/Paris"},
    {"cest", "Europe/Paris"},
    {"ist", "Asia/Kolkata"},
    {"jst", "Asia/Tokyo"},
    {"aest", "Australia/Sydney"},
    {"aedt", "Australia/Sydney"},
    {"eastern", "America/New_York"},
    {"central", "America/Chicago"},
    {"mountain", "America/Denver"},
    {"pacific", "America/Los_Angeles"},
};

// "+02:00", "+0200", and after UTC or GMT "+2", "-5" too: seconds east of
// UTC.
std::optional<long long> SignedOffset(Cursor& c, bool short_hours) {
  Cursor k = c;
  const Token* sign = k.Peek();
  if (sign == nullptr || sign->kind != TokenKind::Mark || !(sign->text == "+" || sign->text == "-")) {
    return std::nullopt;
  }
  ++k.pos;
  const Token* h = k.Peek();
  if (!IsNumber(h) || h->spaced) return std::nullopt;
  long long hours = 0, minutes = 0;
  if (h->text.size() == 4) {
    hours = h->value / 100;
    minutes = h->value % 100;
    ++k.pos;
  } else if (h->text.size() <= 2) {
    hours = h->value;
    ++k.pos;
    if (std::optional<int> m = MinutesAfter(k, false)) {
      minutes = *m;
    } else if (!short_hours) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (hours > 14 || minutes > 59) return std::nullopt;
  // "+02:00" goes no further: "+02:00:30" or "+0200x" are something else.
  const Token* after = k.Peek();
  if (after != nullptr && !after->spaced && after->kind != TokenKind::Mark) return std::nullopt;
  c = k;
  const long long total = hours * kHour + minutes * kMinute;
  return sign->text == "-" ? -total : total;
}

// A zone after a time: "UTC", "GMT+2", "+02:00", "PST", "Europe/Berlin",
// "eastern time". It only joins a phrase, never begins one.
bool ZoneName(Cursor& c, Parts& parts) {
  Cursor k = c;
  const Token* t = k.Peek();
  if (t == nullptr) return false;
  std::optional<Zone> zone;
  if (t->kind == TokenKind::Mark) {
    // A bare offset; a minus only after a blank ("10-11:30" is a range).
    if (t->text == "-" && !t->spaced) return false;
    std::optional<long long> offset = SignedOffset(k, false);
    if (!offset) return false;
    zone = Zone::Fixed(std::chrono::seconds(*offset));
  } else if (t->kind == TokenKind::Word && (t->text == "utc" || t->text == "gmt")) {
    ++k.pos;
    long long offset = 0;
    Cursor o = k;
    if (!(o.Peek() != nullptr && o.Peek()->spaced)) {
      if (std::optional<long long> v = SignedOffset(o, true)) {
        offset = *v;
        k = o;
      }
    }
    zone = Zone::Fixed(std::chrono::seconds(offset));
  } else if (t->kind == TokenKind::Word && t->info != nullptr && t->info->zone) {
    bool found = false;
    for (const ZoneAbbreviation& a : kZoneAbbreviations) {
      if (!Same(a.word, t->text)) continue;
      // "eastern", "pacific" are zones only as "eastern time" ("Pacific/
      // Auckland" is a name of the database).
      if (t->text.size() > 4) {
        const Token* next = k.Peek(1);
        if (next == nullptr || next->kind != TokenKind::Word || next->text != "time") break;
      }
      ++k.pos;
      zone = Zone::Named(a.zone);
      found = true;
      break;
    }
    if (!found) {
      // A name of the tz database: "America/New_York", "Etc/GMT+5",
      // "America/Port-au-Prince", glued together.
      std::string name(t->text);
      std::size_t end = k.pos + 1;
      std::size_t best_end = 0;
      for (std::size_t i = k.pos + 1; i + 1 < k.tokens->size(); i += 2) {
        const Token& mark = (*k.tokens)[i];
        const Token& part = (*k.tokens)[i + 1];
        if (mark.spaced || part.spaced || mark.kind != TokenKind::Mark || part.kind == TokenKind::Mark) break;
        if (!(mark.text == "/" || mark.text == "_" || mark.text == "-" || mark.text == "+")) break;
        name += mark.text;
        name += part.text;
        end = i + 2;
        if (name.find('/') != std::string::npos) {
          if (std::optional<Zone> z = Zone::Named(name)) {
            zone = z;
            best_end = end;
          }
        }
      }
      if (!zone) return false;
      k.pos = best_end;
    }
  } else {
    return false;
  }
  if (!zone) return false;
  k.Word("time");
  parts.zone = zone;
  c = k;
  return true;
}

// A lead word before a date or clock time in digits: "on 2027-01-15", "by
// 1/15", "at 17:30" (whose lead the clock rule reads itself).
bool LeadThenDigits(Cursor& c, Parts& parts) {
  Cursor k = c;
  if (!k.AnyWord({"on", "by", "until", "till", "til", "before", "due", "from", "after", "starting", "for"})) {
    return false;
  }
  RuleMatch neutral;
  neutral.end = k.pos;
  if (!MatchNeutral(*k.tokens, k.pos, neutral)) return false;
  parts = neutral.parts;
  c.pos = neutral.end;
  return true;
}

// Words a match can begin with; any other word is skipped at once, which
// keeps long texts of ordinary prose cheap. Weekday, month and "tomorrow"
// words are looked up in their own tables.
constexpr string_view kStartWords[] = {
    "2day",       "a",           "about",       "after",     "an",        "approx",  "approximately", "around",
    "at",         "before",      "begining",    "beginning", "boxing",    "by",      "chrismas",      "christmas",
    "christmass", "close",       "cob",         "coming",    "day",       "due",     "during",        "early",
    "eight",      "eighteen",    "eighteenth",  "eighth",    "eighty",    "eleven",  "eleventh",      "end",
    "ending",     "eob",         "eod",         "eom",       "eow",       "eoy",     "every",         "exactly",
    "fifteen",    "fifteenth",   "fifth",       "fifty",     "first",     "five",    "for",           "forty",
    "four",       "fourteen",    "fourteenth",  "fourth",    "fourty",    "from",    "half",          "hallowe'en",
    "halloween",  "in",          "last",        "late",      "later",     "like",    "mid",           "mid-day",
    "midday",     "midnight",    "midnite",     "new",       "next",      "nine",    "nineteen",      "nineteenth",
    "ninety",     "ninth",       "noon",        "noonish",   "nye",       "on",      "one",           "over",
    "overmorrow", "past",        "precisely",   "previous",  "quarter",   "roughly", "second",        "seven",
    "seventeen",  "seventeenth", "seventh",     "seventy",   "six",       "sixteen", "sixteenth",     "sixth",
    "sixty",      "start",       "starting",    "tday",      "tdy",       "ten",     "tenth",         "the",
    "third",      "thirteen",    "thirteenth",  "thirtieth", "thirty",    "this",    "three",         "til",
    "till",       "tnight",      "today",       "today's",   "todays",    "tonght",  "tongiht",       "tonigh",
    "tonight",    "tonite",      "twelfth",     "twelve",    "twentieth", "twenty",  "two",           "until",
    "valentine",  "valentine's", "valentines",  "within",    "xmas",      "yday",    "yest",          "yesterday",
    "yesterdays", "ystd",        "zero",        "each",      "hourly",    "daily",   "weekly",        "monthly",
    "yearly",     "annually",    "fortnightly", "nightly",   "same"};

// Words a zone name begins with: "UTC", abbreviations, and the regions of
// the tz database's names ("America/...").
constexpr string_view kZoneWords[] = {"utc",        "gmt",    "est",  "edt",     "cst",       "cdt",      "mst",
                                      "mdt",        "pst",    "pdt",  "bst",     "cet",       "cest",     "ist",
                                      "jst",        "aest",   "aedt", "eastern", "central",   "mountain", "pacific",
                                      "america",    "europe", "asia", "africa",  "australia", "atlantic", "indian",
                                      "antarctica", "arctic", "etc"};

using Rule = bool (*)(Cursor&, Parts&);
// Which numbers a rule may begin with.
enum class Digits {
  None,  // never a number
  Two,   // only "2": "2morrow", "2nite"
  Day,   // one or two digits: "25 dec"
  Any,   // "5pm", "10 mins"
};
struct RuleEntry {
  Rule rule;
  Digits digits;
};
constexpr RuleEntry kRules[] = {
    {LeadThenDigits, Digits::None}, {Duration, Digits::Any},    {ClockTime, Digits::Any}, {DayPartPhrase, Digits::Two},
    {RelativeDay, Digits::Two},     {Weekday, Digits::None},    {Weekend, Digits::None},  {Period, Digits::None},
    {MonthDate, Digits::Day},       {OrdinalDay, Digits::None}, {NamedDay, Digits::None}, {RepeatWord, Digits::None},
    {SameTime, Digits::None},       {ZoneName, Digits::None},
};

bool BeginsWith(Digits digits, const Token& number) {
  switch (digits) {
    case Digits::None:
      return false;
    case Digits::Two:
      return number.text == "2";
    case Digits::Day:
      return number.text.size() <= 2;
    case Digits::Any:
      return true;
  }
  return false;
}

// Words that only lead into a time ("in", "the", "next"): a match that
// begins with one has a word of substance or a number within the next three
// tokens, so without one the rules need not run.
constexpr string_view kLeadOnlyWords[] = {
    "a",        "about",   "after",    "an",    "approx", "approximately", "around", "at",    "before", "by",
    "coming",   "due",     "during",   "early", "every",  "exactly",       "for",    "from",  "in",     "last",
    "late",     "later",   "like",     "mid",   "new",    "next",          "on",     "over",  "past",   "precisely",
    "previous", "roughly", "starting", "the",   "this",   "til",           "till",   "until", "within"};

// Words of substance the rules read after a lead word but never begin with.
constexpr string_view kSubstanceWords[] = {
    "morning", "mornin", "morn",      "afternoon", "arvo",      "aft",       "evening",   "eve",      "evenin",
    "night",   "nite",   "nighttime", "lunch",     "lunchtime", "weekend",   "wknd",      "wkend",    "weekends",
    "week",    "wk",     "month",     "mo",        "year",      "yr",        "year's",    "years",    "bit",
    "while",   "little", "couple",    "few",       "several",   "dozen",     "more",      "mas",      "o'clock",
    "oclock",  "o",      "thing",     "end",       "ending",    "start",     "beginning", "begining", "quarter",
    "half",    "noon",   "midday",    "midnight",  "weekend",   "fortnight", "first",     "business", "eod"};

// Every word the rules look up, with what they know of it. Built once,
// never changed.
const std::unordered_map<string_view, WordInfo>& Vocabulary() {
  static const std::unordered_map<string_view, WordInfo> words = [] {
    std::unordered_map<string_view, WordInfo> all;
    for (string_view w : kStartWords) all[w].begins = true;
    for (std::size_t i = 0; i < kSmall.size(); ++i) all[kSmall[i]].small = static_cast<int>(i);
    for (std::size_t i = 2; i < kTens.size(); ++i) all[kTens[i]].tens = static_cast<int>(i) * 10;
    all["fourty"].tens = 40;
    for (std::size_t i = 1; i < std::size(kOrdinals); ++i) all[kOrdinals[i]].ordinal = static_cast<int>(i);
    all["thirtieth"].ordinal = 30;
    for (const UnitName& n : kUnitNames) all[n.word].unit = static_cast<int>(n.unit);
    for (string_view w : kTomorrowWords) {
      all[w].tomorrow = true;
      all[w].begins = true;
    }
    for (const WeekdayName& n : kWeekdayNames) {
      WordInfo& info = all[n.word];
      info.weekday = n.day;
      info.abbreviated = n.abbreviated;
      info.begins = true;
    }
    for (const MonthName& n : kMonthNames) {
      WordInfo& info = all[n.word];
      info.month = n.month;
      info.ambiguous = n.ambiguous;
      info.begins = true;
    }
    for (string_view w : kZoneWords) {
      all[w].zone = true;
      all[w].begins = true;
    }
    for (auto& [word, info] : all) info.substance = true;
    for (string_view w : kSubstanceWords) all[w].substance = true;
    for (string_view w : kLeadOnlyWords) {
      all[w].substance = false;
      all[w].lead_only = true;
    }
    return all;
  }();
  return words;
}

}  // namespace

void LookUpWords(std::vector<Token>& tokens) {
  const std::unordered_map<string_view, WordInfo>& words = Vocabulary();
  for (Token& t : tokens) {
    if (t.kind != TokenKind::Word) continue;
    const auto found = words.find(t.text);
    if (found != words.end()) t.info = &found->second;
  }
}

bool Substantial(const Token& t) {
  if (t.kind == TokenKind::Number) return true;
  if (t.kind == TokenKind::Mark) return t.text == "@";
  return t.info != nullptr && t.info->substance;
}

bool MayBeginMatch(const std::vector<Token>& tokens, std::size_t pos) {
  const Token& t = tokens[pos];
  if (t.kind == TokenKind::Number) return true;
  if (t.kind == TokenKind::Mark) return t.text == "@" || t.text == "+" || t.text == "-";
  if (t.info == nullptr || !t.info->begins) return false;
  if (!t.info->lead_only) return true;
  for (std::size_t k = pos + 1; k < tokens.size() && k <= pos + 3; ++k) {
    if (Substantial(tokens[k])) return true;
  }
  return false;
}

bool MatchEnglish(const std::vector<Token>& tokens, std::size_t pos, RuleMatch& best) {
  bool found = false;
  Parts parts;
  const Token& first = tokens[pos];
  for (const RuleEntry& entry : kRules) {
    if (first.kind == TokenKind::Number && !BeginsWith(entry.digits, first)) continue;
    if (first.kind == TokenKind::Mark && entry.rule != ClockTime && entry.rule != ZoneName) continue;
    Cursor c{&tokens, pos};
    if (!entry.rule(c, parts)) continue;
    if (c.pos > best.end && OnBoundaries(tokens, pos, c.pos)) {
      best.end = c.pos;
      best.parts = parts;
      found = true;
    }
    parts = Parts{};
  }
  return found;
}

}  // namespace halcy::dateparse
