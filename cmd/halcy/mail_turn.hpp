#pragma once
// Whose turn it is to read the puzzle mail when several bot processes share
// the database: the one that holds the mail poller's advisory lock. The
// others ask again before each of their cycles and take over once the
// holder is gone.
#include "internal/postgres/advisory_lock.hpp"
#include "pkg/email/receive.hpp"

namespace halcy {

// Asks the lock before each cycle; a logger line whenever the answer changes
// (this process reads the mail, another does, or the database cannot say,
// which counts as not this process's turn). The lock must outlive the result.
email::PollTurn MailPollerTurn(postgres::AdvisoryLock& lock);

}  // namespace halcy
