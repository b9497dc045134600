#include "tessara/mentions.hpp"

namespace tessara {

namespace {

// Replaces every non-overlapping occurrence of `from`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  return out;
}

// "@" followed by U+FFF0 (EF BF B0 in UTF-8): Discord no longer reads what
// follows as a mass mention.
constexpr std::string_view kDefusedAt = "@\xEF\xBF\xB0";

}  // namespace

std::string DefuseMentions(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return std::string(text);
  std::string out = replaceAll(text, "@everyone", std::string(kDefusedAt) + "everyone");
  return replaceAll(out, "@here", std::string(kDefusedAt) + "here");
}

}  // namespace tessara
