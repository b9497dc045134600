#pragma once
// The one error type of the system, and the result types built on it.
//
// An Error carries the text a user or an operator may see (exactly the texts
// the commands and logs quote) and, where a peer gave one, its status: the
// HTTP status of a Discord answer, Discord's JSON error code, or the
// SQLSTATE of a PostgreSQL error.
#include <expected>
#include <string>
#include <utility>

namespace halcy {

struct Error {
  std::string message;  // the text shown to users and printed in logs
  int status = 0;       // HTTP status, when the error came from an HTTP peer
  std::string code;     // Discord error code or SQLSTATE, when known

  Error() = default;
  explicit Error(std::string text, int http_status = 0, std::string peer_code = {})
      : message(std::move(text)), status(http_status), code(std::move(peer_code)) {}

  const std::string& text() const noexcept { return message; }
};

// A value or an error beside it.
template <class T>
using Result = std::expected<T, Error>;

// Success or an error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text, int http_status = 0, std::string code = {}) {
  return std::unexpected<Error>(Error(std::move(text), http_status, std::move(code)));
}

inline Status Ok() { return {}; }

}  // namespace halcy
