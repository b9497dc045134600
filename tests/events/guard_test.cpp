// A failure escaping a handler's body becomes one logger line naming the
// handler; the caller goes on.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "internal/events/guard.hpp"

namespace halcy::events {
namespace {

TEST(Guarded, TurnsAFailureIntoOneLine) {
  struct Case {
    const char* name;
    void (*body)();
    const char* line;  // after the logger's date and time
  };
  const Case cases[] = {
      {"exception", [] { throw std::runtime_error("index out of range"); },
       "Recovered from panic in OnMessageDelete index out of range"},
      {"anything else", [] { throw 42; }, "Recovered from panic in OnMessageDelete an unknown failure"},
      {"no failure", [] {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    bool after = false;
    Guarded("OnMessageDelete", c.body);
    after = true;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(after);
    if (c.line == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + std::string(c.line) + "\n")))
          << err;
    }
  }
}

}  // namespace
}  // namespace halcy::events
