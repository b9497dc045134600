#pragma once
// The tags table: short named texts stored per guild.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

class TagsStore {
 public:
  explicit TagsStore(Pool& db) : db_(db) {}

  // Succeeds when the guild has a tag of that name; otherwise the error
  // (kNoRows when there is none).
  [[nodiscard]] Status Exists(discord::Snowflake guild_id, std::string_view name) const;
  [[nodiscard]] Status Add(std::string_view name, std::string_view content, discord::Snowflake creator,
                           discord::Snowflake guild_id) const;
  // The content of the guild's first tag of that name, nothing when there is
  // none. Unreadable rows (a NULL name or content) are logged and skipped.
  [[nodiscard]] Result<std::optional<std::string>> Content(discord::Snowflake guild_id, std::string_view name) const;

  // Deletes the guild's tag of that name; whether there was one.
  [[nodiscard]] Result<bool> Delete(discord::Snowflake guild_id, std::string_view name) const;

  struct Listed {
    std::string Name;
    std::string Content;
  };
  // The guild's tags by name, those whose name or content holds `search`
  // (every tag when it is empty), at most `limit`.
  [[nodiscard]] Result<std::vector<Listed>> List(discord::Snowflake guild_id, std::string_view search,
                                                 std::int64_t limit) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
