#pragma once
// Reading one sample out of a Prometheus text exposition.
#include <string>

namespace halcy::testing {

// The value of the sample whose line starts with `series` (name and labels
// exactly as written); -1 when there is none.
inline double Sample(const std::string& scrape, const std::string& series) {
  std::size_t at = 0;
  while ((at = scrape.find(series + " ", at)) != std::string::npos) {
    if (at == 0 || scrape[at - 1] == '\n') return std::stod(scrape.substr(at + series.size() + 1));
    ++at;
  }
  return -1;
}

}  // namespace halcy::testing
