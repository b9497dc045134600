// The poller against a real Dovecot: unseen mails are fetched and marked
// \Seen, puzzle mails picked out by sender and subject, and the connection
// failures that end the poller.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "pkg/email/receive.hpp"
#include "tests/email/log_lines.hpp"
#include "tests/support/test_mail_server.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;

// Serves both as the From header and as the text expected in the log, so it must be spelled just
// as the poller prints an address.
constexpr const char* kPuzzleFrom = "\"Daily Coding Problem\" <founders@dailycodingproblem.com>";

// Extra headers must each end in CRLF, because the empty line before the body is added right after
// them. The Message-ID is made from the subject, so mails with different subjects get different
// IDs in practice.
std::string Message(const std::string& from, const std::string& subject, const std::string& extra_headers = {},
                    const std::string& body = "Good morning! Here's your coding interview problem for today.\r\n") {
  return "From: " + from + "\r\nTo: bot@example.org\r\nSubject: " + subject +
         "\r\nDate: Mon, 21 Dec 2026 06:00:00 +0100\r\nMessage-ID: <" +
         std::to_string(std::hash<std::string>{}(subject)) + "@example.org>\r\n" + extra_headers + "\r\n" + body;
}

email::EmailSettings SettingsFor(const Mailbox& box, std::string password = Mailbox::kPassword) {
  email::EmailSettings settings;
  settings.Username = box.User();
  settings.Password = std::move(password);
  settings.Imap.host = box.Server().host;
  settings.Imap.port = box.Server().port;
  // Lets the client verify the test server's certificate; ConnectionFailuresEndThePoller clears it
  // to see the check fail.
  settings.Imap.ca_file = box.Server().ca_file;
  settings.Imap.timeout = 20s;
  settings.PollPause = 10ms;
  return settings;
}

// The subjects handed to the puzzle handler.
struct Recorder {
  // Handlers of one cycle can run at the same time on several threads, so each insertion takes the
  // lock.
  std::mutex mutex;
  // A multiset, so that a mail handled twice shows up as a duplicate; a set would hide it.
  std::multiset<std::string> subjects;
  // The handler keeps a pointer to this recorder, which must outlive every call. The tests read
  // the subjects without the lock, but only after the poller has returned and its handlers are
  // done.
  email::PuzzleHandler Handler() {
    return [this](const email::Mail& mail) {
      std::lock_guard lock(mutex);
      subjects.insert(*mail.Subject());
    };
  }
};

// Only #1 and #2 are puzzles, and #2 shows that the phrase may follow a prefix. The others each
// miss by one thing: a dash for the colon, no sender name, a lower-case sender name, another
// sender, a lower-case subject.
TEST(Poller, FetchesUnseenMailMarksItSeenAndPicksPuzzlesBySenderAndSubject) {
  Mailbox box;
  box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: Problem #1 [Easy]"));
  box.Deliver(Message(kPuzzleFrom, "Fwd: Daily Coding Problem: Problem #2 [Hard]"));
  box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem - Problem #3 [Medium]"));
  box.Deliver(Message("founders@dailycodingproblem.com", "Daily Coding Problem: Problem #4 [Easy]"));
  box.Deliver(Message("\"daily coding problem\" <founders@dailycodingproblem.com>", "Daily Coding Problem: #5"));
  box.Deliver(Message("\"Ann\" <ann@example.org>", "Daily Coding Problem: not from them"));
  box.Deliver(Message(kPuzzleFrom, "daily coding problem: lower case"));
  ASSERT_EQ(box.Count(), 7u);
  // Delivery leaves the mails unseen, so the seven seen ones further down are the poller's doing.
  ASSERT_EQ(box.SeenCount(), 0u);

  Recorder puzzles;
  auto settings = SettingsFor(box);
  bool go_on = false;
  auto lines = LoggedBy([&] { go_on = email::PollOnce(settings, puzzles.Handler()); });
  EXPECT_TRUE(go_on);
  EXPECT_EQ(puzzles.subjects, (std::multiset<std::string>{"Daily Coding Problem: Problem #1 [Easy]",
                                                          "Fwd: Daily Coding Problem: Problem #2 [Hard]"}));
  // Mails that are not puzzles are marked as well.
  EXPECT_EQ(box.SeenCount(), 7u);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Connecting to Email server.");
  EXPECT_EQ(lines[1], "Connected to Email server.");
  EXPECT_EQ(CountOf(lines, "Processing Puzzle"), 2u);
  // Four mails carry this exact sender: #1, #2, #3 and the one with the lower-case subject.
  EXPECT_EQ(CountOf(lines, std::string("[") + kPuzzleFrom + "]"), 4u);
  EXPECT_EQ(CountOf(lines, "[<founders@dailycodingproblem.com>]"), 1u);
  EXPECT_EQ(CountOf(lines, "Daily Coding Problem - Problem #3 [Medium]"), 1u);
  EXPECT_EQ(CountOf(lines, "No Messages in Mailbox"), 0u);
  // Two lines for the connection, two for each of the seven mails and one "Processing Puzzle" for
  // each of the two puzzles: 2 + 14 + 2 = 18.
  EXPECT_EQ(lines.size(), 2u + 7 * 2 + 2) << ::testing::PrintToString(lines);

  // The next cycle finds nothing unseen.
  Recorder again;
  lines = LoggedBy([&] { go_on = email::PollOnce(settings, again.Handler()); });
  EXPECT_TRUE(go_on);
  EXPECT_TRUE(again.subjects.empty());
  // The mailbox still holds seven seen mails, so "No Messages in Mailbox" is not printed; that
  // line is for a mailbox with no mail at all.
  EXPECT_EQ(lines, (std::vector<std::string>{"Connecting to Email server.", "Connected to Email server."}));
}

