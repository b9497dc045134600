#pragma once
// The parser without its result type, so that the fuzz target can build it
// with a compiler that lacks std::expected.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halcy::dateparse {

struct Found {
  std::size_t offset = 0;  // the phrase's first byte in the text
  std::size_t length = 0;  // the phrase's length in bytes
  std::chrono::system_clock::time_point time;
};

struct Scanned {
  std::optional<Found> found;
  std::string error;  // not empty when the text names a time the clock cannot hold
};

Scanned Scan(std::string_view text, std::chrono::system_clock::time_point base);

}  // namespace halcy::dateparse
