// Parses per second: typical reminder texts, and 2,000-byte texts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/dateparse/long_texts.hpp"
#include "pkg/dateparse/dateparse.hpp"

namespace {

using halcy::dateparse::Parse;

// The benchmark takes these in turn, so its rate is a mean over the mix: adding or removing a text
// shifts the figure even if the parser stays the same.
const std::vector<std::string> kTypical = {
    "me in 2 hours to stretch",
    "to call mom tomorrow at 5pm",
    "next tuesday at 3pm dentist",
    "in 10 mins take the pizza out",
    "to pay rent on the 1st",
    "at 9am tomorrow standup",
    "to renew my passport on december 25",
    "me to buy milk",
    "tonight take out the bins",
    "in 1h30m check the oven",
    "to send the report by friday",
    "on 2027-01-15 at 10:00 renew the domain",
};

// The 1 replaces a TZ already set in the environment, and tzset makes the C library take the new
// value, so local times don't depend on the machine's own zone.
void SetZone() {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
}

void BM_TypicalTexts(benchmark::State& state) {
  SetZone();
  const auto base = std::chrono::system_clock::now();
  // Wraps by comparison, not by a division inside the timed loop: with 12 texts, i runs 0 to 11
  // and then returns to 0.
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = Parse(kTypical[i], base);
    // Nothing else reads the result, so without this the compiler could drop work being timed.
    benchmark::DoNotOptimize(r);
    if (++i == kTypical.size()) i = 0;
  }
  // One iteration is one parse, so items per second reads as parses per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypicalTexts);

// Zones in the text and repeating times, read in a member's named zone.
const std::vector<std::string> kZonedAndRepeating = {
    "me at 11pm UTC to join the call", "at 9am PST tomorrow call sam",      "tomorrow at 9am Europe/Berlin",
    "at 17:00+02:00 standup",          "me every monday at 9am to water",   "every 2 hours drink water",
    "daily at 9am take vitamins",      "me 30 minutes before 5pm to leave",
};

void BM_ZonedAndRepeatingTexts(benchmark::State& state) {
  SetZone();
  const halcy::dateparse::Zone zone = *halcy::dateparse::Zone::Named("America/New_York");
  const auto base = std::chrono::system_clock::now();
  static_cast<void>(Parse(kZonedAndRepeating[0], base, zone));  // the tz database, read once
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = Parse(kZonedAndRepeating[i], base, zone);
    benchmark::DoNotOptimize(r);
    if (++i == kZonedAndRepeating.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZonedAndRepeatingTexts);

void BM_LongText(benchmark::State& state) {
  SetZone();
  const auto texts = halcy::dateparse::bench::LongTexts();
  // Binds by reference into texts, which must outlive the loop. The index is unchecked, so the
  // registered range has to fit the list.
  const auto& [name, text] = texts[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  const auto base = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto r = Parse(text, base);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// Arguments 0 to 6 pick the seven entries of LongTexts by position; a text added there is not
// measured until the upper bound grows with it.
BENCHMARK(BM_LongText)->DenseRange(0, 6);

}  // namespace

BENCHMARK_MAIN();