// The authserv-id of the test's receiving server, and its verdicts.
constexpr const char* kAuthservId = "mx.halcy.test";
// The CRLF and tab fold the header, so the results stay part of it. The value ends in CRLF, which
// lets several verdicts be joined in front of a message.
std::string Verdict(const std::string& server, const std::string& results) {
  return "Authentication-Results: " + server + ";\r\n\t" + results + "\r\n";
}

TEST(Poller, WithAnAuthservIdOnlyMailThatServerAuthenticatedIsAPuzzle) {
  struct Case {
    const char* subject;
    std::string headers;
    bool authenticated;
  };
  const Case cases[] = {
      {"Daily Coding Problem: dmarc pass",
       Verdict(kAuthservId,
               "dkim=none; spf=pass smtp.mailfrom=dailycodingproblem.com;\r\n\t"
               "dmarc=pass (p=reject dis=none) header.from=dailycodingproblem.com"),
       true},
      {"Daily Coding Problem: dkim pass", Verdict(kAuthservId, "dkim=pass header.d=dailycodingproblem.com header.s=s1"),
       true},
      {"Daily Coding Problem: dmarc fail",
       Verdict(kAuthservId,
               "spf=fail smtp.mailfrom=dailycodingproblem.com;\r\n\t"
               "dmarc=fail (p=reject dis=none) header.from=dailycodingproblem.com"),
       false},
      // Written by the sender, naming another server; ours saw nothing good.
      {"Daily Coding Problem: forged",
       Verdict(kAuthservId, "spf=softfail smtp.mailfrom=dailycodingproblem.com") +
           Verdict("mx.evil.example",
                   "dkim=pass header.d=dailycodingproblem.com; dmarc=pass "
                   "header.from=dailycodingproblem.com"),
       false},
      {"Daily Coding Problem: no verdict", "", false},
  };
  // The same five mails are polled twice. With the id set only the two passes count; without it
  // the verdicts are not consulted and all five are puzzles.
  for (const bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "authserv-id set" : "authserv-id unset");
    // A new mailbox each round, because the first round leaves its mails marked as seen.
    Mailbox box;
    std::multiset<std::string> expected;
    for (const auto& c : cases) {
      // The verdicts go above the message's own headers, where a receiving server adds them.
      box.Deliver(c.headers + Message(kPuzzleFrom, c.subject));
      if (c.authenticated || !checked) expected.insert(c.subject);
    }
    auto settings = SettingsFor(box);
    if (checked) settings.AuthservId = kAuthservId;
    Recorder puzzles;
    auto lines = LoggedBy([&] { EXPECT_TRUE(email::PollOnce(settings, puzzles.Handler())); });
    EXPECT_EQ(puzzles.subjects, expected);
    // The three turned away are the failed dmarc, the pass that names another server, and the mail
    // without a verdict.
    EXPECT_EQ(CountOf(lines, "Not a puzzle: mx.halcy.test did not find the sender authenticated"), checked ? 3u : 0u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(CountOf(lines, "Processing Puzzle"), expected.size());
  }
}

TEST(Poller, EmptyInboxSaysSoAndTheCycleEndsNormally) {
  Mailbox box;
  Recorder puzzles;
  bool go_on = false;
  auto lines = LoggedBy([&] { go_on = email::PollOnce(SettingsFor(box), puzzles.Handler()); });
  EXPECT_TRUE(go_on);
  EXPECT_EQ(lines, (std::vector<std::string>{"Connecting to Email server.", "Connected to Email server.",
                                             "No Messages in Mailbox"}));
}

