#pragma once
// The bot's user record and the data service that stores users.
#include <string>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy {

struct Guild;

// One row of users, with the IDs of the guilds the user belongs to. The
// defaults are the column defaults of the users table.
struct User {
  discord::Snowflake ID{};
  bool Banned = false;
  bool Logging = true;
  std::string SteamID{};
  bool IsActive = true;
  bool IsStaff = false;
  bool IsAdmin = false;
  std::vector<discord::Snowflake> Guilds{};  // the guilds of the user's memberships

  friend bool operator==(const User&, const User&) = default;
};

// Storage of users and their guild memberships.
// (The member function User hides the record's name inside the class, so the
// record is always spelled halcy::User here.)
class UserService {
 public:
  virtual ~UserService();

  [[nodiscard]] virtual Status AddUserToGuild(const halcy::User& user, const halcy::Guild& guild) const = 0;
  [[nodiscard]] virtual Status CreateUser(const halcy::User& user) const = 0;
  [[nodiscard]] virtual Status DeleteUser(const halcy::User& user) const = 0;
  // On success the record's IsActive is cleared as well.
  [[nodiscard]] virtual Status MarkUserInactive(halcy::User& user) const = 0;
  [[nodiscard]] virtual Status RemoveUserFromGuild(const halcy::User& user, const halcy::Guild& guild) const = 0;
  [[nodiscard]] virtual Status UpdateUser(const halcy::User& user) const = 0;
  [[nodiscard]] virtual Result<halcy::User> User(discord::Snowflake id) const = 0;
};

}  // namespace halcy
