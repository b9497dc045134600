#pragma once
// The time zone a text is read in and a time is shown in: the process's
// local zone (TZ, read by the C library), a zone of the system's tz database
// ("America/New_York"), or a fixed offset from UTC ("+02:00"). Only the
// system's tz database says what a named zone does; nothing here holds rules
// of its own.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace halcy::dateparse {

class Zone {
 public:
  // The process's local zone.
  static Zone Local() { return Zone(); }
  // A fixed offset east of UTC (less than a day either way).
  static Zone Fixed(std::chrono::seconds offset);
  static Zone Utc() { return Fixed(std::chrono::seconds(0)); }
  // A zone of the tz database by its name, letter case aside ("europe/berlin"
  // is Europe/Berlin), or a fixed offset by the name Name() gives it
  // ("UTC+05:30", "UTC"). Empty when the name is neither, or the database
  // cannot be read.
  static std::optional<Zone> Named(std::string_view name);

  // The name Named() finds the zone by again: the tz database's spelling,
  // "UTC" or "UTC+05:30" for an offset; empty for the process's local zone.
  std::string Name() const;
  bool IsLocal() const { return kind_ == Kind::Local; }

  struct Reading {
    std::chrono::seconds offset{};  // east of UTC
    std::string abbreviation;       // "EST", "CEST", "+0530"
  };
  // What the zone's clocks say at the instant.
  Reading At(std::chrono::sys_seconds instant) const;
  // The instant a wall-clock reading stands for. A reading the zone skips
  // (the spring change) moves on by the gap; one it repeats (the autumn
  // hour) is the earlier of the two. Empty when it cannot be placed.
  std::optional<std::chrono::sys_seconds> Instant(std::chrono::local_seconds reading) const;

  bool operator==(const Zone& other) const = default;

 private:
  enum class Kind { Local, Fixed, Named };
  Zone() = default;
  Kind kind_ = Kind::Local;
  std::chrono::seconds offset_{};
  const date::time_zone* zone_ = nullptr;
};

// Up to count names of the tz database closest to the given one (by edit
// distance, letter case aside), closest first; for a refusal that helps.
std::vector<std::string> ClosestZoneNames(std::string_view name, std::size_t count);

}  // namespace halcy::dateparse
