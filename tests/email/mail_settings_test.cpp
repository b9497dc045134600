// The mail settings as the process reads them from its environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cmd/halcy/mail_settings.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;

// Pins how environment variables become mail settings: ReadSettings reads the process environment,
// and MailSettings makes an EmailSettings from the result. The environment is shared by the whole
// process, so the fixture clears the variables named here around each test. A newly read variable
// belongs in this list too, or a value from the shell could change the defaults test.
constexpr const char* kVariables[] = {"HALCY_EMAIL_USERNAME",   "HALCY_EMAIL_PASSWORD", "HALCY_IMAP_HOST",
                                      "HALCY_IMAP_PORT",        "HALCY_IMAP_CA_FILE",   "HALCY_IMAP_TIMEOUT",
                                      "HALCY_EMAIL_POLL_PAUSE", "HALCY_PUZZLE_SENDER",  "HALCY_PUZZLE_URL",
                                      "HALCY_MAIL_AUTHSERV_ID"};

class MailSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  // Clears again, so that values set by a test do not reach others in the same process.
  void TearDown() override { SetUp(); }
};

TEST_F(MailSettingsTest, DefaultsWithoutTheVariables) {
  const Settings settings = ReadSettings();
  const email::EmailSettings mail = MailSettings(settings);
  EXPECT_EQ(settings.ImapHost, "");
  EXPECT_EQ(mail.Username, "");
  EXPECT_EQ(mail.Password, "");
  EXPECT_EQ(mail.Imap.port, 993);
  EXPECT_EQ(mail.Imap.ca_file, "");
  EXPECT_EQ(mail.Imap.timeout, 60s);
  EXPECT_EQ(mail.PollPause, 300s);
  EXPECT_EQ(mail.Mailbox, "INBOX");
  // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(mail.PuzzleSender, (email::Address{"Daily Coding Problem", "founders@dailycodingproblem.com"}));
  EXPECT_EQ(settings.PuzzleURL, "https://www.dailycodingproblem.com");
  EXPECT_EQ(mail.AuthservId, "");
}

// The values all differ from the defaults, so a variable that is not read shows up as a failure.
TEST_F(MailSettingsTest, EveryVariableIsRead) {
  ::setenv("HALCY_EMAIL_USERNAME", "bot@example.org", 1);
  ::setenv("HALCY_EMAIL_PASSWORD", "p w", 1);
  ::setenv("HALCY_IMAP_HOST", "imap.example.org", 1);
  ::setenv("HALCY_IMAP_PORT", "10993", 1);
  ::setenv("HALCY_IMAP_CA_FILE", "/etc/ca.pem", 1);
  ::setenv("HALCY_IMAP_TIMEOUT", "5", 1);
  ::setenv("HALCY_EMAIL_POLL_PAUSE", "2", 1);
  ::setenv("HALCY_PUZZLE_SENDER", "puzzles@example.org", 1);
  ::setenv("HALCY_PUZZLE_URL", "https://puzzles.example.org", 1);
  ::setenv("HALCY_MAIL_AUTHSERV_ID", "mx.example.org", 1);
  const Settings settings = ReadSettings();
  const email::EmailSettings mail = MailSettings(settings);
  EXPECT_EQ(mail.Username, "bot@example.org");
  EXPECT_EQ(mail.Password, "p w");
  EXPECT_EQ(mail.Imap.host, "imap.example.org");
  EXPECT_EQ(mail.Imap.port, 10993);
  EXPECT_EQ(mail.Imap.ca_file, "/etc/ca.pem");
  // A bare number is taken as seconds.
  EXPECT_EQ(mail.Imap.timeout, 5s);
  EXPECT_EQ(mail.PollPause, 2s);
  // The variable replaces the address alone; the display name stays.
  EXPECT_EQ(mail.PuzzleSender, (email::Address{"Daily Coding Problem", "puzzles@example.org"}));
  EXPECT_EQ(settings.PuzzleURL, "https://puzzles.example.org");
  EXPECT_EQ(mail.AuthservId, "mx.example.org");
}

// Three ways to be unusable: 70000 is above the highest port, 65535; a timeout of 0 is refused
// although it is a number; "five" is not a number.
TEST_F(MailSettingsTest, UnusableNumbersKeepTheirDefaults) {
  ::setenv("HALCY_IMAP_PORT", "70000", 1);
  ::setenv("HALCY_IMAP_TIMEOUT", "0", 1);
  ::setenv("HALCY_EMAIL_POLL_PAUSE", "five", 1);
  ::testing::internal::CaptureStderr();
  // Both steps run while standard error is captured, so it does not matter which of them logs.
  const email::EmailSettings mail = MailSettings(ReadSettings());
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mail.Imap.port, 993);
  EXPECT_EQ(mail.Imap.timeout, 60s);
  EXPECT_EQ(mail.PollPause, 300s);
  // Falling back must not be silent: the log has to name each variable that was ignored, in
  // whatever wording.
  for (const char* name : {"HALCY_IMAP_PORT", "HALCY_IMAP_TIMEOUT", "HALCY_EMAIL_POLL_PAUSE"}) {
    EXPECT_NE(logged.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace halcy::testing
