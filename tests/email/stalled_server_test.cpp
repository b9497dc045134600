// A server that stops answering: a small TLS server of the test's own that
// goes silent at a chosen step. Every step has a time-out, whose expiry is
// that step's failure; mail delivered before a FETCH stalled is still
// examined.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "pkg/email/receive.hpp"
#include "tests/email/log_lines.hpp"
#include "tests/support/test_mail_server.hpp"

namespace halcy::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Plays the server side of an IMAP session on a thread of its own, while the test runs the poller
// against it with a time-out of one second. The chosen Silence decides how far the dialogue gets
// before the server stops sending but keeps the socket open, so the client sees no disconnect and
// must rely on its own time-out. The tests then compare the logged failure with the step that
// stalled. This mail is the one delivered whole before the FETCH stalls.
const std::string kMail =
    "From: \"Daily Coding Problem\" <founders@dailycodingproblem.com>\r\n"
    "Subject: Daily Coding Problem: Problem #1\r\nDate: Mon, 21 Dec 2026 06:00:00 +0000\r\n\r\nfirst\r\n";

// EchoingLogin does not go silent: it refuses LOGIN with a NO that repeats
// the command as it came, password and all, as some servers do.
enum class Silence { BeforeHandshake, AfterGreeting, InsideFetch, EchoingLogin };

// Serves one connection with the test certificate, answering as a mailbox
// with two unseen messages, and goes silent at the chosen point (keeping the
// connection open) until it is destroyed.
class SilentServer {
 public:
  // Port 0 lets the system choose a free port, which Port() reports. The thread starts last, after
  // the certificate and key are loaded and the members it uses exist.
  explicit SilentServer(Silence at) : at_(at), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain_file(TestMailServer().dir + "/cert.pem");
    tls_.use_private_key_file(TestMailServer().dir + "/key.pem", ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    // The flag must be set before the join: a server thread in hold() leaves its loop for no other
    // reason.
    done_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    if (at_ == Silence::BeforeHandshake) return hold();
    ssl::stream<tcp::socket&> stream(socket, tls_);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    send(stream, "* OK ready\r\n");
    if (at_ == Silence::AfterGreeting) return hold();
    asio::streambuf in;
    for (;;) {
      std::size_t n = asio::read_until(stream, in, "\r\n", ec);
      if (ec) return;
      std::string line(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<long>(n));
      in.consume(n);
      std::string tag = line.substr(0, line.find(' '));
      if (line.find(" LOGIN ") != std::string::npos && at_ == Silence::EchoingLogin) {
        send(stream, tag + " NO [AUTHENTICATIONFAILED] rejected: " + line.substr(0, line.size() - 2) + "\r\n");
      } else if (line.find(" LOGIN ") != std::string::npos) {
        send(stream, tag + " OK logged in\r\n");
      } else if (line.find(" SELECT ") != std::string::npos) {
        send(stream, "* 2 EXISTS\r\n" + tag + " OK [READ-WRITE] selected\r\n");
      } else if (line.find(" SEARCH ") != std::string::npos) {
        send(stream, "* SEARCH 1 2\r\n" + tag + " OK searched\r\n");
      } else if (line.find(" FETCH ") != std::string::npos) {
        send(stream, "* 1 FETCH (BODY[] {" + std::to_string(kMail.size()) + "}\r\n" + kMail + ")\r\n");
        send(stream, "* 2 FETCH (BODY[] {5000}\r\nFrom: someone\r\n");
        return hold();
      } else {
        send(stream, tag + " BAD unexpected\r\n");
      }
    }
  }
  template <class Stream>
  void send(Stream& stream, const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(bytes), ec);
  }
  void hold() {
    while (!done_) std::this_thread::sleep_for(10ms);
  }

  Silence at_;
  asio::io_context io_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_;
  // Written by the destructor's thread and read by the server thread, hence atomic.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

