#pragma once
// Outgoing JSON must be valid UTF-8.
#include <string>
#include <string_view>

namespace halcy::discord {

// The text with each invalid UTF-8 sequence (stray continuation bytes,
// truncated or overlong sequences, surrogates, code points above U+10FFFF)
// replaced by U+FFFD, one replacement per maximal invalid subpart.
std::string SanitizeUtf8(std::string_view text);

// Whether the text is valid UTF-8 already.
bool IsValidUtf8(std::string_view text) noexcept;

}  // namespace halcy::discord
