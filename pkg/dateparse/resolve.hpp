#pragma once
// Turns what a cluster of matches says into a point in time, in a zone,
// relative to the base time.
#include <chrono>
#include <optional>

#include "pkg/dateparse/parts.hpp"
#include "pkg/dateparse/zone.hpp"

namespace halcy::dateparse {

struct Resolved {
  std::optional<std::chrono::system_clock::time_point> time;  // empty: outside what the clock can hold
  bool no_such_date = false;                                  // a date the calendar lacks ("2027-02-29")

  Resolved() = default;
  Resolved(std::nullopt_t) {}
  Resolved(std::optional<std::chrono::system_clock::time_point> t) : time(t) {}
};

Resolved Resolve(const Parts& parts, std::chrono::system_clock::time_point base, const Zone& zone);

}  // namespace halcy::dateparse
