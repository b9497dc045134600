// The date parser on any text: the phrase lies inside the text and starts
// and ends on something other than a blank, and a text that parses once
// parses the same again (no hidden state). The text is read in the process's
// zone and in a named one; a repeating time's next occurrence lies ahead.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "pkg/dateparse/scan.hpp"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight-saving changes, so that its gaps and overlaps are
  // exercised too.
  setenv("TZ", "America/New_York", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two bases: a plain afternoon and the evening before the spring change.
  using std::chrono::system_clock;
  const system_clock::time_point bases[] = {system_clock::from_time_t(1804707000),   // 2027-03-10 14:30 EST
                                            system_clock::from_time_t(1804986000)};  // 2027-03-13 20:00 EST
  static const halcy::dateparse::Zone berlin =
      halcy::dateparse::Zone::Named("Europe/Berlin").value_or(halcy::dateparse::Zone::Utc());
  for (const system_clock::time_point base : bases) {
    const halcy::dateparse::Scanned first = halcy::dateparse::Scan(text, base);
    if (first.found) {
      const halcy::dateparse::Found& f = *first.found;
      FUZZ_CHECK(first.error.empty());
      FUZZ_CHECK(f.length > 0 && f.offset <= size && f.length <= size - f.offset);
      FUZZ_CHECK(!Blank(text[f.offset]) && !Blank(text[f.offset + f.length - 1]));
      if (f.repeat) {
        const auto next = halcy::dateparse::NextOccurrence(*f.repeat, f.time, f.time, berlin);
        FUZZ_CHECK(!next || *next > f.time);
      }
    } else {
      FUZZ_CHECK(first.error.empty() || first.error == halcy::dateparse::kOutOfRange ||
                 first.error == halcy::dateparse::kNoSuchDate);
    }
    const halcy::dateparse::Scanned zoned = halcy::dateparse::Scan(text, base, berlin);
    // The zone moves the time, never the phrase.
    FUZZ_CHECK(zoned.found.has_value() == first.found.has_value());
    if (zoned.found) {
      FUZZ_CHECK(zoned.found->offset == first.found->offset && zoned.found->length == first.found->length);
    }
    if (base != bases[0]) continue;
    // The same text and base give the same answer: nothing is kept between
    // calls.
    const halcy::dateparse::Scanned again = halcy::dateparse::Scan(text, base);
    FUZZ_CHECK(again.found.has_value() == first.found.has_value() && again.error == first.error);
    if (first.found) {
      FUZZ_CHECK(again.found->offset == first.found->offset && again.found->length == first.found->length &&
                 again.found->time == first.found->time);
    }
  }
  return 0;
}
