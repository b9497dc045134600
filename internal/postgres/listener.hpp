#pragma once
// A dedicated PostgreSQL connection that LISTENs on one notification channel
// and hands each notification's payload to the owner, on a thread of its own.
//
//   Listener listener(conninfo, "halcy_prefixes", {.Listening = ..., .Notified = ..., .Lost = ...});
//
// The thread connects, runs LISTEN, calls Listening, and then waits on the
// connection's socket (poll, with a bound) for notifications, calling Notified
// with each payload in the order the server sent them. When the connection
// breaks (or cannot be opened) it calls Lost (only after a Listening) and
// tries again after a pause that doubles from MinBackoff up to MaxBackoff;
// every successful reconnection calls Listening again, since notifications
// sent while the connection was down are lost. TCP keepalives are asked for,
// so that a peer that vanished without a word is noticed too (settings in the
// connection string take precedence).
//
// The callbacks run on the listener's thread, one at a time, and must not
// block for long. Nothing is printed, but for a logger line when the
// descriptor that wakes the thread to stop cannot be made (or written): the
// stop then waits for the current poll bound. The destructor stops the
// thread (at once, or within about a poll bound) and closes the connection.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halcy::postgres {

struct ListenerEvents {
  // LISTEN is in effect on a new connection.
  std::function<void()> Listening;
  // One notification on the channel, with its payload.
  std::function<void(std::string_view payload)> Notified;
  // The connection that was listening broke.
  std::function<void()> Lost;
};

struct ListenerOptions {
  std::chrono::milliseconds MinBackoff{250};
  std::chrono::milliseconds MaxBackoff{std::chrono::seconds(30)};
  // The longest the thread waits on the socket before it looks again.
  std::chrono::milliseconds PollBound{std::chrono::seconds(1)};
  // How long opening a connection (and its LISTEN) may take.
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(10)};
};

class Listener {
 public:
  Listener(std::string conninfo, std::string channel, ListenerEvents events, ListenerOptions options = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Whether LISTEN is in effect now.
  bool Live() const;

  // The backend process ID of the listening connection; 0 when there is none.
  int BackendPID() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace halcy::postgres
