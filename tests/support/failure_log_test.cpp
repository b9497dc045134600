// Repeating failures on the logger: the lines a run of failures and
// successes gives, on a clock the test moves by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/console.hpp"
#include "support/failure_log.hpp"

namespace halcy {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Cuts captured stderr into lines and strips the date and time, which vary from run to run. A line
// without a stamp is kept and marked, so that a break inside a message shows up as a mismatch
// instead of vanishing.
std::vector<std::string> LogTexts(const std::string& err) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, stamp) ? m[1].str() : "NOT A LOG LINE: " + line);
  }
  return texts;
}

TEST(FailureLog, AFailureIsToldOnceThenOnceAMinuteAndWhenItEnds) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads now by reference, so each step's addition below moves the time that failures
  // sees.
  FailureLog failures(1min, [&now] { return now; });
  // One step: advance the clock, then fail (F), succeed (S) or fail another kind (O).
  struct Step {
    std::chrono::seconds after;
    char what;
  };
  // The lookup fails at 0, 1, 31, 60, 61 and 131 s. The first is told at once, the one at 60 s
  // speaks for three and the one at 131 s for two. Success at 132 s ends the run with 6 failures,
  // and the success at 133 s says nothing. The failure at 134 s starts a new count.
  const Step steps[] = {{0s, 'F'},  {1s, 'F'}, {30s, 'F'}, {20s, 'O'}, {9s, 'F'}, {1s, 'F'},
                        {70s, 'F'}, {1s, 'S'}, {1s, 'S'},  {1s, 'F'},  {1s, 'S'}};
  ::testing::internal::CaptureStderr();
  for (const Step& step : steps) {
    now += step.after;
    switch (step.what) {
      case 'F':
        failures.Failed("The prefix lookup", "server gone\n\tIs it running?");
        break;
      case 'O':
        failures.Failed("Sending to channel 5", "Unknown Channel");
        break;
      default:
        failures.Succeeded("The prefix lookup");
        break;
    }
  }
  EXPECT_THAT(LogTexts(::testing::internal::GetCapturedStderr()),
              ElementsAre("The prefix lookup failed: server gone Is it running?",
                          "Sending to channel 5 failed: Unknown Channel",
                          // 60 s after the first line: the three failures since.
                          "The prefix lookup still fails: 3 more times since the last line, 4 in all: server gone Is "
                          "it running?",
                          "The prefix lookup still fails: 2 more times since the last line, 6 in all: server gone Is "
                          "it running?",
                          "The prefix lookup works again, after 6 failures",
                          "The prefix lookup failed: server gone Is it running?",
                          "The prefix lookup works again, after 1 failures"));
  // Each kind has its own state: the channel failed once and never succeeded, so the lookup's
  // successes leave it failing.
  EXPECT_TRUE(failures.Failing("Sending to channel 5"));
  EXPECT_FALSE(failures.Failing("The prefix lookup"));
}

TEST(FailureLog, OutsideTextCannotForgeALine) {
  FailureLog failures;
  ::testing::internal::CaptureStderr();
  // The carriage return turns into a blank and the escape character into visible text, so the
  // forged date stays inside the one stamped line.
  failures.Failed("Sending to channel 5", "Unknown\r2027/01/01 00:00:00 forged\x1b[2J");
  EXPECT_THAT(LogTexts(::testing::internal::GetCapturedStderr()),
              ElementsAre("Sending to channel 5 failed: Unknown 2027/01/01 00:00:00 forged\\x1b[2J"));
}

TEST(ConsoleOneLine, LineBreaksAndTheirIndentationReadAsOneBlank) {
  struct Case {
    const char* text;
    const char* line;
  };
  // Only blanks next to a line break are folded, so the two blanks after "ERROR:" stay. Several
  // breaks in a row give one blank, and breaks at the start or the end give none.
  const Case cases[] = {
      {"ERROR:  duplicate key\nDETAIL:  Key (tag)=(x) already exists.\n",
       "ERROR:  duplicate key DETAIL:  Key (tag)=(x) already exists."},
      {"refused\n\tIs the server running?", "refused Is the server running?"},
      {"a \r\n\r\n  b", "a b"},
      {"\nleading", "leading"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OneLine(c.text), c.line);
  }
}

}  // namespace
}  // namespace halcy
