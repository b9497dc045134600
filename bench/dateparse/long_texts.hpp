/*
 * Builds named inputs by repeating short pieces up to a fixed size, plus one text of generated
 * bytes. Callers get name and text pairs, whose order matters to those who pick by index.
 */
#pragma once
// Texts of 2,000 bytes (a Discord message at its longest) that make the
// parser work: prose, dense time words, digits and marks, and bytes of
// every value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halcy::dateparse::bench {

inline constexpr std::size_t kLongText = 2000;

// The piece must not be empty, or the loop never ends. The last copy may be cut: 74 bytes repeated
// 28 times give 2,072, trimmed to 2,000.
inline std::string Repeat(const std::string& piece) {
  std::string out;
  while (out.size() < kLongText) out += piece;
  out.resize(kLongText);
  return out;
}

inline std::vector<std::pair<std::string, std::string>> LongTexts() {
  std::vector<std::pair<std::string, std::string>> texts;
  texts.emplace_back("prose, no time",
                     Repeat("remember to water the plants and call the plumber about the kitchen sink, "));
  // The prose is shortened first to leave room for the time at its end.
  texts.emplace_back(
      "prose, time at the end",
      Repeat("remember to water the plants and call the plumber about the kitchen sink, ").substr(0, kLongText - 20) +
          " tomorrow at 5pm ok");
  texts.emplace_back("one long cluster", Repeat("tomorrow at 5pm "));
  texts.emplace_back("near misses", Repeat("in a second may march sun the 2nd floor at least 3 half the "));
  texts.emplace_back("numbers and marks", Repeat("1/2 3.5 10:7 2027-13-45 24/7 1h2m3s 12:30:45:00 "));
  texts.emplace_back("number words", Repeat("twenty five thirty one and a half quarter past "));
  std::string bytes;
  // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < kLongText; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 24));
  }
  texts.emplace_back("random bytes", bytes);
  return texts;
}

}  // namespace halcy::dateparse::bench
