// Speed of the dispatcher's word split on typical command lines (the text
// after the prefix), reported as words per second.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "tessara/utils.hpp"

namespace {

void splitLine(benchmark::State& state, const std::string& line) {
  std::size_t words = 0;
  for (auto _ : state) {
    auto result = tessara::SplitWords(line);
    words += result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["words/s"] = benchmark::Counter(double(words), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(std::int64_t(state.iterations() * line.size()));
}

void matchLine(benchmark::State& state, const std::string& line) {
  std::size_t words = 0;
  for (auto _ : state) {
    auto result = tessara::MatchWords(line);
    words += result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["words/s"] = benchmark::Counter(double(words), benchmark::Counter::kIsRate);
}

// The same split done by a pattern engine, for comparison.
void regexLine(benchmark::State& state, const std::string& line) {
  const std::regex pattern("[^ \"]+|\"([^\"]*)\"", std::regex::ECMAScript);
  std::size_t words = 0;
  for (auto _ : state) {
    std::vector<std::string> result;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern); it != std::sregex_iterator(); ++it) {
      result.push_back(it->str());
    }
    words += result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["words/s"] = benchmark::Counter(double(words), benchmark::Counter::kIsRate);
}

const std::string kShort = "ping";
const std::string kTypical = "ban <@!175928847299117063> \"spamming invite links in #general\" 7";
const std::string kLong = [] {
  std::string s = "say";
  for (int i = 0; i < 50; ++i) s += " word \"a quoted phrase\"";
  return s;
}();

BENCHMARK_CAPTURE(splitLine, short_ping, kShort);
BENCHMARK_CAPTURE(splitLine, typical_ban, kTypical);
BENCHMARK_CAPTURE(splitLine, long_say_101_words, kLong);
BENCHMARK_CAPTURE(matchLine, typical_ban_views_only, kTypical);
BENCHMARK_CAPTURE(regexLine, typical_ban_std_regex, kTypical);

}  // namespace
