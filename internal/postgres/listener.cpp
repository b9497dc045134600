#include "internal/postgres/listener.hpp"
#include "support/console.hpp"
#include "support/thread_name.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stop_token>
#include <thread>

namespace halcy::postgres {
namespace {

using Clock = std::chrono::steady_clock;

enum class Waited { Ready, Timeout, Stopped };

// Waits until the socket is ready for `events`, the wake descriptor fires
// (the listener is stopping; it stays readable from then on) or the bound
// passes. A negative fd waits on the wake descriptor alone; a negative wake
// descriptor is not waited on (poll skips it).
Waited waitOn(int fd, short events, int wake, std::chrono::milliseconds bound) {
  pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
  const int count = fd >= 0 ? 2 : 1;
  const int ready = ::poll(fds, count, static_cast<int>(std::max<std::int64_t>(bound.count(), 0)));
  if (fds[0].revents != 0) return Waited::Stopped;
  if (ready > 0) return Waited::Ready;
  return Waited::Timeout;  // the bound passed, or a signal cut the wait short
}

void ignoreNotice(void*, const char*) {}

struct ConnCloser {
  void operator()(PGconn* pg) const { PQfinish(pg); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;

}  // namespace

struct Listener::State {
  std::string conninfo;
  std::string channel;
  ListenerEvents events;
  ListenerOptions options;
  // The descriptor that cuts the thread's waits short when it is to stop;
  // without one (eventfd failed) every wait ends within PollBound, and the
  // stop is seen then.
  int wake = -1;
  std::stop_token stop;
  std::atomic<bool> live{false};
  std::atomic<int> pid{0};
  std::jthread thread;

  void run();
  Waited wait(int fd, short events, std::chrono::milliseconds bound) const;
  ConnPtr open();
  bool listen(PGconn* pg, Clock::time_point deadline);
  bool receive(PGconn* pg);
  bool pause(std::chrono::milliseconds how_long) const;
};

// A non-blocking connect that the wake descriptor can cut short, bounded by
// ConnectTimeout; then LISTEN. Null when either fails or the listener stops.
ConnPtr Listener::State::open() {
  const auto deadline = Clock::now() + options.ConnectTimeout;
  // Keywords are applied in order and the connection string (expanded from
  // dbname) comes last, so that its own keepalive settings win.
  const char* keys[] = {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count", "dbname", nullptr};
  const char* values[] = {"1", "10", "5", "3", conninfo.c_str(), nullptr};
  ConnPtr pg(PQconnectStartParams(keys, values, 1));
  if (!pg || PQstatus(pg.get()) == CONNECTION_BAD) return nullptr;
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return nullptr;
    const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    switch (wait(PQsocket(pg.get()), events, std::min(left, options.PollBound))) {
      case Waited::Stopped:
        return nullptr;
      case Waited::Timeout:
        continue;
      case Waited::Ready:
        status = PQconnectPoll(pg.get());
        break;
    }
  }
  PQsetNoticeProcessor(pg.get(), ignoreNotice, nullptr);
  if (!listen(pg.get(), deadline)) return nullptr;
  return pg;
}

bool Listener::State::listen(PGconn* pg, Clock::time_point deadline) {
  char* quoted = PQescapeIdentifier(pg, channel.data(), channel.size());
  if (!quoted) return false;
  const std::string statement = std::string("LISTEN ") + quoted;
  PQfreemem(quoted);
  if (!PQsendQuery(pg, statement.c_str())) return false;
  bool ok = true;
  for (;;) {
    while (!PQisBusy(pg)) {
      PGresult* result = PQgetResult(pg);
      if (!result) return ok;
      ok = ok && PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (wait(PQsocket(pg), POLLIN, std::min(left, options.PollBound)) == Waited::Stopped) return false;
    if (!PQconsumeInput(pg)) return false;
  }
}

// Reads what the server sent and hands on every notification; false when the
// connection is gone.
bool Listener::State::receive(PGconn* pg) {
  const bool read = PQconsumeInput(pg) != 0;
  while (PGnotify* notification = PQnotifies(pg)) {
    if (events.Notified) events.Notified(notification->extra ? notification->extra : "");
    PQfreemem(notification);
  }
  return read && PQstatus(pg) == CONNECTION_OK;
}

// waitOn, but Stopped as soon as the stop is requested, also without a wake
// descriptor.
Waited Listener::State::wait(int fd, short events, std::chrono::milliseconds bound) const {
  if (stop.stop_requested()) return Waited::Stopped;
  const Waited waited = waitOn(fd, events, wake, bound);
  return stop.stop_requested() ? Waited::Stopped : waited;
}

// Sleeps, unless the listener stops first; false when it stops.
bool Listener::State::pause(std::chrono::milliseconds how_long) const {
  const auto until = Clock::now() + how_long;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return !stop.stop_requested();
    // In pieces of the poll bound: without a wake-up (no descriptor, or a
    // write to it that failed) the bound is what ends a pause early enough.
    if (wait(-1, 0, std::min(left, options.PollBound)) == Waited::Stopped) return false;
  }
}

void Listener::State::run() {
  std::stop_callback wake_up(stop, [this] {
    if (wake < 0) return;
    const std::uint64_t one = 1;
    // The descriptor is blocking and never read: only a signal can cut the
    // write short. Should it fail otherwise, the thread sees the stop at
    // its next poll bound.
    while (::write(wake, &one, sizeof one) < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      Log("The listener on " + channel + " could not be woken to stop (" + std::strerror(error) +
          "); it stops within " + std::to_string(options.PollBound.count()) + " ms");
      break;
    }
  });
  auto backoff = options.MinBackoff;
  while (!stop.stop_requested()) {
    ConnPtr pg = open();
    if (!pg) {
      if (!pause(backoff)) return;
      backoff = std::min(backoff * 2, options.MaxBackoff);
      continue;
    }
    backoff = options.MinBackoff;
    pid = PQbackendPID(pg.get());
    live = true;
    if (events.Listening) events.Listening();
    // Notifications that came with LISTEN's answer.
    bool up = receive(pg.get());
    while (up) {
      const Waited waited = wait(PQsocket(pg.get()), POLLIN, options.PollBound);
      if (waited == Waited::Stopped) break;
      up = waited == Waited::Ready ? receive(pg.get()) : PQstatus(pg.get()) == CONNECTION_OK;
    }
    live = false;
    pid = 0;
    pg.reset();
    if (stop.stop_requested()) return;
    if (events.Lost) events.Lost();
    if (!pause(backoff)) return;
  }
}

Listener::Listener(std::string conninfo, std::string channel, ListenerEvents events, ListenerOptions options)
    : state_(std::make_unique<State>()) {
  state_->conninfo = std::move(conninfo);
  state_->channel = std::move(channel);
  state_->events = std::move(events);
  state_->options = options;
  state_->wake = ::eventfd(0, EFD_CLOEXEC);
  if (state_->wake < 0) {
    const int error = errno;
    Log("The listener on " + state_->channel + " has no wake-up descriptor (eventfd: " + std::strerror(error) +
        "); it stops within " + std::to_string(state_->options.PollBound.count()) + " ms of being asked");
  }
  state_->thread = std::jthread([state = state_.get()](std::stop_token stop) {
    NameThisThread("halcy-listen");
    state->stop = std::move(stop);
    state->run();
  });
}

Listener::~Listener() {
  state_->thread.request_stop();
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->wake >= 0) ::close(state_->wake);
}

bool Listener::Live() const { return state_->live; }

int Listener::BackendPID() const { return state_->pid; }

}  // namespace halcy::postgres
