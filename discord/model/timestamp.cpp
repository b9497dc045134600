/*
 * Reads ISO 8601 text into a UTC instant in milliseconds and writes such an instant back as text.
 * ParseTimestamp walks the text once from left to right, with Digits and Expect sharing the cursor
 * pos, then checks ranges and applies the offset. Both directions keep to the years 0000 to 9999.
 */
#include "discord/model/timestamp.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace halcy::discord {
namespace {

// Reads exactly `count` digits at `pos`, advancing it.
bool Digits(std::string_view text, std::size_t& pos, int count, int& out) {
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    char c = text[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // pos and out change only once all the digits are read, so a failed call leaves both as they
  // were.
  pos += static_cast<std::size_t>(count);
  out = value;
  return true;
}

// The instants Discord's four-digit form holds.
constexpr Timestamp kFirst{std::chrono::sys_days{std::chrono::year{0} / std::chrono::January / 1}};
// The midnight after 9999-12-31, less one millisecond.
constexpr Timestamp kLast{std::chrono::sys_days{std::chrono::year{9999} / std::chrono::December / 31} +
                          std::chrono::days{1} - std::chrono::milliseconds{1}};

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

[[nodiscard]] Result<Timestamp> ParseTimestamp(std::string_view text) {
  auto fail = [&] { return Fail(ErrorSource::Parse, "invalid timestamp \"" + std::string(text.substr(0, 64)) + "\""); };
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return fail();
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return fail();
  ++pos;
  if (!Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return fail();
  }
  int millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the third are consumed but dropped, not rounded: ".9369" gives 936.
      if (digits < 3) millis = millis * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return fail();
    // Scales a short fraction up to milliseconds: ".5" leaves millis at 5 and digits at 1, and two
    // passes make it 500.
    for (int i = digits; i < 3; ++i) millis *= 10;
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!Digits(text, pos, 2, oh)) return fail();
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!Digits(text, pos, 2, om)) return fail();
    if (oh > 23 || om > 59) return fail();
    // "-05:30" gives -(5 * 60 + 30) = -330.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return fail();
  }
  if (pos != text.size()) return fail();
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
  // 23:59:60Z becomes 00:00:00 of the next day.
  if (hour > 23 || minute > 59 || second > 60) return fail();
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  // Rejects what two digits can still spell, such as month 13 or February 30.
  if (!date.ok()) return fail();
  using namespace std::chrono;
  // Local time is UTC plus the offset, hence the subtraction: 06:00 at +02:00 is 04:00 UTC.
  const Timestamp at = Timestamp(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) +
                       milliseconds(millis) - minutes(offset_minutes);
  // An offset may carry the instant out of the four-digit years (year 0000
  // at +01:00 is in year -1): such an instant has no form Discord writes.
  if (at < kFirst || at > kLast)
    return Fail(ErrorSource::Parse, "timestamp out of range \"" + std::string(text.substr(0, 64)) + "\"");
  return at;
}

std::string FormatTimestamp(Timestamp at) {
  using namespace std::chrono;
  // ParseTimestamp gives only years 0000 to 9999; others are held there.
  at = std::clamp(at, kFirst, kLast);
  // floor rounds towards the past, so the time of day is never negative before 1970: -1 ms falls
  // on 1969-12-31 at 23:59:59.999.
  auto day = floor<days>(at);
  year_month_day date(day);
  hh_mm_ss<milliseconds> time(at - day);
  // The literal "000" pads milliseconds to the six fraction digits Discord writes.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}000+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

}  // namespace halcy::discord
