#pragma once
// GuildService over PostgreSQL.
#include <string_view>

#include "halcy/guild.hpp"
#include "internal/postgres/pool.hpp"

namespace halcy::postgres {

// The select of one guild's row, $1 = the guild's ID, and the record read
// from that row (without prefixes: they come from x_guilds_prefixes). A
// stored ID that is not an ID is an error naming its column.
inline constexpr std::string_view kSelectGuild =
    "SELECT id, welcome_message, goodbye_message, logging_channel, welcome_channel, "
    "puzzle_channel, puzzle_role FROM guilds WHERE id = $1";
[[nodiscard]] Result<halcy::Guild> GuildFromRow(const Row& row);

struct GuildService final : halcy::GuildService {
  explicit GuildService(Pool& db) : DB(db) {}

  Pool& DB;

  // Guilds are written by the settings commands; these three do nothing.
  [[nodiscard]] Status CreateGuild(const halcy::Guild& guild) const override;
  [[nodiscard]] Status DeleteGuild(const halcy::Guild& guild) const override;
  [[nodiscard]] Status UpdateGuild(const halcy::Guild& guild) const override;
  // The guild's row and its prefixes. When only the prefixes cannot be read,
  // the guild comes back without them.
  [[nodiscard]] Result<halcy::Guild> Guild(discord::Snowflake id) const override;
  // Always an empty list.
  [[nodiscard]] Result<std::vector<halcy::User>> GuildUsers(const halcy::Guild& guild) const override;
};

}  // namespace halcy::postgres
