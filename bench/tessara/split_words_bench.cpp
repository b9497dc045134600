// Speed of the dispatcher's word split on typical command lines (the text
// after the prefix), reported as words per second.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "tessara/words.hpp"

namespace {

// Runs split on the line in the timing loop and reports the words it found
// per second.
template <class Split>
void countWords(benchmark::State& state, Split split) {
  std::size_t words = 0;
  for (auto _ : state) {
    auto result = split();
    words += result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["words/s"] = benchmark::Counter(double(words), benchmark::Counter::kIsRate);
}

void splitLine(benchmark::State& state, const std::string& line) {
  countWords(state, [&] { return tessara::SplitWords(line); });
  state.SetBytesProcessed(std::int64_t(state.iterations() * line.size()));
}

void matchLine(benchmark::State& state, const std::string& line) {
  countWords(state, [&] { return tessara::MatchWords(line); });
}

// The same split done by a pattern engine, for comparison.
void regexLine(benchmark::State& state, const std::string& line) {
  const std::regex pattern("[^ \"]+|\"([^\"]*)\"", std::regex::ECMAScript);
  countWords(state, [&] {
    std::vector<std::string> result;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern); it != std::sregex_iterator(); ++it) {
      result.push_back(it->str());
    }
    return result;
  });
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
