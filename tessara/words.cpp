#include "tessara/words.hpp"

namespace tessara {
namespace {

// Calls `emit` with every word of `text` in turn, as MatchWords describes.
template <class Emit>
void forEachWord(std::string_view text, Emit&& emit) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '"') {
      // A quoted stretch runs to the next quote. Without one there is no
      // quote further on at all, so this quote is skipped and every later
      // character can only start a plain run.
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) {
        ++i;
      } else {
        emit(text.substr(i, close + 1 - i));
        i = close + 1;
      }
    } else {
      // A plain run is as long as it can be: it ends at a blank, a quote or
      // the end of the text.
      std::size_t end = text.find_first_of(" \"", i);
      if (end == std::string_view::npos) end = n;
      emit(text.substr(i, end - i));
      i = end;
    }
  }
}

}  // namespace

std::vector<std::string_view> MatchWords(std::string_view text) {
  std::vector<std::string_view> words;
  forEachWord(text, [&](std::string_view word) { words.push_back(word); });
  return words;
}

std::string_view TrimQuotes(std::string_view word) {
  const std::size_t first = word.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  const std::size_t last = word.find_last_not_of('"');
  return word.substr(first, last + 1 - first);
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  forEachWord(text, [&](std::string_view word) { words.emplace_back(TrimQuotes(word)); });
  return words;
}

}  // namespace tessara
