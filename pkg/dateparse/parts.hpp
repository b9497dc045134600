#pragma once
// What one rule match says about the time meant, and the cursor the rules
// read tokens with.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "pkg/dateparse/tokens.hpp"
#include "pkg/dateparse/zone.hpp"

namespace halcy::dateparse {

// Why a text that names a time gives none: the error texts of the parser.
inline constexpr std::string_view kOutOfRange = "time out of range";
inline constexpr std::string_view kNoSuchDate = "no such date";

// A span of time to move by: calendar fields and elapsed seconds, signed
// (negative for "ago").
struct Offset {
  long long years = 0, months = 0, days = 0;
  long long seconds = 0;
  bool Calendar() const { return years != 0 || months != 0 || days != 0; }
};

enum class Meridiem { None, Am, Pm };

struct Clock {
  int hour = 0;  // 0-24 (24 only for midnight at the end of the day)
  int minute = 0;
  int second = 0;
  Meridiem meridiem = Meridiem::None;
  bool exact = false;  // written on the 24-hour clock ("17:30", "09:00"): no am/pm guessing
};

// A part of the day, with the hour it stands for when no clock time is given.
enum class DayPart { None, FirstThing, Morning, Noon, Afternoon, Evening, Night, EndOfDay };

// How a weekday is meant.
enum class WeekdayMode {
  Next,       // "friday", "on friday", "next friday": 1 to 7 days ahead
  This,       // "this friday": 0 to 6 days ahead
  Last,       // "last friday": 1 to 7 days back
  NextWeek,   // "friday next week": the friday of the following week
  AfterNext,  // "friday after next": a week after the next friday
  Every,      // "every friday": its first, 0 to 7 days ahead (today while the time is ahead)
};

// Days named by a rule rather than by a date.
enum class Anchor { None, LaterToday, Weekend, NextWeekend, EndOfWeek, EndOfMonth, EndOfYear, StartOfNextMonth };

// Units a reminder repeats by.
enum class RepeatUnit { Minute, Hour, Day, Week, Month, Year };

// "every 2 hours", "every monday", "daily": how often the time comes again.
struct Repeat {
  long long count = 1;
  RepeatUnit unit = RepeatUnit::Day;
  bool operator==(const Repeat&) const = default;
};

// What the rest of the text says of an hour left open ("at 6 to wake up",
// "at 12 to eat lunch").
enum class Hint { None, Morning, Noon, Evening };

struct Parts {
  std::optional<Offset> offset;
  std::optional<int> relative_days;  // today 0, tomorrow 1, yesterday -1
  std::optional<int> weekday;        // 0 Sunday .. 6 Saturday
  WeekdayMode weekday_mode = WeekdayMode::Next;
  std::optional<int> year, month, day;  // a date, or a day of the month alone
  std::optional<Clock> clock;
  DayPart part = DayPart::None;
  Anchor anchor = Anchor::None;
  std::optional<Zone> zone;       // a zone named in the text
  std::optional<Repeat> repeat;   // "every ...", "daily"
  bool same_time = false;         // "this time tomorrow": the base's clock time
  bool offset_from_time = false;  // "30 minutes before 5pm": the offset moves the time found
  bool needs_time = false;        // the offset needs a time to count from, or there is none
  bool impossible = false;        // a date no calendar has ("february 30")
  Hint hint = Hint::None;

  // Only a zone: it joins a cluster but never begins one.
  bool ZoneOnly() const {
    return zone && !offset && !relative_days && !weekday && !day && !month && !clock && part == DayPart::None &&
           anchor == Anchor::None && !repeat && !same_time;
  }

  // Adds what the other match says and this one does not.
  void Merge(const Parts& other);
};

// Two short words alike, compared inline: the rules compare words all the
// time, mostly of different lengths or first letters.
inline bool Same(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty() || a[0] != b[0]) return a.size() == b.size() && a.empty();
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Reads tokens from a position; a rule works on a copy and keeps it only when
// it matched.
struct Cursor {
  const std::vector<Token>* tokens = nullptr;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= tokens->size(); }
  const Token* Peek(std::size_t ahead = 0) const {
    return pos + ahead < tokens->size() ? &(*tokens)[pos + ahead] : nullptr;
  }
  // The word w next: take it.
  bool Word(std::string_view w) {
    const Token* t = Peek();
    if (t == nullptr || t->kind != TokenKind::Word || !Same(t->text, w)) return false;
    ++pos;
    return true;
  }
  // One of the words next: take it and say which.
  std::optional<std::string_view> AnyWord(std::initializer_list<std::string_view> words) {
    const Token* t = Peek();
    if (t == nullptr || t->kind != TokenKind::Word) return std::nullopt;
    for (std::string_view w : words) {
      if (Same(t->text, w)) {
        ++pos;
        return t->text;
      }
    }
    return std::nullopt;
  }
  bool Mark(char c) {
    const Token* t = Peek();
    if (t == nullptr || t->kind != TokenKind::Mark || t->text.size() != 1 || t->text[0] != c) return false;
    ++pos;
    return true;
  }
  // The next token joins the previous one without a blank.
  bool Glued() const {
    const Token* t = Peek();
    return t != nullptr && !t->spaced;
  }
};

}  // namespace halcy::dateparse
