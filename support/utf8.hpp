#pragma once
// UTF-8 validity. Everything the bot sends to Discord must be valid UTF-8,
// while some of its texts are bytes from elsewhere (a command's output, a
// mail): those are repaired the way Discord shows such bytes.
#include <string>
#include <string_view>

namespace halcy {

// Whether the text is well-formed UTF-8: no stray continuation bytes, no
// truncated or overlong sequences, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept;

// The text with each invalid sequence replaced by U+FFFD, one replacement per
// maximal invalid subpart (the Unicode standard's recommended practice).
// Valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

}  // namespace halcy