email::EmailSettings SettingsFor(const SilentServer& server) {
  email::EmailSettings settings;
  settings.Username = "bot";
  settings.Password = "secret";
  settings.Imap.host = "localhost";
  settings.Imap.port = server.Port();
  settings.Imap.ca_file = TestMailServer().ca_file;
  // The expected messages quote this value as "within 1 s", so the two must change together.
  settings.Imap.timeout = 1s;
  settings.PollPause = 10ms;
  return settings;
}

TEST(StalledServer, SilenceWhileConnectingEndsThePoller) {
  for (Silence at : {Silence::BeforeHandshake, Silence::AfterGreeting}) {
    SCOPED_TRACE(static_cast<int>(at));
    SilentServer server(at);
    auto settings = SettingsFor(server);
    auto lines = LoggedBy([&] { email::RecieveEmail(settings, [](const email::Mail&) {}); });
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    // After the greeting the client's next step is LOGIN, so that is the step named when no answer
    // comes.
    EXPECT_EQ(lines[1], at == Silence::BeforeHandshake
                            ? "IMAP TLS handshake with localhost:" + std::to_string(server.Port()) +
                                  ": no answer from the server within 1 s"
                            : std::string("IMAP LOGIN: no answer from the server within 1 s"));
    EXPECT_EQ(lines[0], "Connecting to Email server.");
  }
}

TEST(StalledServer, SilenceInsideAFetchFailsItAndWhatCameBeforeIsStillExamined) {
  SilentServer server(Silence::InsideFetch);
  std::vector<std::string> subjects;
  std::mutex mutex;
  bool go_on = false;
  auto lines = LoggedBy([&] {
    go_on = email::PollOnce(SettingsFor(server), [&](const email::Mail& mail) {
      std::lock_guard lock(mutex);
      subjects.push_back(*mail.Subject());
    });
  });
  // The cycle goes on to its pause: a failed FETCH does not end the poller.
  EXPECT_TRUE(go_on);
  // The second mail broke off after its first header line and must not reach the handler.
  EXPECT_EQ(subjects, (std::vector<std::string>{"Daily Coding Problem: Problem #1"}));
  EXPECT_EQ(CountOf(lines, "IMAP FETCH: no answer from the server within 1 s"), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(CountOf(lines, "Processing Puzzle"), 1u);
}

// The password in its quoted form (as LOGIN sent it, escapes and quotes),
// echoed back by the server, is not printed in any form.
TEST(StalledServer, APasswordTheServerEchoesIsRedactedInEveryForm) {
  for (const std::string& password : {std::string("pa\"ss"), std::string("back\\slash"), std::string("plain")}) {
    SCOPED_TRACE(password);
    SilentServer server(Silence::EchoingLogin);
    auto settings = SettingsFor(server);
    settings.Password = password;
    auto lines = LoggedBy([&] { email::RecieveEmail(settings, [](const email::Mail&) {}); });
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "IMAP LOGIN failed: NO [AUTHENTICATIONFAILED] rejected: A1 LOGIN \"bot\" [redacted]");
    auto quoted = email::LoginArgument(password);
    ASSERT_TRUE(quoted);
    for (const std::string& form : {password, quoted->text, quoted->text.substr(1, quoted->text.size() - 2)}) {
      EXPECT_EQ(lines[1].find(form), std::string::npos) << form;
    }
  }
}

TEST(Redact, HidesEachFormLongestFirst) {
  const auto forms = email::PasswordForms("pa\"ss");
  EXPECT_EQ(forms, (std::vector<std::string>{"\"pa\\\"ss\"", "pa\\\"ss", "pa\"ss"}));
  EXPECT_EQ(email::Redact("x \"pa\\\"ss\" y pa\\\"ss z pa\"ss", forms), "x [redacted] y [redacted] z [redacted]");
  EXPECT_TRUE(email::PasswordForms("").empty());
  // A literal travels as its own bytes only.
  EXPECT_EQ(email::PasswordForms("p\xc3\xa4ss"), (std::vector<std::string>{"p\xc3\xa4ss"}));
}

}  // namespace
}  // namespace halcy::testing
