// The floor under the bot's CPU per command: what one thread waking another
// costs, and what a request and answer over loopback TCP cost, each measured
// as process CPU time (utime + stime from /proc/self/stat) per round, both
// back to back (a burst: the threads stay warm) and at a steady rate (each
// round finds the threads asleep, as the bot at 200 commands/s does).
//
//   floor_bench [ROUNDS] [RATE]      defaults: 20000 rounds, 200 a second
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A one-slot mailbox: the waiting thread sleeps on its own condition.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable ready;
  bool full = false;
  void Put() {
    {
      std::lock_guard lock(mutex);
      full = true;
    }
    ready.notify_one();
  }
  void Take() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return full; });
    full = false;
  }
};

// CPU time of the process, or of the calling thread, in microseconds
// (nanosecond clocks: /proc's ticks are too coarse for a single round).
double CpuMicros(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct PerRound {
  double process = 0;  // every thread of the process
  double caller = 0;   // the thread that starts each round
};

// Runs `round` `rounds` times, back to back (rate 0) or at `rate` a second,
// and gives the CPU time per round in microseconds.
PerRound CpuPerRound(int rounds, double rate, const std::function<void()>& round) {
  const double process_before = CpuMicros(CLOCK_PROCESS_CPUTIME_ID);
  const double caller_before = CpuMicros(CLOCK_THREAD_CPUTIME_ID);
  const auto started = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (rate > 0) {
      std::this_thread::sleep_until(
          started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate)));
    }
    round();
  }
  return {.process = (CpuMicros(CLOCK_PROCESS_CPUTIME_ID) - process_before) / rounds,
          .caller = (CpuMicros(CLOCK_THREAD_CPUTIME_ID) - caller_before) / rounds};
}

// The caller's timer sleep costs a wake-up of its own at a steady rate:
// measured alone, and taken off the other figures.
PerRound SleepOnly(int rounds, double rate) {
  return CpuPerRound(rounds, rate, [] {});
}

PerRound HandOff(int rounds, double rate) {
  Mailbox to_worker, to_caller;
  bool stop = false;
  std::thread worker([&] {
    for (;;) {
      to_worker.Take();
      if (stop) return;
      to_caller.Put();
    }
  });
  const PerRound per_round = CpuPerRound(rounds, rate, [&] {
    to_worker.Put();
    to_caller.Take();
  });
  stop = true;
  to_worker.Put();
  worker.join();
  return per_round;
}

// A request of 600 bytes and an answer of 1,200 over one kept-alive loopback
// connection: the server thread blocks in recv, the client sends and blocks
// in recv for the answer.
PerRound Loopback(int rounds, double rate) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("floor_bench: listen");
    std::exit(1);
  }
  const std::string request(600, 'q');
  const std::string answer(1200, 'a');
  std::thread server([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    std::string buffer(4096, '\0');
    for (;;) {
      std::size_t got = 0;
      while (got < request.size()) {
        const auto n = ::recv(peer, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          ::close(peer);
          return;
        }
        got += static_cast<std::size_t>(n);
      }
      (void)!::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  });
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("floor_bench: connect");
    std::exit(1);
  }
  std::string buffer(4096, '\0');
  const PerRound per_round = CpuPerRound(rounds, rate, [&] {
    (void)!::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < answer.size()) {
      const auto n = ::recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0) std::exit(1);
      got += static_cast<std::size_t>(n);
    }
  });
  ::close(client);
  server.join();
  ::close(listener);
  return per_round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  const double rate = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 200;
  const int steady_rounds = std::max(100, static_cast<int>(rate * 10));  // ten seconds
  std::printf("CPU µs per round: the whole process / the thread that starts each round\n");
  std::printf("%-42s %16s %16s\n", "round", "burst", "steady");
  const PerRound sleep = SleepOnly(steady_rounds, rate);
  std::printf("%-42s %16s %7.1f / %6.1f\n", "the steady timer's own sleep and wake-up", "-", sleep.process,
              sleep.caller);
  auto row = [&](const char* name, const std::function<PerRound(int, double)>& measure) {
    const PerRound burst = measure(rounds, 0);
    const PerRound steady = measure(steady_rounds, rate);
    std::printf("%-42s %7.1f / %6.1f %7.1f / %6.1f\n", name, burst.process, burst.caller,
                steady.process - sleep.process, steady.caller - sleep.caller);
  };
  row("hand-off to a thread and back (2 wakes)", HandOff);
  row("loopback TCP request and answer", Loopback);
  std::printf("steady: %d rounds at %g a second, less the timer's sleep; burst: %d rounds back to back\n",
              steady_rounds, rate, rounds);
  return 0;
}
