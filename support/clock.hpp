#pragma once
// The process's clock: the system clock, moved by a fixed offset.
//
// The bot owns one Clock, made at start from its settings, and hands it to
// whatever reads the current time for stored data (the reminder command and
// the task scheduler), so that both agree on "now". The offset is zero in
// normal operation; the sandbox sets one to show a reminder of tomorrow
// without waiting for it.
#include <chrono>
#include <optional>

namespace halcy {

struct Clock {
  std::chrono::system_clock::duration Offset{};

  std::chrono::system_clock::time_point Now() const { return std::chrono::system_clock::now() + Offset; }
};

// A wall-clock reading: a date and time of day without a zone.
using WallClockTime = std::chrono::local_time<std::chrono::microseconds>;

// The wall-clock reading of an instant in the process's local zone (TZ), to
// the microsecond.
WallClockTime LocalReading(std::chrono::system_clock::time_point when);

// The instant a wall-clock reading of the process's local zone stands for,
// as the C library reads it (a reading the zone repeats is taken the way
// mktime takes it, one the zone skips moves on by the gap). Empty when the C
// library cannot place it.
std::optional<std::chrono::system_clock::time_point> InstantOfLocalReading(WallClockTime reading);

}  // namespace halcy
