// The listener when the process has no descriptor to spare for the one that
// wakes its thread: it says so in a logger line, listens all the same once
// descriptors are free again, and still stops when destroyed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "internal/postgres/listener.hpp"
#include "tests/postgres/helpers.hpp"
#include "tests/support/eventually.hpp"

namespace halcy::postgres::test {
namespace {

using namespace std::chrono_literals;

using halcy::testing::Eventually;

// Runs fn while the process can open no further descriptor: the soft limit
// lowered, and every number below it taken.
void WithoutFreeDescriptors(const std::function<void()>& fn) {
  ::tzset();  // the logger's local time, read before /etc/localtime cannot be opened
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  const int error = errno;
  fn();
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(error, EMFILE);
}

TEST(Listener, WithoutAWakeUpDescriptorItSaysSoListensAndStillStops) {
  halcy::testing::ScratchDatabase scratch;
  std::atomic<bool> listening{false};
  std::unique_ptr<Listener> listener;
  const ListenerOptions quick{.MinBackoff = 20ms, .MaxBackoff = 200ms, .PollBound = 200ms};
  const Output o = Capture([&] {
    WithoutFreeDescriptors([&] {
      listener = std::make_unique<Listener>(scratch.Conninfo(), "halcy_test",
                                            ListenerEvents{.Listening = [&] { listening = true; }}, quick);
    });
    EXPECT_TRUE(Eventually([&] { return listening.load(); }));
    EXPECT_TRUE(listener->Live());
    // Stopped while it waits on its connection: the stop is seen at the poll
    // bound. On a thread of its own, so that a listener that never stops
    // fails the test rather than hang it.
    std::promise<void> stopped;
    auto done = stopped.get_future();
    std::thread([l = std::move(listener), s = std::move(stopped)]() mutable {
      l.reset();
      s.set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready) << "the listener did not stop";
  });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(LogTexts(o.err),
            std::vector<std::string>{"The listener on halcy_test has no wake-up descriptor (eventfd: Too many open "
                                     "files); it stops within 200 ms of being asked"});
}

}  // namespace
}  // namespace halcy::postgres::test
