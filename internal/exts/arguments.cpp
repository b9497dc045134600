/*
 * Reduces command words to the text of an ID. The channel and role setters look at the first word
 * only, while ResolveRoleID joins all words and tries a mention, then an integer, then a role
 * name.
 */
#include "internal/exts/arguments.hpp"

#include <optional>
#include <string_view>

#include "stackwise/number_text.hpp"

namespace halcy::exts {
namespace {

// The text between the opening and the closing mark of a mention, or nothing
// when the word is not wrapped in them.
std::optional<std::string> unwrap(std::string_view word, std::string_view open, std::string_view close) {
  // Keeps both cuts within the word. Bare marks such as "<#>" pass and give an empty text, which
  // differs from nothing.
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

bool IsInt64Text(std::string_view text) { return stackwise::ReadInteger(text).has_value(); }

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
  // Joining lets a name of several words match: "Night" and "Owl" look for the role "Night Owl".
  const std::string text = JoinWords(words);
  if (auto inner = unwrap(text, "<@&", ">")) return *inner;
  // Tested before the names, so "2020" is taken as an ID even when a role is called that.
  if (IsInt64Text(text)) return text;
  std::string id;
  for (const auto& role : guild_roles) {
    if (role.Name == text) id = role.ID.ToString();
  }
  return id;
}

}  // namespace halcy::exts
