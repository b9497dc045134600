#include "support/clock.hpp"

#include <ctime>

namespace halcy {

WallClockTime LocalReading(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(when);
  // The zone's offset at that instant (whole seconds), from the C library,
  // which reads TZ and the zone database.
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(micros)));
  std::tm local{};
  localtime_r(&t, &local);
  return WallClockTime(micros.time_since_epoch() + seconds(local.tm_gmtoff));
}

}  // namespace halcy
