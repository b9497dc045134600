// The word split of a command line and the defusing of mass mentions, on
// arbitrary text. Checks: the words are views into the line, in order, not
// overlapping, and for lines up to 256 bytes exactly the matches of the
// pattern the split stands for (run through std::regex); the words handed to
// commands are those words without their quotes; a defused text holds no
// "@everyone" or "@here", is the input with only U+FFF0 added, and stays as
// it is when defused again.
//
// The helpers come from tessara/utils.hpp.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "tessara/mentions.hpp"
#include "tessara/words.hpp"

namespace {

constexpr std::string_view kInvisible = "\xEF\xBF\xB0";  // U+FFF0

std::string WithoutInvisible(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, kInvisible.size()) == kInvisible) {
      i += kInvisible.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

void CheckWords(std::string_view line) {
  const std::vector<std::string_view> words = tessara::MatchWords(line);
  const char* previous_end = line.data();
  for (std::string_view word : words) {
    FUZZ_CHECK(!word.empty());
    FUZZ_CHECK(word.data() >= previous_end && word.data() + word.size() <= line.data() + line.size());
    previous_end = word.data() + word.size();
  }
  if (line.size() <= 256) {
    static const std::regex pattern(R"re([^ "]+|"([^"]*)")re");
    const std::string copy(line);
    std::vector<std::string_view> expected;
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), pattern); it != std::sregex_iterator(); ++it)
      expected.push_back(
          line.substr(static_cast<std::size_t>(it->position(0)), static_cast<std::size_t>(it->length(0))));
    FUZZ_CHECK(words.size() == expected.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      FUZZ_CHECK(words[i].data() == expected[i].data() && words[i].size() == expected[i].size());
    }
  }
  const std::vector<std::string> split = tessara::SplitWords(line);
  FUZZ_CHECK(split.size() == words.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    const std::string_view trimmed = tessara::TrimQuotes(words[i]);
    FUZZ_CHECK(split[i] == trimmed);
    FUZZ_CHECK(trimmed.empty() || (trimmed.front() != '"' && trimmed.back() != '"'));
    FUZZ_CHECK(words[i].find(trimmed) != std::string_view::npos);
  }
}

void CheckDefuse(std::string_view text) {
  const std::string defused = tessara::DefuseMentions(text);
  FUZZ_CHECK(defused.find("@everyone") == std::string::npos);
  FUZZ_CHECK(defused.find("@here") == std::string::npos);
  FUZZ_CHECK(WithoutInvisible(defused) == WithoutInvisible(text));
  FUZZ_CHECK(tessara::DefuseMentions(defused) == defused);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckWords(text);
  CheckDefuse(text);
  return 0;
}
