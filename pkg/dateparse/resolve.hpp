#pragma once
// Turns what a cluster of matches says into a point in time, in the local
// zone, relative to the base time.
#include <chrono>
#include <optional>

#include "pkg/dateparse/parts.hpp"

namespace halcy::dateparse {

// Empty when the time lies outside what the clock can hold.
std::optional<std::chrono::system_clock::time_point> Resolve(const Parts& parts,
                                                            std::chrono::system_clock::time_point base);

}  // namespace halcy::dateparse
