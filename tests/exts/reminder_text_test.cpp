// The reminder's stored text and its confirmation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "internal/exts/reminder_text.hpp"

namespace halcy::exts {
namespace {

// A request, the time phrase found in it, and the text that should remain for the reminder.
struct Cut {
  const char* name;
  const char* request;
  const char* phrase;
  const char* stored;
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class ReminderTextTest : public ::testing::TestWithParam<Cut> {};

TEST_P(ReminderTextTest, CutsThePhraseAndOneBlankOnly) {
  EXPECT_EQ(ReminderText(GetParam().request, GetParam().phrase), GetParam().stored);
}

// The phrase is cut at its first occurrence that has a blank after it, together with that one
// blank. "noon:lunch at noon sharp" therefore loses the second noon, and a phrase at the very end
// stays. In "ping  tomorrow  me" two blanks before and one after remain, making three. An empty
// phrase must be handled apart, or it would match the blank in "call mom".
INSTANTIATE_TEST_SUITE_P(
    Cuts, ReminderTextTest,
    ::testing::Values(
        Cut{"PhraseAtTheStart", "in 2 hours take out the trash", "in 2 hours", "take out the trash"},
        Cut{"PhraseInTheMiddle", "me in 2 hours to stretch", "in 2 hours", "me to stretch"},
        Cut{"PhraseAtTheEndKeepsTheWholeText", "take out the trash in 2 hours", "in 2 hours",
            "take out the trash in 2 hours"},
        Cut{"PhraseIsTheWholeText", "tomorrow", "tomorrow", "tomorrow"},
        Cut{"OnlyTheFirstOccurrenceFollowedByABlank", "at 5 call at 5 people", "at 5", "call at 5 people"},
        Cut{"AnOccurrenceWithoutBlankIsPassedOver", "noon:lunch at noon sharp", "noon", "noon:lunch at sharp"},
        Cut{"OtherBlanksStay", "ping  tomorrow  me", "tomorrow", "ping   me"},
        Cut{"CaseAsTyped", "Tomorrow call Bob", "Tomorrow", "call Bob"},
        Cut{"EmptyPhraseCutsNothing", "call mom", "", "call mom"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs under a zone given as a POSIX rule (no zone database needed).
class ZoneTest : public ::testing::Test {
 protected:
  void Use(const char* zone) {
    // Saves the original zone on the first call only, so later calls in the same test don't
    // overwrite it with a test zone. An unset TZ is recorded as an empty string, which TearDown
    // turns back into an unset variable.
    if (!saved_) saved_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::string();
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_ && !saved_->empty()) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ZoneTest, ConfirmationShowsTheLocalTimeWithTheZoneAbbreviation) {
  using namespace std::chrono;
  // The half second must vanish from the text without rounding the 9 up.
  const auto when = sys_days(2020y / 5 / 17) + 21h + 4min + 9s + 500ms;
  struct Case {
    const char* zone;
    const char* shown;
  };
  // POSIX offsets count westward: EST5 is behind UTC and AEST-10 ahead of it. May falls in summer
  // time for the first (21-4=17) and in standard time for the second (21+10=31, so 07 the next
  // day).
  const Case cases[] = {
      {"UTC0", "Sun, 17 May 2020 21:04:09 UTC"},
      // Summer time in the eastern United States.
      {"EST5EDT,M3.2.0,M11.1.0", "Sun, 17 May 2020 17:04:09 EDT"},
      // Past midnight: the next day, one digit padded.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Mon, 18 May 2020 07:04:09 AEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    Use(c.zone);
    EXPECT_EQ(ReminderTime(when), c.shown);
  }
  // The loop leaves the last zone active, so UTC is set again before the full sentence is
  // compared.
  Use("UTC0");
  EXPECT_EQ(ReminderConfirmation(when, "me to stretch"),
            "I will remind you at Sun, 17 May 2020 21:04:09 UTC, with `me to stretch`");
}

}  // namespace
}  // namespace halcy::exts
