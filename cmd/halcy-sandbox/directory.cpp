/*
 * Keeps a two-way table of names and IDs for each kind, and uses it to rewrite mentions in text.
 * Add fills both directions; TypedMentions goes from name to ID through Find, and ReadableMentions
 * from ID to name through Name. Both scan left to right and copy whatever they cannot resolve.
 */
#include "cmd/halcy-sandbox/directory.hpp"

#include <cctype>

namespace halcy::sandbox {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Characters of a typed name: what Discord allows in user and channel names,
// and the usual ones of role names.
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

}  // namespace

void Directory::Add(Kind kind, std::string name, std::string id) {
  std::lock_guard lock(mutex_);
  auto& names = of(kind);
  // Names are stored in lower case for lookup, while the ID's entry keeps the original spelling
  // for display. Adding a known name again points it to the new ID.
  names.ids[lower(name)] = id;
  names.names[id] = std::move(name);
}

std::optional<std::string> Directory::Find(Kind kind, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto& ids = of(kind).ids;
  auto it = ids.find(lower(name));
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

std::string Directory::Name(Kind kind, const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto& names = of(kind).names;
  auto it = names.find(id);
  return it == names.end() ? id : it->second;
}

// Takes no lock itself: Find locks for each lookup, and the mutex is not recursive, so holding it
// here would deadlock.
std::string Directory::TypedMentions(std::string_view line) const {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // A mention starts a word or follows punctuation, never inside a word
    // ("a#b" and "mail@host" stay as they are).
    const bool boundary = i == 0 || !nameChar(line[i - 1]);
    if ((c != '#' && c != '@') || !boundary) {
      out += c;
      ++i;
      continue;
    }
    Kind kind = c == '#' ? Kind::Channel : Kind::User;
    std::size_t start = i + 1;
    if (c == '@' && start < line.size() && line[start] == '&') {
      kind = Kind::Role;
      ++start;
    }
    std::size_t end = start;
    while (end < line.size() && nameChar(line[end])) ++end;
    // A sentence's full stop after a name is not part of it.
    std::optional<std::string> id;
    std::size_t used = end;
    // Tries the longest name first and drops one trailing full stop at a time. For "#general." it
    // looks up "general.", then "general", and the stop is copied as ordinary text.
    while (used > start) {
      id = Find(kind, line.substr(start, used - start));
      if (id || line[used - 1] != '.') break;
      --used;
    }
    // Only the sigil is copied here; the name after it is scanned again as plain text.
    if (!id) {
      out.append(line.substr(i, start - i));
      i = start;
      continue;
    }
    out += kind == Kind::Channel ? "<#" : kind == Kind::Role ? "<@&" : "<@";
    out += *id;
    out += '>';
    i = used;
  }
  return out;
}

std::string Directory::ReadableMentions(std::string_view text) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<' || i + 2 >= text.size() || (text[i + 1] != '#' && text[i + 1] != '@')) {
      out += text[i++];
      continue;
    }
    Kind kind = text[i + 1] == '#' ? Kind::Channel : Kind::User;
    std::size_t start = i + 2;
    if (kind == Kind::User && (text[start] == '!' || text[start] == '&')) {
      if (text[start] == '&') kind = Kind::Role;
      ++start;
    }
    const char* sigil = kind == Kind::Channel ? "#" : kind == Kind::Role ? "@&" : "@";
    const std::size_t close = text.find('>', start);
    if (close == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    const std::string id(text.substr(start, close - start));
    const std::string name = Name(kind, id);
    // Name returns the ID itself when it knows none, so equality means unknown. Copying just the
    // '<' lets a later mention still be found.
    if (id.empty() || name == id) {
      out += text[i++];
      continue;
    }
    out += sigil;
    out += name;
    i = close + 1;
  }
  return out;
}

}  // namespace halcy::sandbox
