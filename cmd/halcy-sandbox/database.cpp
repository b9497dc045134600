/*
 * Runs a private PostgreSQL server through an external script and fills a database with the
 * sandbox's guild, prefixes and users. Open takes a lock on the state folder before it touches the
 * data, then keeps the connection string the script prints; the destructor stops the server and
 * releases the lock. Provision works on any pool, whether or not it leads to a private cluster.
 */
#include "cmd/halcy-sandbox/database.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/admin/admin.hpp"
#include "support/child_process.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/provisioning_store.hpp"

namespace halcy::sandbox {

namespace fs = std::filesystem;

Result<std::unique_ptr<PrivateCluster>> PrivateCluster::Open(const fs::path& state, bool fresh,
                                                             const std::string& script) {
  std::error_code ec;
  fs::create_directories(state, ec);
  if (ec) return Fail("cannot create the state folder " + state.string() + ": " + ec.message());
  // Built early so that each failure return below closes the lock through the destructor.
  // conninfo_ stays empty until the server is up, and the destructor sends no shutdown while it
  // is.
  std::unique_ptr<PrivateCluster> cluster(new PrivateCluster());
  cluster->script_ = script;
  cluster->dir_ = fs::absolute(state / "pg");
  const fs::path lock = state / "lock";
  // O_CLOEXEC matters because flock belongs to the open file: a server process that inherited the
  // descriptor would keep the folder locked after this one closed it.
  cluster->lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (cluster->lock_fd_ < 0) return Fail("cannot open " + lock.string() + ": " + std::strerror(errno));
  if (flock(cluster->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    return Fail("another halcy-sandbox is using " + state.string());
  }
  if (fresh && fs::exists(cluster->dir_)) {
    // Only a folder that holds a cluster (or nothing) is ever removed.
    const bool cluster_folder = fs::exists(cluster->dir_ / "data" / "PG_VERSION");
    if (!cluster_folder && !fs::is_empty(cluster->dir_, ec)) {
      return Fail(cluster->dir_.string() + " holds something other than the sandbox's database; not removing it");
    }
    // A server may still be running on this data, so it is stopped before its files are deleted.
    if (auto stopped = RunAndCapture({script, "shutdown", cluster->dir_.string()}); !stopped) {
      return std::unexpected(stopped.error());
    }
    fs::remove_all(cluster->dir_, ec);
    if (ec) return Fail("cannot remove " + cluster->dir_.string() + ": " + ec.message());
  }
  auto served = RunAndCapture({script, "serve", cluster->dir_.string()});
  if (!served) return std::unexpected(served.error());
  std::string conninfo = *served;
  while (!conninfo.empty() && (conninfo.back() == '\n' || conninfo.back() == '\r')) conninfo.pop_back();
  // Keeps only the last line of the script's output, so messages printed before the connection
  // string do no harm.
  if (auto newline = conninfo.rfind('\n'); newline != std::string::npos) conninfo = conninfo.substr(newline + 1);
  cluster->conninfo_ = conninfo;
  return cluster;
}

PrivateCluster::~PrivateCluster() {
  // The shutdown comes before the lock is released, so another sandbox cannot start on the folder
  // while this one is stopping its server.
  if (!conninfo_.empty()) static_cast<void>(RunAndCapture({script_, "shutdown", dir_.string()}));  // best effort
  if (lock_fd_ >= 0) close(lock_fd_);
}

[[nodiscard]] Status EnsureUser(postgres::Pool& db, discord::Snowflake user_id) {
  auto inserted = postgres::ProvisioningStore(db).InsertUser(user_id);
  if (!inserted) return std::unexpected(inserted.error());
  return Ok();
}

[[nodiscard]] Status Provision(postgres::Pool& db, const Provisioning& what) {
  if (auto reached = postgres::Reachable(db); !reached) {
    return Fail("cannot reach the database: " + reached.error().text());
  }
  // The bot's own start-up code creates and upgrades the schema.
  postgres::InitializeDatabase(db);

  // A failed listing is taken to mean that the guild is not registered, and leads to AddGuild
  // below. Either way prefixes holds a list by the time the loop reads it.
  auto prefixes = admin::ListPrefixes(db, what.guild_id);
  if (prefixes && what.fresh) {
    if (auto removed = admin::RemoveGuild(db, what.guild_id); !removed) return removed;
    prefixes = std::vector<std::string>{};
    if (auto added = admin::AddGuild(db, what.guild_id); !added) return added;
  } else if (!prefixes) {
    if (auto added = admin::AddGuild(db, what.guild_id); !added) return added;
    prefixes = std::vector<std::string>{};
  }
  for (const auto& prefix : what.prefixes) {
    if (std::find(prefixes->begin(), prefixes->end(), prefix) != prefixes->end()) continue;
    if (auto added = admin::AddPrefix(db, what.guild_id, prefix); !added) return added;
  }
  for (const auto& user : what.user_ids) {
    if (auto ensured = EnsureUser(db, user); !ensured) return ensured;
  }
  return Ok();
}

}  // namespace halcy::sandbox
