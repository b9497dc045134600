// The slowest parses of a set of inputs: each file given (a fuzzing corpus,
// say) is repeated to 2,000 bytes and parsed; the best of three timings of
// each counts, and the slowest inputs are printed.
//
//   dateparse_slowest build-fuzz/corpus/fuzz_dateparse/*
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/dateparse/long_texts.hpp"
#include "pkg/dateparse/dateparse.hpp"

int main(int argc, char** argv) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  std::vector<std::pair<std::string, std::string>> inputs = halcy::dateparse::bench::LongTexts();
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string piece((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (piece.empty()) continue;
    inputs.emplace_back(argv[i], halcy::dateparse::bench::Repeat(piece));
  }
  const auto base = std::chrono::system_clock::now();
  std::vector<std::pair<double, std::string>> timings;
  for (const auto& [name, text] : inputs) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      auto r = halcy::dateparse::Parse(text, base);
      const auto stop = std::chrono::steady_clock::now();
      if (r && *r && (*r)->phrase.empty()) std::abort();
      best = std::min(best, std::chrono::duration<double, std::micro>(stop - start).count());
    }
    timings.emplace_back(best, name);
  }
  std::sort(timings.rbegin(), timings.rend());
  double total = 0;
  for (const auto& t : timings) total += t.first;
  std::printf("%zu inputs of 2000 bytes: slowest %.1f us, mean %.1f us\n", timings.size(), timings.front().first,
              total / static_cast<double>(timings.size()));
  for (std::size_t i = 0; i < std::min<std::size_t>(5, timings.size()); ++i) {
    std::printf("  %8.1f us  %s\n", timings[i].first, timings[i].second.c_str());
  }
  return 0;
}
