#pragma once
// The guard around an event handler's body: a failure that escapes it is
// caught and printed as one logger line, and only that call ends.
#include <exception>
#include <string_view>

#include "support/console.hpp"

namespace halcy::events {

template <class Body>
void Guarded(std::string_view handler, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& failure) {
    LogF("Recovered from panic in {} {}", handler, failure.what());
  } catch (...) {
    LogF("Recovered from panic in {} {}", handler, "an unknown failure");
  }
}

}  // namespace halcy::events
