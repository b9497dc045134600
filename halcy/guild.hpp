#pragma once
// The bot's guild record and the data service that stores guilds.
#include <optional>
#include <string>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "halcy/user.hpp"
#include "support/error.hpp"

namespace halcy {

// One row of guilds, with the guild's command prefixes. An empty channel ID
// means the channel is not set.
struct Guild {
  discord::Snowflake ID{};
  std::string WelcomeMessage{};
  std::string GoodbyeMessage{};
  discord::Snowflake LoggingChannel{};
  discord::Snowflake WelcomeChannel{};
  discord::Snowflake PuzzleChannel{};
  std::optional<discord::Snowflake> PuzzleRole{};  // unset when the column is NULL
  std::vector<std::string> Prefixes{};

  friend bool operator==(const Guild&, const Guild&) = default;
};

// Storage of guilds.
// (The member function Guild hides the record's name inside the class, so the
// record is always spelled halcy::Guild here.)
class GuildService {
 public:
  virtual ~GuildService();

  [[nodiscard]] virtual Status CreateGuild(const halcy::Guild& guild) const = 0;
  [[nodiscard]] virtual Status DeleteGuild(const halcy::Guild& guild) const = 0;
  [[nodiscard]] virtual Result<halcy::Guild> Guild(discord::Snowflake id) const = 0;
  [[nodiscard]] virtual Result<std::vector<halcy::User>> GuildUsers(const halcy::Guild& guild) const = 0;
  [[nodiscard]] virtual Status UpdateGuild(const halcy::Guild& guild) const = 0;
};

}  // namespace halcy
