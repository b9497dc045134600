#pragma once
// Dovecot for tests: the run's private IMAP server (implicit TLS on a
// loopback port, a throwaway certificate for "localhost"), and a fresh
// mailbox of its own for each test, into which mail is delivered directly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halcy::testing {

struct MailServer {
  std::string host = "localhost";
  std::uint16_t port = 0;
  std::string ca_file;        // the certificate to trust
  std::string dir;            // the server's folder
  unsigned uid = 0, gid = 0;  // who must own the mail files
};

// Under ctest the server the run started; a test binary run by hand starts
// one of its own that lives until the binary ends.
const MailServer& TestMailServer();

// A new user of the server with an empty INBOX. Every user's password is
// kPassword.
class Mailbox {
 public:
  static constexpr const char* kPassword = "secret";

  Mailbox();
  // One of the server's fixed users: "quoted" (password 'a"b\c d') or
  // "literal" ("pässwörd" in UTF-8). At most one mailbox per fixed user in
  // a test run.
  explicit Mailbox(std::string user);
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  const std::string& User() const { return user_; }
  const MailServer& Server() const { return TestMailServer(); }
  // Delivers one message (RFC 5322 text), unseen.
  void Deliver(std::string_view message);
  // Messages in the mailbox, and how many of them carry \Seen.
  std::size_t Count() const;
  std::size_t SeenCount() const;

 private:
  std::vector<std::string> files() const;
  std::string user_;
  std::string maildir_;
};

}  // namespace halcy::testing
