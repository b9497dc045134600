#pragma once
// A PostgreSQL session-level advisory lock on a connection of its own, for
// work that must run in one process at a time when several share the
// database (the mail poller).
//
// The lock lives as long as the connection's session: when the holding
// process dies or its connection breaks, the server releases it and another
// process's next Hold gets it. Hold checks the connection each time, so a
// holder whose session ended learns it and stops; it then tries anew like the
// others. Not safe for concurrent calls: one thread owns it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::postgres {

// The key of the mail poller's lock.
inline constexpr std::int64_t kMailPollerLockKey = 0x68616c63792d6d;  // "halcy-m"

class AdvisoryLock {
 public:
  AdvisoryLock(std::string conninfo, std::int64_t key);
  ~AdvisoryLock();  // gives the lock up, then closes the connection
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;

  // Whether this process holds the lock now: when it held it, the session is
  // checked to be alive; otherwise (or when the session was lost) a
  // connection is opened as needed and pg_try_advisory_lock asked. False,
  // with the reason, when the database cannot be reached.
  [[nodiscard]] Result<bool> Hold();
  // Gives the lock up (when held); the connection stays.
  void Release();

  // The server process ID of the lock's connection (0 when none), e.g. to
  // end that session in a test.
  int BackendPid() const;

  struct Conn;

 private:
  std::string conninfo_;
  std::int64_t key_;
  bool held_ = false;
  std::unique_ptr<Conn> conn_;
};

}  // namespace halcy::postgres
