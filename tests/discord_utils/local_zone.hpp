#pragma once
// Runs a test under a fixed local zone, so that local stamps are predictable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace halcy::discord_utils::testing {

// A POSIX zone string needs no zone database: five and a half hours east of
// UTC, no daylight saving time.
inline constexpr const char* kTestZone = "HCY-05:30";

class LocalZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", kTestZone, 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace halcy::discord_utils::testing