TEST(Poller, AMailInAnotherCharsetIsReportedSkippedAndSeen) {
  Mailbox box;
  // Sender and subject would make this a puzzle. The charset of its only part keeps it from being
  // opened, so the handler is not called.
  box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: Problem #6",
                      "Content-Type: text/plain; charset=iso-8859-1\r\n", "Caf\xe9\r\n"));
  Recorder puzzles;
  auto lines = LoggedBy([&] { email::PollOnce(SettingsFor(box), puzzles.Handler()); });
  EXPECT_TRUE(puzzles.subjects.empty());
  EXPECT_EQ(CountOf(lines, "unsupported charset \"iso-8859-1\""), 1u) << ::testing::PrintToString(lines);
  // Marked as seen even though it could not be read, so the next search for unseen mail does not
  // bring it up again.
  EXPECT_EQ(box.SeenCount(), 1u);
}

TEST(Poller, TwoPuzzleMailsOfOneCycleAreBothExaminedBeforeLogout) {
  Mailbox box;
  box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: Problem #7"));
  box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: Problem #8"));
  std::mutex mutex;
  std::condition_variable both;
  int arrived = 0;
  // Each handler waits until both have started: they run at the same time,
  // and the cycle waits for them.
  email::PuzzleHandler handler = [&](const email::Mail&) {
    std::unique_lock lock(mutex);
    ++arrived;
    both.notify_all();
    // Waiting releases the lock, which lets the other handler in to count itself. If the mails
    // were examined one after the other, the first would wait out its 20 seconds and fail the
    // check instead of hanging.
    EXPECT_TRUE(both.wait_for(lock, 20s, [&] { return arrived == 2; }));
  };
  bool go_on = email::PollOnce(SettingsFor(box), handler);
  EXPECT_TRUE(go_on);
  // Read without the lock, which is fine only because PollOnce returns after both handlers have
  // ended.
  EXPECT_EQ(arrived, 2);
}

// Many puzzle mails in one cycle are examined on the settings' small pool:
// never more at once than its threads, every mail examined, and the cycle
// ends after the last.
TEST(Poller, ManyMailsOfOneCycleWaitTheirTurnOnASmallPool) {
  Mailbox box;
  constexpr int kMails = 12;
  for (int i = 0; i < kMails; ++i)
    box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: Problem #" + std::to_string(100 + i)));
  auto settings = SettingsFor(box);
  // Fewer threads than mails, so nine of the twelve have to wait for a free one.
  settings.Examiners = 3;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int active = 0;
  int most = 0;
  std::set<std::string> seen;
  // Each examination holds on until the pool is full (or no mail is left to
  // fill it), so that a larger pool would show.
  email::PuzzleHandler handler = [&](const email::Mail& mail) {
    std::unique_lock lock(mutex);
    ++started;
    ++active;
    // Keeps the highest number of handlers seen running together; updated under the lock, as are
    // all the counters here.
    most = std::max(most, active);
    seen.insert(*mail.Subject());
    changed.notify_all();
    // The first three handlers wait until all three are in. When one leaves, active drops to 2,
    // and a handler that only then checks waits for the next mail to bring it back to 3. After the
    // twelfth start no more can come, so the second condition lets the last ones go.
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return active >= 3 || started == kMails; }));
    --active;
    changed.notify_all();
  };
  EXPECT_TRUE(email::PollOnce(settings, handler));
  EXPECT_EQ(started, kMails);
  // Twelve starts and twelve different subjects together mean that no mail was skipped or handled
  // twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMails));
  // Exactly 3: a higher number means too many threads, a lower one that the pool was not fully
  // used.
  EXPECT_EQ(most, 3);
  EXPECT_EQ(active, 0);
}

