#pragma once
// A small IMAP client (RFC 3501) over implicit TLS: just what the mail poller
// needs. Every call blocks the calling thread; one client is used from one
// thread at a time.
//
// The server's certificate is verified for the host name, against the
// system's trusted roots or the CA file of the options; the host name is
// sent as SNI. Each step (connecting with the TLS handshake and the greeting,
// one command, one message of a FETCH) must finish within the options'
// time-out; its expiry fails the step and closes the connection. After any
// failure of the connection itself (time-out, I/O error, a response that
// can't be read) the client is broken: later calls fail at once and Logout
// does nothing.
//
// Error texts never contain the user name or the password.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/email/imap_response.hpp"
#include "support/error.hpp"

namespace halcy::email {

struct ImapOptions {
  std::string host;
  std::uint16_t port = 993;
  std::string ca_file;  // empty: the system's trusted roots
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  imap::ResponseLimits limits;
};

struct FetchedMessage {
  std::uint32_t sequence = 0;
  std::optional<std::string> body;  // BODY[], when the server sent it
};

class ImapClient {
 public:
  // Connects, completes the TLS handshake and reads the server's greeting.
  [[nodiscard]] static Result<std::unique_ptr<ImapClient>> Connect(const ImapOptions& options);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // LOGIN, each text sent quoted or, when a quoted string can't carry it,
  // as a literal.
  [[nodiscard]] Status Login(std::string_view user, std::string_view password);
  // SELECT (read-write); the mailbox's EXISTS count.
  [[nodiscard]] Result<std::uint32_t> Select(std::string_view mailbox);
  // SEARCH UNSEEN; message sequence numbers, in the server's order.
  [[nodiscard]] Result<std::vector<std::uint32_t>> SearchUnseen();
  // FETCH of these sequence numbers with BODY[] (which sets \Seen). Each FETCH
  // response for one of them is handed to deliver as it arrives, in the
  // server's order; the call returns when the command completes or fails.
  [[nodiscard]] Status Fetch(std::span<const std::uint32_t> sequence,
                             const std::function<void(FetchedMessage)>& deliver);
  // LOGOUT.
  [[nodiscard]] Status Logout();

  bool Broken() const;

  struct Impl;

 private:
  explicit ImapClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// How a LOGIN argument travels: a quoted string, or a literal when the text
// holds CR, LF or bytes outside ASCII; nothing when it holds NUL, which IMAP
// can't carry at all.
struct AstringForm {
  bool literal = false;
  std::string text;  // the quoted string with its quotes, or the literal's bytes
};
std::optional<AstringForm> LoginArgument(std::string_view text);

// The forms a password travels in, each of which an error text must hide:
// the text itself and, when it goes as a quoted string, that string with and
// without its quotes (what a server may echo back); longest first, none for
// an empty password.
std::vector<std::string> PasswordForms(std::string_view password);

// The text with every occurrence of each secret, in the order given,
// replaced by kRedacted.
inline constexpr std::string_view kRedacted = "[redacted]";
std::string Redact(std::string_view text, const std::vector<std::string>& secrets);

// The sequence set for FETCH: consecutive numbers as ranges ("1:3,7,9:10").
std::string SequenceSet(std::span<const std::uint32_t> numbers);

}  // namespace halcy::email
