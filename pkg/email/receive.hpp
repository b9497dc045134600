#pragma once
// The mail poller: every poll pause it logs in to the mailbox, fetches the
// unseen messages (the fetch marks them \Seen) and hands each mail of the
// puzzle sender with a puzzle subject to the puzzle handler.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "pkg/email/imap_client.hpp"
#include "pkg/email/mail.hpp"

namespace halcy::email {

inline constexpr std::string_view kPuzzleSubjectMarker = "Daily Coding Problem:";

struct EmailSettings {
  std::string Username;  // HALCY_EMAIL_USERNAME
  std::string Password;  // HALCY_EMAIL_PASSWORD; never printed
  ImapOptions Imap;      // host, port 993, CA file, time-out of each step
  std::string Mailbox = "INBOX";
  // From the end of one cycle to the start of the next.
  std::chrono::milliseconds PollPause = std::chrono::seconds(300);
  Address PuzzleSender{"Daily Coding Problem", "founders@dailycodingproblem.com"};
  // Told of each cycle's end ("ok", or "failed" when connecting, LOGIN or
  // SELECT failed) and of each examined mail's outcome ("puzzle",
  // "not_a_puzzle", "unreadable"); none: nobody is told.
  std::function<void(std::string_view outcome)> OnCycle;
  std::function<void(std::string_view outcome)> OnMail;
  // The threads that examine the mails of one cycle, at most this many at
  // once; the rest wait their turn.
  std::size_t Examiners = 4;
};

// Called for each puzzle mail, in the task that examined it.
using PuzzleHandler = std::function<void(const Mail&)>;

// One poll cycle, from "Connecting to Email server." to LOGOUT. Returns false
// when the poller must end (connecting, LOGIN or SELECT failed).
bool PollOnce(const EmailSettings& settings, const PuzzleHandler& on_puzzle);

// Asked before each cycle: false skips it (another process reads the mail),
// and the loop asks again after the pause.
using PollTurn = std::function<bool()>;

// The poll loop: a cycle, the pause, the next cycle, until a cycle says to
// end or stop is requested (which also cuts the pause short). With my_turn,
// only the cycles it allows run.
void RecieveEmail(const EmailSettings& settings, const PuzzleHandler& on_puzzle, std::stop_token stop = {},
                  const PollTurn& my_turn = {});

// Examines one fetched message: opens it, logs its From list and Subject, and
// hands it to on_puzzle when it is a puzzle mail.
void processEmail(std::string text, const EmailSettings& settings, const PuzzleHandler& on_puzzle);

}  // namespace halcy::email
