#pragma once
// The operator's provisioning of the bot's database: the guilds, their
// command prefixes and the users, which the bot itself reads but never writes.
//
// IDs come in parsed (ParseID reads the operator's text once). Every
// operation checks the rest of its input first and names what is wrong in its
// error; each runs in one transaction, so a failure changes nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "halcy/guild.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::admin {

// The column limit of prefixes.prefix, in characters.
inline constexpr std::size_t kMaxPrefixLength = 10;

// The Discord ID the text spells; an error naming the text and what it was
// meant to be ("guild", "user") unless it is one.
[[nodiscard]] Result<discord::Snowflake> ParseID(std::string_view text, std::string_view what);

// Non-empty valid UTF-8 of at most kMaxPrefixLength characters.
[[nodiscard]] Status CheckPrefix(std::string_view prefix);

// Registers a guild with every setting unset.
[[nodiscard]] Status AddGuild(postgres::Pool& db, discord::Snowflake guild_id);

// Removes a guild with everything that belongs to it: its settings, prefix
// links, tags, members' links, reminders, roles and puzzle posts.
[[nodiscard]] Status RemoveGuild(postgres::Pool& db, discord::Snowflake guild_id);

// The guild's prefixes, in alphabetical order.
[[nodiscard]] Result<std::vector<std::string>> ListPrefixes(postgres::Pool& db, discord::Snowflake guild_id);

// Gives the guild the prefix, creating the prefix's row when the text is new.
[[nodiscard]] Status AddPrefix(postgres::Pool& db, discord::Snowflake guild_id, std::string_view prefix);

// Takes the prefix from the guild; its row stays for other guilds.
[[nodiscard]] Status RemovePrefix(postgres::Pool& db, discord::Snowflake guild_id, std::string_view prefix);

// Registers a user (needed before the user can add tags).
[[nodiscard]] Status AddUser(postgres::Pool& db, discord::Snowflake user_id);

// Removes a user and the user's guild links; refused while tags name the user
// as their creator.
[[nodiscard]] Status RemoveUser(postgres::Pool& db, discord::Snowflake user_id);

// The registered guilds or users, by ID (numerically): at most `limit`, and
// whether more are registered than were listed.
struct Listing {
  std::vector<discord::Snowflake> IDs;
  bool More = false;
};
[[nodiscard]] Result<Listing> ListGuilds(postgres::Pool& db, std::int64_t limit);
[[nodiscard]] Result<Listing> ListUsers(postgres::Pool& db, std::int64_t limit);

// The guild's settings and prefixes.
[[nodiscard]] Result<halcy::Guild> ShowGuild(postgres::Pool& db, discord::Snowflake guild_id);

// The settings as lines for the operator.
std::string FormatGuild(const halcy::Guild& guild);

}  // namespace halcy::admin
