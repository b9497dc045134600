#pragma once
// The tags table: short named texts stored per guild.
#include <optional>
#include <string>
#include <string_view>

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

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
