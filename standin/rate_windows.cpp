#include "standin/rate_windows.hpp"

#include <cmath>

namespace halcy::standin {

RateWindows::Outcome RateWindows::Take(const std::string& key, int limit, std::chrono::milliseconds window) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  Window& w = windows_[key];
  if (now >= w.ends) {
    w.ends = now + window;
    const double epoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Whole milliseconds, the precision the headers carry.
    w.ends_epoch = std::ceil((epoch + std::chrono::duration<double>(window).count()) * 1000) / 1000;
    w.used = 0;
  }
  Outcome out;
  out.limit = limit;
  out.reset = w.ends_epoch;
  // Rounded up, so a client never believes the window ends before it does.
  out.reset_after = std::ceil(std::chrono::duration<double>(w.ends - now).count() * 1000) / 1000;
  if (w.used < limit) {
    ++w.used;
    out.remaining = limit - w.used;
  } else {
    out.allowed = false;
    out.remaining = 0;
  }
  return out;
}

}  // namespace halcy::standin
