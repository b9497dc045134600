#pragma once
// Waits for a condition another thread makes true, polling it, for at most a
// bound: true when it came, false when the bound passed first.
#include <chrono>
#include <functional>
#include <thread>

namespace halcy::testing {

inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(10),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace halcy::testing
