#pragma once
// The parser without its result type, so that the fuzz target can build it
// with a compiler that lacks std::expected.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/dateparse/parts.hpp"
#include "pkg/dateparse/zone.hpp"

namespace halcy::dateparse {

struct Found {
  std::size_t offset = 0;  // the phrase's first byte in the text
  std::size_t length = 0;  // the phrase's length in bytes
  std::chrono::system_clock::time_point time;
  std::optional<Repeat> repeat;  // "every monday", "daily": how often it comes again
  std::optional<Zone> zone;      // the zone the text named, if it named one
};

struct Scanned {
  std::optional<Found> found;
  std::string error;  // kOutOfRange or kNoSuchDate when the text names a time that cannot be given
};

// Reads the text relative to base in the zone (the process's local zone
// unless told otherwise); a zone the text names wins.
Scanned Scan(std::string_view text, std::chrono::system_clock::time_point base, const Zone& zone = Zone::Local());

// The occurrence of a repeating time after `previous` that lies after `now`:
// hours and minutes as elapsed time, days and longer on the zone's wall
// clock (so 9:00 stays 9:00 across a daylight-saving change). Empty when the
// clock cannot hold it.
std::optional<std::chrono::system_clock::time_point> NextOccurrence(const Repeat& repeat,
                                                                    std::chrono::system_clock::time_point previous,
                                                                    std::chrono::system_clock::time_point now,
                                                                    const Zone& zone);

}  // namespace halcy::dateparse
