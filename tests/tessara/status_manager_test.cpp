// The presence rotation against the Discord stand-in's gateway.
#include "tessara/status_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "discord/session.hpp"
#include "standin/standin.hpp"

namespace {

using namespace std::chrono_literals;

// Every READY sets a presence at once, but only the first starts the timer:
// a session that reconnects three times still changes it once an interval.
TEST(StatusManagerTest, ReadyAgainStartsNoSecondRotation) {
  halcy::standin::StandIn stand_in;
  halcy::discord::SessionOptions options;
  options.token = stand_in.Token();
  options.api_base = stand_in.ApiBase();
  auto created = halcy::discord::Session::Create(options);
  ASSERT_TRUE(created) << created.error().text();
  halcy::discord::Session& session = **created;
  ASSERT_TRUE(session.Open());

  const tessara::StatusManager status{.Values = {"Tessara!"}, .Interval = "1s"};
  for (int ready = 0; ready < 3; ++ready) status.OnReady(session, {});
  auto presences = [&] { return stand_in.Gateway().Presences().size(); };
  // Three at once, then one per second.
  for (auto waited = 0ms; presences() < 5 && waited < 10s; waited += 20ms) std::this_thread::sleep_for(20ms);
  ASSERT_GE(presences(), 5u);
  std::this_thread::sleep_for(500ms);
  // Three timers would have set about nine by now.
  EXPECT_LE(presences(), 6u);
  static_cast<void>(session.Close(1000));
}

}  // namespace
