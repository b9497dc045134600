/*
 * Builds the callable that tells the mail poller whether to read, by trying the advisory lock on
 * each call and logging only when the outcome differs from the previous one.
 */
#include "cmd/halcy/mail_turn.hpp"

#include <memory>

#include "support/console.hpp"

namespace halcy {
namespace {

enum class Turn { Unknown, Mine, Another, Unsure };

}  // namespace

email::PollTurn MailPollerTurn(postgres::AdvisoryLock& lock) {
  // Shared, so that copies of the callable compare against the same last outcome; Unknown makes
  // the first call log.
  auto last = std::make_shared<Turn>(Turn::Unknown);
  return [&lock, last] {
    auto held = lock.Hold();
    const Turn now = !held ? Turn::Unsure : *held ? Turn::Mine : Turn::Another;
    if (now != *last) {
      switch (now) {
        case Turn::Mine:
          Log("This process reads the puzzle mail: it holds the mail poller's lock.");
          break;
        case Turn::Another:
          Log("Another process reads the puzzle mail; this one takes over when that one stops.");
          break;
        case Turn::Unsure:
          Log("Couldn't check the mail poller's lock, so the mail is not read now: " + Escape(held.error().text()));
          break;
        case Turn::Unknown:
          break;
      }
      *last = now;
    }
    return now == Turn::Mine;
  };
}

}  // namespace halcy
