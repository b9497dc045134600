#pragma once
// Discord's side of rate limits: fixed windows per bucket, each opened by the
// first request after the previous one ended.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace halcy::standin {

class RateWindows {
 public:
  struct Outcome {
    bool allowed = true;
    int limit = 0;
    int remaining = 0;
    double reset = 0;        // epoch seconds at which the window ends (fixed per window)
    double reset_after = 0;  // seconds from now until then
  };

  // Counts one request against key's window of `limit` per `window`.
  Outcome Take(const std::string& key, int limit, std::chrono::milliseconds window);

 private:
  struct Window {
    std::chrono::steady_clock::time_point ends;
    double ends_epoch = 0;
    int used = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Window> windows_;
};

}  // namespace halcy::standin
