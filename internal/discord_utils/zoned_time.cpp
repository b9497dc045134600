#include "internal/discord_utils/zoned_time.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace halcy::discord_utils {
namespace {

using std::chrono::system_clock;

// Reads exactly `count` decimal digits at `pos`, advancing it.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (text.size() - pos < count) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

ZonedTime LocalTime(system_clock::time_point time) { return ZonedTime{time, std::nullopt}; }

ZonedTime UtcTime(system_clock::time_point time) { return ZonedTime{time, std::chrono::minutes(0)}; }

Result<ZonedTime> ParseTimestamp(std::string_view text) {
  auto invalid = [&] { return Fail(fmt::format("invalid timestamp \"{}\"", text)); };
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(text, pos, 4, year) || !literal(text, pos, '-') || !digits(text, pos, 2, month) ||
      !literal(text, pos, '-') || !digits(text, pos, 2, day) || !literal(text, pos, 'T') ||
      !digits(text, pos, 2, hour) || !literal(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !literal(text, pos, ':') || !digits(text, pos, 2, second)) {
    return invalid();
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                         std::chrono::day(unsigned(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return invalid();

  // Fraction of a second: any number of digits, kept to whole nanoseconds.
  std::int64_t nanos = 0;
  if (literal(text, pos, '.')) {
    std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) return invalid();
  }

  int offset_minutes = 0;
  if (literal(text, pos, 'Z') || literal(text, pos, 'z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(text, pos, 2, oh) || !literal(text, pos, ':') || !digits(text, pos, 2, om) || oh > 23 ||
        om > 59) {
      return invalid();
    }
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return invalid();
  }
  if (pos != text.size()) return invalid();

  // Seconds since the Unix epoch, then a check that the instant fits the
  // clock's nanosecond range before converting.
  const std::int64_t seconds = std::int64_t(std::chrono::sys_days(date).time_since_epoch().count()) * 86400 +
                               hour * 3600 + minute * 60 + second - std::int64_t(offset_minutes) * 60;
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (seconds > limit || seconds < -limit) {
    return Fail(fmt::format("timestamp out of range \"{}\"", text));
  }
  const auto since_epoch = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
  return ZonedTime{system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch)),
                   std::chrono::minutes(offset_minutes)};
}

std::string FormatStamp(const ZonedTime& time) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(time.Time.time_since_epoch()).count();
  std::tm parts{};
  if (time.Offset) {
    const std::time_t shifted = std::time_t(whole + time.Offset->count() * 60);
    gmtime_r(&shifted, &parts);
  } else {
    const std::time_t t = std::time_t(whole);
    localtime_r(&t, &parts);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace halcy::discord_utils
