#include "internal/exts/arguments.hpp"

#include <charconv>
#include <optional>
#include <cstdint>
#include <string_view>

namespace halcy::exts {
namespace {

// The text between the opening and the closing mark of a mention, or nothing
// when the word is not wrapped in them.
std::optional<std::string> unwrap(std::string_view word, std::string_view open, std::string_view close) {
  if (word.size() < open.size() + close.size()) return std::nullopt;
  if (!word.starts_with(open) || !word.ends_with(close)) return std::nullopt;
  word.remove_prefix(open.size());
  word.remove_suffix(close.size());
  return std::string(word);
}

std::string unwrapFirst(std::span<const std::string> words, std::string_view open) {
  if (words.empty()) return {};
  if (auto inner = unwrap(words.front(), open, ">")) return *inner;
  return words.front();
}

}  // namespace

std::string ChannelArgument(std::span<const std::string> words) { return unwrapFirst(words, "<#"); }

std::string RoleArgument(std::span<const std::string> words) { return unwrapFirst(words, "<@&"); }

bool IsInt64Text(std::string_view text) {
  if (text.empty()) return false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes a leading "-" but not a "+".
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  return ec == std::errc() && end == number.data() + number.size();
}

std::string JoinWords(std::span<const std::string> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

std::string ResolveRoleID(std::span<const std::string> words, std::span<const discord::Role> guild_roles) {
  if (words.empty()) return {};
  const std::string text = JoinWords(words);
  if (auto inner = unwrap(text, "<@&", ">")) return *inner;
  if (IsInt64Text(text)) return text;
  std::string id;
  for (const auto& role : guild_roles) {
    if (role.Name == text) id = role.ID.ToString();
  }
  return id;
}

}  // namespace halcy::exts
