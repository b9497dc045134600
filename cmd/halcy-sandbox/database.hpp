#pragma once
// The sandbox's database: the one DATABASE_URL names, or a private
// PostgreSQL server whose data lives in the sandbox's state folder and
// survives between runs; and the provisioning of the sandbox guild in it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::sandbox {

// A private server in a state folder, held for one run: a lock file keeps a
// second sandbox off the same folder, and the server stops with the object.
class PrivateCluster {
 public:
  // Starts (creating on first use) the server in state/pg. With fresh, its
  // old data is removed first.
  [[nodiscard]] static Result<std::unique_ptr<PrivateCluster>> Open(const std::filesystem::path& state, bool fresh,
                                                                    const std::string& script);
  ~PrivateCluster();
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  const std::string& Conninfo() const { return conninfo_; }

 private:
  PrivateCluster() = default;
  std::string script_;
  std::filesystem::path dir_;
  std::string conninfo_;
  int lock_fd_ = -1;
};

struct Provisioning {
  discord::Snowflake guild_id;
  std::vector<std::string> prefixes;         // in the order they are added
  std::vector<discord::Snowflake> user_ids;  // each gets a users row
  bool fresh = false;                        // remove the guild's rows first
};

// Creates and upgrades the schema as the bot does at start, then registers
// the guild, its prefixes and the users where they are missing. Running it
// again changes nothing.
[[nodiscard]] Status Provision(postgres::Pool& db, const Provisioning& what);

// A users row for one person, unless there is one.
[[nodiscard]] Status EnsureUser(postgres::Pool& db, discord::Snowflake user_id);

}  // namespace halcy::sandbox
