#pragma once
// The gateway shards a process runs, claimed in the database it shares with
// the bot's other processes: one session-level advisory lock per shard, on a
// connection of its own, held for the life of the process. Two processes
// whose shard ranges overlap would both receive (and answer) every event of
// the shared shards; the second one to start finds a shard held and stops.
//
// A shard's number says which guilds it carries only together with the shard
// count (guild ID >> 22, modulo the count): shard 1 of 4 carries the guilds
// of shards 1 and 5 of 8. So each process also holds a shared lock on its
// shard count, and a process whose count differs from one held is refused
// whatever its shards, as most such pairs overlap. It takes its count's lock
// before it looks for another count: of two processes with different counts
// that start at the same instant, at least one sees the other, and both may
// refuse (each then gives its lock up again); neither runs beside the other.
//
// The locks live as long as the connection's session: when the process dies
// the server frees them, and the shards can be run elsewhere at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/error.hpp"

namespace halcy::postgres {

// The first key of the two-key advisory lock form that the shard locks use
// ("halc"); the second key is the shard's number.
inline constexpr int kShardLockClass = 0x68616c63;
// The first key of the shared locks on a shard count ("halt"); the second
// key is the count.
inline constexpr int kShardCountLockClass = 0x68616c74;

// What stops a claim of shards.
struct ShardConflict {
  enum class Kind {
    ShardHeld,   // another process with the same count runs `number`
    OtherCount,  // another process runs the bot with `number` shards in all
                 // (0: a lock of the count class whose key cannot be read)
  };
  Kind kind;
  // A count held by another session may be any key of the lock's class: an
  // oid, up to 2^32 - 1.
  std::int64_t number;
  friend bool operator==(const ShardConflict&, const ShardConflict&) = default;
};

class ShardLocks {
 public:
  explicit ShardLocks(std::string conninfo);
  ~ShardLocks();  // gives the locks up, then closes the connection
  ShardLocks(const ShardLocks&) = delete;
  ShardLocks& operator=(const ShardLocks&) = delete;

  // Opens the connection that holds the locks, unless it is open.
  [[nodiscard]] Status Connect();

  // Takes the shared lock of the shard count, then the lock of every shard
  // from first to last, in order. Nothing when all are held now; else what
  // stops it: another shard count held, or the first shard another process
  // holds (the locks taken are given up again); an error when the database
  // cannot be reached.
  [[nodiscard]] Result<std::optional<ShardConflict>> Hold(int count, int first, int last);

  // Whether the connection holding the locks is still up, without waiting:
  // what the server sent is read, and a connection it closed (a restart, a
  // terminated backend) is a failure. The locks went with it; the next Hold
  // opens a new connection.
  [[nodiscard]] Status Alive();

  // Whether the last Hold took every lock, and no Alive since found their
  // connection lost.
  bool Holding() const { return holding_; }

  struct Conn;

 private:
  [[nodiscard]] Result<std::optional<ShardConflict>> take(int count, int first, int last);

  std::string conninfo_;
  std::unique_ptr<Conn> conn_;
  bool holding_ = false;
};

}  // namespace halcy::postgres
