#pragma once
// Internet messages (RFC 5322 with MIME), read with GMime 3: the header
// fields the puzzle feed needs and the text of a message's plain-text part.
// GMime's types stay inside mail.cpp.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace halcy::email {

// One mailbox of an address list: display name (encoded words decoded) and
// address.
struct Address {
  std::string Name;
  std::string Address;
  friend bool operator==(const email::Address&, const email::Address&) = default;
};

// The address in RFC 5322 form: "\"Name\" <address>", or "<address>" without
// a name. Line breaks and other control characters of the name are shown as
// blanks, so that the form is always one line.
std::string FormatAddress(const Address& address);

// A mail's Date header: the instant and the zone offset it was written with.
struct MailDate {
  std::chrono::sys_seconds Instant;
  std::chrono::minutes Offset{0};
  // RFC 3339 to the second with the date's own offset ("Z" when zero):
  // "2026-12-21T09:30:00+01:00".
  std::string Rfc3339() const;
  // The date and time as written, without zone: "2026-12-21 09:30:00".
  std::string WallClock() const;
};

// The plain text of a mail, and the error that ended the walk early, if any.
struct MailText {
  std::string Text;
  std::optional<Error> WalkError;
};

class Mail {
 public:
  // Reads the message's header and MIME structure. Fails when the text is
  // not a message, or when its own body is text in a charset other than
  // UTF-8 and US-ASCII.
  [[nodiscard]] static Result<Mail> Open(std::string text);

  // The From header as an address list (none when the header is absent).
  [[nodiscard]] Result<std::vector<Address>> From() const;
  // The Subject, encoded words decoded ("" when absent).
  [[nodiscard]] Result<std::string> Subject() const;
  // The Date header; an error when it is missing or can't be read.
  [[nodiscard]] Result<MailDate> Date() const;
  // Every part that is not itself multipart, depth-first; the text of the
  // last text/plain part that is not an attachment, transfer-decoded. The
  // walk ends at a part it can't open (an unknown transfer encoding, a text
  // charset other than UTF-8 and US-ASCII), keeping the text found so far.
  MailText PlainText() const;

  struct Impl;

 private:
  explicit Mail(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Whether the list holds an address with exactly the same display name and
// exactly the same address as want (compared in RFC 5322 form, case-sensitive).
bool addressIn(const std::vector<Address>& list, const Address& want);

}  // namespace halcy::email
