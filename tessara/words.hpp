#pragma once
// The word split of a command line: the words the dispatcher hands to commands.
#include <string>
#include <string_view>
#include <vector>

namespace tessara {

// The words of a command line as they stand in it, from left to right, each
// a view into `text`. A word is either a run of characters that holds neither
// a blank (U+0020) nor a double quote, or a double-quoted stretch with no
// quote inside (quotes included, possibly empty: ""). Only blanks separate
// words: tabs and line breaks belong to the word they touch. A double quote
// that opens no complete quoted stretch is skipped.
//
// The result is exactly that of taking all non-overlapping leftmost matches
// of the pattern  [^ "]+|"([^"]*)"  with the first alternative preferred,
// without running a pattern engine per message.
std::vector<std::string_view> MatchWords(std::string_view text);

// The word without any of its leading and trailing double quotes.
std::string_view TrimQuotes(std::string_view word);

// MatchWords with every word's quotes trimmed: the words handed to commands.
std::vector<std::string> SplitWords(std::string_view text);

}  // namespace tessara
