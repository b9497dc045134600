#include "pkg/dateparse/rules.hpp"

namespace halcy::dateparse {
namespace {

bool IsNumber(const Token* t) { return t != nullptr && t->kind == TokenKind::Number && t->value >= 0; }

// A mark glued to the token before it and to the one after it.
bool GluedMark(const Cursor& c, char mark) {
  const Token* m = c.Peek();
  const Token* next = c.Peek(1);
  return m != nullptr && m->kind == TokenKind::Mark && !m->spaced && m->text.size() == 1 && m->text[0] == mark &&
         next != nullptr && !next->spaced;
}

// Reads a number glued after a mark: "-01", "/15".
std::optional<long long> GluedNumber(Cursor& c, char mark, std::size_t min_digits, std::size_t max_digits) {
  if (!GluedMark(c, mark)) return std::nullopt;
  const Token* n = c.Peek(1);
  if (!IsNumber(n) || n->text.size() < min_digits || n->text.size() > max_digits) return std::nullopt;
  c.pos += 2;
  return n->value;
}

// A date the calendar has: 29 February only in a leap year. Years of four
// digits; those the clock cannot hold are refused later, as out of range.
bool ValidDate(long long year, long long month, long long day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A month and day that look like a date but that the calendar lacks
// ("2027-02-29", "04/31/2027"): refused, not moved to the next day.
bool ImpossibleDate(long long year, long long month, long long day) {
  return year >= 1000 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         !ValidDate(year, month, day);
}

// A clock time glued after an ISO date's "T", or after a blank:
// "T10:00", "T10:00:30", "T1000" is not read.
void IsoClock(Cursor& c, Parts& parts) {
  Cursor k = c;
  const Token* t = k.Peek();
  if (t == nullptr || t->kind != TokenKind::Word || t->text != "t" || t->spaced) return;
  ++k.pos;
  const Token* h = k.Peek();
  if (!IsNumber(h) || h->spaced || h->text.size() != 2 || h->value > 23) return;
  ++k.pos;
  std::optional<long long> m = GluedNumber(k, ':', 2, 2);
  if (!m || *m > 59) return;
  Clock clock{static_cast<int>(h->value), static_cast<int>(*m), 0, Meridiem::None, true};
  if (std::optional<long long> s = GluedNumber(k, ':', 2, 2); s && *s <= 59) clock.second = static_cast<int>(*s);
  // A trailing "Z" says UTC; the time is still read on the local clock.
  parts.clock = clock;
  c = k;
}

// "2027-01-15", "2027/01/15", "2027.01.15", with "T10:00" glued after it.
bool IsoDate(Cursor& c, Parts& parts) {
  Cursor k = c;
  const Token* y = k.Peek();
  if (!IsNumber(y) || y->text.size() != 4) return false;
  ++k.pos;
  for (char mark : {'-', '/', '.'}) {
    Cursor n = k;
    std::optional<long long> month = GluedNumber(n, mark, 1, 2);
    if (!month) continue;
    std::optional<long long> day = GluedNumber(n, mark, 1, 2);
    if (!day) return false;
    if (ImpossibleDate(y->value, *month, *day)) {
      parts.impossible = true;
    } else if (!ValidDate(y->value, *month, *day)) {
      return false;
    }
    parts.year = static_cast<int>(y->value);
    parts.month = static_cast<int>(*month);
    parts.day = static_cast<int>(*day);
    IsoClock(n, parts);
    c = n;
    return true;
  }
  return false;
}

// Words before a numeric date that make "1/2" a date rather than a half.
bool DateLead(const Cursor& c) {
  if (c.pos == 0) return false;
  const Token& t = (*c.tokens)[c.pos - 1];
  if (t.kind != TokenKind::Word) return false;
  static constexpr std::string_view kWords[] = {
      "on",   "by",  "until",  "till",   "til",     "before",    "due",      "from",   "after",   "starting",
      "date", "for", "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  for (std::string_view w : kWords) {
    if (t.text == w) return true;
  }
  return false;
}

// "1/15", "12/25/2027", "1/15/27" month first; "25/12" and "25/12/2027"
// day first when the first number cannot be a month; "15.01.2027" and
// "15-01-2027" day first (dots and dashes need the year).
bool NumericDate(Cursor& c, Parts& parts) {
  Cursor k = c;
  const Token* a = k.Peek();
  if (!IsNumber(a) || a->text.size() > 2) return false;
  ++k.pos;
  for (char mark : {'/', '.', '-'}) {
    Cursor n = k;
    std::optional<long long> b = GluedNumber(n, mark, 1, 2);
    if (!b) continue;
    std::optional<long long> year;
    Cursor y = n;
    if (std::optional<long long> v = GluedNumber(y, mark, 2, 4)) {
      const Token& written = (*y.tokens)[y.pos - 1];
      if (written.text.size() == 3) return false;
      year = written.text.size() == 2 ? 2000 + *v : *v;
      n = y;
    }
    // "1.2.3" or "3-4-5" go on: no date.
    if (GluedMark(n, mark) || (GluedMark(n, '.') && mark != '.')) return false;
    if (mark != '/' && (!year || (*year < 1900))) return false;
    long long month = *b, day = a->value;
    if (mark == '/') {
      month = a->value;
      day = *b;
      if (month > 12 && day <= 12) std::swap(month, day);
      if (!year) {
        // "24/7" is all the time; small fractions are halves and quarters
        // unless a date word stands before them ("on 1/2").
        if (a->value == 24 && *b == 7) return false;
        if (a->value < *b && *b <= 8 && !DateLead(c)) return false;
        if (a->value > 12 && *b > 12) return false;
      }
    }
    const long long check_year = year.value_or(2028);  // a leap year: "2/29" stays possible
    if (year && ImpossibleDate(check_year, month, day)) {
      parts.impossible = true;
    } else if (!ValidDate(check_year, month, day)) {
      return false;
    }
    parts.month = static_cast<int>(month);
    parts.day = static_cast<int>(day);
    if (year) parts.year = static_cast<int>(*year);
    c = n;
    return true;
  }
  return false;
}

// "17:30", "09:00", "5:30", "17:30:15" on the 24-hour clock.
bool ClockDigits(Cursor& c, Parts& parts) {
  Cursor k = c;
  const Token* h = k.Peek();
  if (!IsNumber(h) || h->text.size() > 2 || h->value > 24) return false;
  ++k.pos;
  std::optional<long long> m = GluedNumber(k, ':', 2, 2);
  if (!m || *m > 59) return false;
  Clock clock{static_cast<int>(h->value), static_cast<int>(*m), 0, Meridiem::None, false};
  if (std::optional<long long> s = GluedNumber(k, ':', 2, 2)) {
    if (*s > 59) return false;
    clock.second = static_cast<int>(*s);
  }
  if (clock.hour == 24 && (clock.minute != 0 || clock.second != 0)) return false;
  // Leading zero or an hour past 12: the 24-hour clock, no guessing.
  clock.exact = h->text.size() == 2 && (h->text[0] == '0' || h->value > 12);
  if (h->value == 0) clock.exact = true;
  // "1:30:00:00" or "12:30.5" are something else.
  if (GluedMark(k, ':')) return false;
  parts.clock = clock;
  c = k;
  return true;
}

using Rule = bool (*)(Cursor&, Parts&);
constexpr Rule kRules[] = {IsoDate, NumericDate, ClockDigits};

}  // namespace

bool MatchNeutral(const std::vector<Token>& tokens, std::size_t pos, RuleMatch& best) {
  if (tokens[pos].kind != TokenKind::Number) return false;  // every form begins with digits
  bool found = false;
  Parts parts;
  for (Rule rule : kRules) {
    Cursor c{&tokens, pos};
    if (!rule(c, parts)) continue;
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
