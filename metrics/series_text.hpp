#pragma once
// The text exposition of collected families, as prometheus-cpp's text
// serializer writes it, with each series' text kept from one scrape to the
// next: a series whose labels and values are the same as at the last scrape
// is not written again, its text from then is used. The output is the
// serializer's own for the whole list, byte for byte; what it saves is
// writing again the many series that did not move (the buckets of commands
// not run since, the routes not asked), which are most of a scrape.
#include <mutex>
#include <string>
#include <vector>

#include <prometheus/metric_family.h>

namespace halcy::metrics {

class SeriesText {
 public:
  // The exposition of `families` (which it keeps, for the next scrape).
  std::string Serialize(std::vector<prometheus::MetricFamily> families);

 private:
  struct Kept {
    prometheus::MetricFamily family;  // as collected, with its series
    std::string header;               // its HELP and TYPE lines
    std::vector<std::string> texts;   // each series' lines
  };
  std::mutex mutex_;  // one scrape at a time
  std::vector<Kept> kept_;
  std::size_t last_size_ = 0;
};

}  // namespace halcy::metrics
