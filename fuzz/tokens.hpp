#pragma once
// Splits fuzz input into tokens at every single blank, as the chat command
// words arrive (an empty piece between two blanks is an empty token).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline std::vector<std::string_view> SplitTokens(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> tokens;
  for (std::size_t blank; (blank = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(blank + 1))
    tokens.push_back(rest.substr(0, blank));
  tokens.push_back(rest);
  return tokens;
}