struct LoginCase {
  const char* name;
  std::string password;
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class WrongPassword : public ::testing::TestWithParam<LoginCase> {};

// Quoted or sent as a literal, a wrong password fails LOGIN with the
// server's NO (not a BAD for a garbled command), prints one line without the
// password, and ends the poller.
TEST_P(WrongPassword, EndsThePollerWithOneLine) {
  Mailbox box;
  box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: never read"));
  Recorder puzzles;
  auto settings = SettingsFor(box, GetParam().password);
  // No stop token is passed, so this call returns only because the failed login ends the poller.
  auto lines = LoggedBy([&] { email::RecieveEmail(settings, puzzles.Handler()); });
  // Two lines also show that there was no second attempt.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Connecting to Email server.");
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the line.
  EXPECT_EQ(lines[1].rfind("IMAP LOGIN failed: NO ", 0), 0u) << lines[1];
  // An empty string is found at position 0 of any text, so the check below would fail for the
  // Empty case.
  if (!GetParam().password.empty()) {
    EXPECT_EQ(lines[1].find(GetParam().password), std::string::npos);
  }
  EXPECT_TRUE(puzzles.subjects.empty());
  EXPECT_EQ(box.SeenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongPassword,
                         ::testing::Values(LoginCase{"Quoted", "wr0ng \"pa55\""},
                                           LoginCase{"Literal", "p\xc3\xa4ss\xc3\xa9"}, LoginCase{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Passwords that need the escaped quoted form and the literal form log in.
TEST(Poller, PasswordsInEveryLoginFormLogIn) {
  // Accounts with their passwords. Only the name goes to the mailbox, so the test server must
  // already know each account with exactly this password.
  const std::vector<std::pair<std::string, std::string>> users = {{"quoted", "a\"b\\c d"},
                                                                  {"literal", "p\xc3\xa4ssw\xc3\xb6rd"}};
  for (const auto& [user, password] : users) {
    SCOPED_TRACE(user);
    Mailbox box(user);
    box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: for " + user));
    Recorder puzzles;
    bool go_on = false;
    auto lines = LoggedBy([&] { go_on = email::PollOnce(SettingsFor(box, password), puzzles.Handler()); });
    EXPECT_TRUE(go_on);
    // Both lines must exist before the second is read; a failed login would also give two lines,
    // which the next check tells apart.
    ASSERT_GE(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "Connected to Email server.");
    EXPECT_EQ(puzzles.subjects.size(), 1u);
    EXPECT_EQ(box.SeenCount(), 1u);
  }
}

TEST(Poller, ConnectionFailuresEndThePoller) {
  Mailbox box;
  struct Case {
    const char* name;
    email::EmailSettings settings;
    const char* error;
  };
  auto refused = SettingsFor(box);
  // Nothing is expected to listen on port 1, so the connection is refused at once.
  refused.Imap.port = 1;
  auto untrusted = SettingsFor(box);
  untrusted.Imap.ca_file.clear();  // the system's roots don't know the test certificate
  auto missing_ca = SettingsFor(box);
  // The "Connecting" line is still expected first, so a CA file that cannot be read is reported as
  // a failed connection attempt.
  missing_ca.Imap.ca_file = "/nonexistent/ca.pem";
  for (const Case& c : {Case{"refused", refused, "IMAP connect to localhost:1: "},
                        Case{"untrusted", untrusted, "certificate verify failed"},
                        Case{"missing CA file", missing_ca, "IMAP certificate authorities (CA file): "}}) {
    SCOPED_TRACE(c.name);
    Recorder puzzles;
    auto lines = LoggedBy([&] { email::RecieveEmail(c.settings, puzzles.Handler()); });
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Connecting to Email server.");
    // Only a part is compared, since the rest of the message can be the wording of the system or
    // the TLS library.
    EXPECT_NE(lines[1].find(c.error), std::string::npos) << lines[1];
  }
}

TEST(Poller, StopCutsThePauseShort) {
  Mailbox box;
  auto settings = SettingsFor(box);
  // Far longer than a test may take: if the stop did not cut the pause, the join below would
  // block.
  settings.PollPause = 1h;
  Recorder puzzles;
  std::stop_source stop;
  std::atomic<bool> returned{false};
  box.Deliver(Message(kPuzzleFrom, "Daily Coding Problem: in the first cycle"));
  ::testing::internal::CaptureStderr();
  // Declared last, so it is destroyed first and joins while the objects it refers to still exist.
  // The body takes no token of its own; it is stopped through the separate stop source.
  std::jthread poller([&] {
    email::RecieveEmail(settings, puzzles.Handler(), stop.get_token());
    returned = true;
  });
  // Once the first cycle has fetched the mail, the poller is in (or about to
  // start) its hour-long pause; stopping must end it.
  for (int i = 0; i < 2000 && box.SeenCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  // The wait above gives up after 2000 steps of 10 ms, about 20 seconds, so this check tells a
  // fetched mail from a wait that ran out.
  EXPECT_EQ(box.SeenCount(), 1u);
  stop.request_stop();
  // Joining first makes sure the poller has written its last output before the capture ends.
  poller.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace halcy::testing
