#pragma once
// The one error type of the system, and the result types built on it.
//
// An Error carries the text a user or an operator may see (exactly the texts
// the commands and logs quote), where it came from, and, where a peer gave
// one, its status: the HTTP status of a Discord answer, Discord's JSON error
// code, a gateway close code, or the SQLSTATE of a PostgreSQL error. Whoever
// makes an error names its source; nothing guesses it from the other fields.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace halcy {

enum class ErrorSource {
  Refusal,      // this program declined (a check, a missing record, a bad argument)
  Parse,        // a text or document that does not read as what it should be
  Database,     // PostgreSQL or the connection to it; code: the SQLSTATE, when known
  DiscordRest,  // Discord's REST API or the way to it; status: HTTP, code: Discord's JSON code
  Gateway,      // Discord's gateway; code: the close code, when it closed with one
  Mail,         // the IMAP server, or a mail that cannot be read
};

// The name of the source, for tests and diagnostics.
constexpr std::string_view SourceName(ErrorSource source) {
  switch (source) {
    case ErrorSource::Refusal:
      return "refusal";
    case ErrorSource::Parse:
      return "parse";
    case ErrorSource::Database:
      return "database";
    case ErrorSource::DiscordRest:
      return "Discord REST";
    case ErrorSource::Gateway:
      return "gateway";
    case ErrorSource::Mail:
      return "mail";
  }
  return "refusal";
}

class Error {
 public:
  ErrorSource source = ErrorSource::Refusal;
  int status = 0;    // HTTP status, when the error came from an HTTP peer
  std::string code;  // Discord error code, close code or SQLSTATE, when known

  Error() = default;
  // A refusal of this program's own.
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(ErrorSource from, std::string text, int http_status = 0, std::string peer_code = {})
      : source(from), status(http_status), code(std::move(peer_code)), text_(std::move(text)) {}

  // The text shown to users and printed in logs.
  const std::string& text() const noexcept { return text_; }
  // The same error with another text (a secret taken out, a step named).
  Error WithText(std::string text) const {
    Error changed = *this;
    changed.text_ = std::move(text);
    return changed;
  }

 private:
  std::string text_;
};

// A value or an error beside it.
template <class T>
using Result = std::expected<T, Error>;

// Success or an error.
using Status = std::expected<void, Error>;

// A refusal of this program's own.
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

inline std::unexpected<Error> Fail(ErrorSource source, std::string text, int http_status = 0, std::string code = {}) {
  return std::unexpected<Error>(Error(source, std::move(text), http_status, std::move(code)));
}

[[nodiscard]] inline Status Ok() { return {}; }

}  // namespace halcy
