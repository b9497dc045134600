#pragma once
// Base64 (RFC 4648): HTTP Basic credentials, Discord-shaped tokens, and the
// screenshots a WebDriver answers with.
#include <string>
#include <string_view>

namespace halcy {

enum class Base64Alphabet { Standard, Url };  // "+/" or "-_" for the last two digits

// With pad, '=' fills the last group to four digits.
std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool pad = true);

// The bytes of the standard alphabet's digits, up to the first character
// that is not one ('=' or anything else ends the data).
std::string Base64Decode(std::string_view text);

}  // namespace halcy
