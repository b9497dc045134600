#pragma once
// The gateway shards a process runs, claimed in the database it shares with
// the bot's other processes: one session-level advisory lock per shard, on a
// connection of its own, held for the life of the process. Two processes
// whose shard ranges overlap would both receive (and answer) every event of
// the shared shards; the second one to start finds a shard held and stops.
//
// The locks live as long as the connection's session: when the process dies
// the server frees them, and the shards can be run elsewhere at once.
#include <memory>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace halcy::postgres {

// The first key of the two-key advisory lock form that the shard locks use
// ("halc"); the second key is the shard's number.
inline constexpr int kShardLockClass = 0x68616c63;

class ShardLocks {
 public:
  explicit ShardLocks(std::string conninfo);
  ~ShardLocks();  // gives the locks up, then closes the connection
  ShardLocks(const ShardLocks&) = delete;
  ShardLocks& operator=(const ShardLocks&) = delete;

  // Takes the lock of every shard from first to last, in order. Nothing when all
  // are held now; the first shard another process holds (the locks taken
  // before it are given up again); an error when the database cannot be
  // reached.
  [[nodiscard]] Result<std::optional<int>> Hold(int first, int last);

  // Whether the connection holding the locks is still up, without waiting:
  // what the server sent is read, and a connection it closed (a restart, a
  // terminated backend) is a failure. The locks went with it; the next Hold
  // opens a new connection.
  [[nodiscard]] Status Alive();

  struct Conn;

 private:
  std::string conninfo_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace halcy::postgres
