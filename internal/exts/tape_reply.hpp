#pragma once
// The reply of the P command for its words: the text of the tape's non-zero
// cells, or the failure to report as a command error.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::exts {

// A failed run: the message for the user and the underlying error.
struct PFailure {
  std::string message;  // "Invalid Character: 120", ...
  halcy::Error error;   // "invalid character", ...
};

// The message when the reply cannot be sent (an all-zero tape gives an empty
// text, which Discord refuses).
inline constexpr std::string_view kPSendFailed = "Couldn't send results";

// Runs the words glued together as one program. On success the text of the
// non-zero cells, as valid UTF-8: a byte that does not belong to a valid
// sequence becomes U+FFFD, as Discord would show it. Failures:
//   "Invalid Character: <byte value>"                      / "invalid character"
//   "Unmatched Bracket: <( or )> at position <n>" (n from 1) / "unmatched bracket"
//   "Program did not halt within 10000000 instructions"     / "instruction budget exhausted"
std::expected<std::string, PFailure> PReply(std::span<const std::string> words);

}  // namespace halcy::exts
