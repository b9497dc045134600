/*
 * Resolves zone names and converts between instants and wall-clock readings, with a Zone acting as
 * a small tagged value: the local zone asks the C library, a fixed offset is plain arithmetic, and
 * a named zone follows a pointer into the tz library's database. A name is tried as an offset
 * first and then looked up, lowered, in an index that is built once and then shared by the lookup
 * and the search for close names. Conversions that cannot place a reading or instant give an empty
 * optional or an empty reading where the code detects it.
 */
#include "pkg/dateparse/zone.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <unordered_map>

#include <date/tz.h>

namespace halcy::dateparse {
namespace {

using std::chrono::local_seconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// Changes ASCII letters only and ignores the locale, so the index keys and the names looked up are
// lowered alike.
std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The map's pointers refer to entries the tz library owns; the index must not free them.
struct ZoneIndex {
  std::unordered_map<std::string, const date::time_zone*> by_name;  // lowered name
  std::vector<std::string> names;                                   // as the database spells them
};

// Every zone of the system's tz database, read once (the first time a zone
// is looked up by name). A machine without the database has none.
const ZoneIndex& Index() {
  // The static is initialised once, even with several threads calling. The exception is caught
  // inside the lambda, so a failed read counts as a finished initialisation: the empty index stays
  // for the life of the process and is not tried again.
  static const ZoneIndex index = [] {
    ZoneIndex built;
    try {
      const date::tzdb& db = date::get_tzdb();
      for (const date::time_zone& zone : db.zones) {
        const std::string& name = zone.name();
        // The database's own helper files are no zones.
        if (name.empty() || name.find('.') != std::string::npos || name.starts_with("posix") ||
            name.starts_with("right") || name == "Factory") {
          continue;
        }
        // If two names differ only in case, emplace keeps the first one.
        built.by_name.emplace(Lowered(name), &zone);
        built.names.push_back(name);
      }
    } catch (const std::exception&) {
      // Drops whatever was gathered before the failure, so the index is either whole or empty.
      built = ZoneIndex{};
    }
    std::sort(built.names.begin(), built.names.end());
    return built;
  }();
  return index;
}

// "UTC", "UTC+2", "UTC+05:30", "UTC-0800": a fixed offset's name.
std::optional<seconds> OffsetName(std::string_view name) {
  // "UTC+05:30" leaves "+05:30", then sign 1, h "05" and m "30", which gives 19800 seconds. Empty
  // means "not an offset", and Named() then tries the database.
  std::string lowered = Lowered(name);
  std::string_view rest = lowered;
  if (rest.starts_with("utc") || rest.starts_with("gmt")) {
    rest.remove_prefix(3);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return seconds(0);
  const int sign = rest[0] == '+' ? 1 : rest[0] == '-' ? -1 : 0;
  if (sign == 0) return std::nullopt;
  rest.remove_prefix(1);
  int hours = 0, minutes = 0;
  const std::size_t colon = rest.find(':');
  std::string_view h = rest, m;
  if (colon != std::string_view::npos) {
    h = rest.substr(0, colon);
    m = rest.substr(colon + 1);
    if (m.size() != 2) return std::nullopt;
  } else if (rest.size() == 4) {
    // Four characters without a colon split in the middle: "0800" is 08 and 00. Three, as in
    // "UTC+530", stay whole in h and are refused by the length check below.
    h = rest.substr(0, 2);
    m = rest.substr(2);
  }
  if (h.empty() || h.size() > 2) return std::nullopt;
  // from_chars stops at the first character it cannot use and still reports success for what came
  // before; comparing the end pointer refuses "5x".
  if (std::from_chars(h.data(), h.data() + h.size(), hours).ptr != h.data() + h.size()) return std::nullopt;
  if (!m.empty() && std::from_chars(m.data(), m.data() + m.size(), minutes).ptr != m.data() + m.size()) {
    return std::nullopt;
  }
  if (hours > 14 || minutes > 59) return std::nullopt;
  // The sign covers hours and minutes together: "UTC-03:30" is -(10800 + 1800) = -12600 seconds.
  return seconds(sign * (hours * 3600 + minutes * 60));
}

// The sign is taken off first so that division and remainder work on a positive number: -12600
// becomes 12600, then 3 hours and 1800 / 60 = 30 minutes, "-03:30" or "-0330". Seconds short of a
// whole minute are dropped.
std::string OffsetText(seconds offset, bool colon) {
  const long long total = offset.count();
  const long long a = total < 0 ? -total : total;
  char text[16];
  std::snprintf(text, sizeof text, colon ? "%c%02lld:%02lld" : "%c%02lld%02lld", total < 0 ? '-' : '+', a / 3600,
                a % 3600 / 60);
  return text;
}

// Levenshtein distance with one row instead of a full table: before step i, row[j] is the cost of
// turning the first i - 1 characters of a into the first j of b. "rome" to "roma" costs 1.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the loop has already overwritten in row by
    // the time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// zone_ stays null, so the defaulted comparison finds two fixed zones equal exactly when their
// offsets are.
Zone Zone::Fixed(seconds offset) {
  Zone z;
  z.kind_ = Kind::Fixed;
  z.offset_ = offset;
  return z;
}

std::optional<Zone> Zone::Named(std::string_view name) {
  // Offsets go first, so "UTC" and "GMT" become fixed zones even where the database has entries of
  // those names, and they work without a database.
  if (std::optional<seconds> offset = OffsetName(name)) return Fixed(*offset);
  const ZoneIndex& index = Index();
  const auto found = index.by_name.find(Lowered(name));
  if (found == index.by_name.end()) return std::nullopt;
  Zone z;
  z.kind_ = Kind::Named;
  z.zone_ = found->second;
  return z;
}

std::string Zone::Name() const {
  switch (kind_) {
    case Kind::Local:
      return {};
    case Kind::Fixed:
      // The form with a colon is one that OffsetName() reads back.
      return offset_ == seconds(0) ? "UTC" : "UTC" + OffsetText(offset_, true);
    case Kind::Named:
      return zone_->name();
  }
  return {};
}

Zone::Reading Zone::At(sys_seconds instant) const {
  switch (kind_) {
    case Kind::Local: {
      const std::time_t t = static_cast<std::time_t>(instant.time_since_epoch().count());
      std::tm tm{};
      // localtime_r fails when the year does not fit in a tm; the caller then gets offset zero and
      // an empty abbreviation.
      if (localtime_r(&t, &tm) == nullptr) return {};
      return Reading{seconds(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : ""};
    }
    case Kind::Fixed:
      return Reading{offset_, offset_ == seconds(0) ? "UTC" : OffsetText(offset_, false)};
    case Kind::Named: {
      const date::sys_info info = zone_->get_info(instant);
      return Reading{info.offset, info.abbrev};
    }
  }
  return {};
}

std::optional<sys_seconds> Zone::Instant(local_seconds reading) const {
  switch (kind_) {
    case Kind::Local: {
      using namespace std::chrono;
      const auto day = floor<days>(reading);
      // The local day count is put through sys_days only to get at the calendar arithmetic; no
      // zone is applied here.
      const year_month_day date{sys_days(day.time_since_epoch())};
      const hh_mm_ss time(reading - day);
      if (static_cast<int>(date.year()) < -100000 || static_cast<int>(date.year()) > 100000) return std::nullopt;
      std::tm tm{};
      tm.tm_year = static_cast<int>(date.year()) - 1900;
      tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
      tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
      tm.tm_hour = static_cast<int>(time.hours().count());
      tm.tm_min = static_cast<int>(time.minutes().count());
      tm.tm_sec = static_cast<int>(time.seconds().count());
      // A negative value leaves it to the C library to work out whether daylight-saving time holds
      // at that reading.
      tm.tm_isdst = -1;
      errno = 0;
      const std::time_t t = std::mktime(&tm);
      // -1 is also a valid result, the second before the epoch, so only errno tells it from a
      // failure. That is why errno is cleared before the call.
      if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
      return sys_seconds(seconds(t));
    }
    case Kind::Fixed:
      // An offset east of UTC is subtracted: 09:00 at +02:00 is 07:00 UTC.
      return sys_seconds(reading.time_since_epoch() - offset_);
    case Kind::Named: {
      const date::local_seconds local(reading.time_since_epoch());
      // For a repeated reading, first is the offset in force before the change, which gives the
      // earlier instant. For a skipped one, 02:30 in New York's spring change, the offset -5 h
      // gives 07:30 UTC, which the clocks there show as 03:30.
      const date::local_info info = zone_->get_info(local);
      // Skipped: the offset before the gap carries the reading past it.
      return sys_seconds(reading.time_since_epoch() - info.first.offset);
    }
  }
  return std::nullopt;
}

std::vector<std::string> ClosestZoneNames(std::string_view name, std::size_t count) {
  const std::string wanted = Lowered(name);
  std::vector<std::pair<std::size_t, const std::string*>> scored;
  for (const std::string& candidate : Index().names) {
    const std::string lowered = Lowered(candidate);
    std::size_t d = Distance(wanted, lowered);
    // The city alone ("tokyo" for Asia/Tokyo) is as close as its whole name.
    if (const std::size_t slash = lowered.rfind('/'); slash != std::string::npos) {
      d = std::min(d, Distance(wanted, std::string_view(lowered).substr(slash + 1)));
    }
    // The pointer stays good because the names live in the static index, which does not change
    // once built.
    scored.emplace_back(d, &candidate);
  }
  const std::size_t keep = std::min(count, scored.size());
  // Only the first keep entries are put in order. Equal distances fall back to the spelling, so
  // the same request gives the same list.
  std::partial_sort(
      scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(),
      [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : *a.second < *b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < keep; ++i) out.push_back(*scored[i].second);
  return out;
}

}  // namespace halcy::dateparse
