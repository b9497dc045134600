#pragma once
// The sandbox's names: its channels, people and roles, both ways between name
// and ID, and the mentions a person types by name.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halcy::sandbox {

class Directory {
 public:
  enum class Kind { Channel, User, Role };

  void Add(Kind kind, std::string name, std::string id);
  // The ID of a name (compared without regard to case), or nothing.
  std::optional<std::string> Find(Kind kind, std::string_view name) const;
  // The name of an ID, or the ID itself when unknown.
  std::string Name(Kind kind, const std::string& id) const;

  // As Discord's client does when a person types a message: #name becomes
  // <#id>, @name <@id> and @&name <@&id>, for names the sandbox knows. Other
  // text, unknown names and @everyone/@here stay as typed.
  std::string TypedMentions(std::string_view line) const;
  // The other way, for reading: <#id>, <@id>, <@!id> and <@&id> of known
  // IDs become #name, @name and @&name.
  std::string ReadableMentions(std::string_view text) const;

 private:
  struct Names {
    std::map<std::string, std::string> ids;    // lower-case name -> ID
    std::map<std::string, std::string> names;  // ID -> name
  };
  Names& of(Kind kind) { return names_[static_cast<int>(kind)]; }
  const Names& of(Kind kind) const { return names_[static_cast<int>(kind)]; }

  mutable std::mutex mutex_;
  Names names_[3];
};

}  // namespace halcy::sandbox
