#include "internal/discord_utils/date_strings.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace halcy::discord_utils {
namespace {

// now - then in nanoseconds, held at the ends of the 64-bit range instead of
// wrapping around.
std::int64_t saturatingNanosBetween(std::chrono::system_clock::time_point now,
                                    std::chrono::system_clock::time_point then) {
  using std::chrono::nanoseconds;
  const std::int64_t a = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t b = std::chrono::duration_cast<nanoseconds>(then.time_since_epoch()).count();
  std::int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return d;
}

}  // namespace

std::string ParseDateString(const ZonedTime& time, std::chrono::system_clock::time_point now) {
  // Integer division truncates toward zero, so for a time in the future
  // every part comes out negative (or zero).
  const std::int64_t s = saturatingNanosBetween(now, time.Time) / 1'000'000'000;
  const std::int64_t days = s / 86400;
  std::int64_t r = s - days * 86400;
  const std::int64_t hours = r / 3600;
  r -= hours * 3600;
  const std::int64_t minutes = r / 60;
  const std::int64_t seconds = r - minutes * 60;

  std::string relative;
  if (days != 0) relative += fmt::format("{} days ", days);
  if (hours != 0) relative += fmt::format("{} hours ", hours);
  if (minutes != 0) relative += fmt::format("{} minutes ", minutes);
  if (seconds != 0) relative += fmt::format("{} seconds ", seconds);
  if (relative.empty()) {
    relative = "Now";
  } else {
    relative += " ago.";
  }
  return fmt::format("{}\n{}", relative, FormatStamp(time));
}

std::string ParseDateString(const ZonedTime& time) {
  return ParseDateString(time, std::chrono::system_clock::now());
}

}  // namespace halcy::discord_utils
