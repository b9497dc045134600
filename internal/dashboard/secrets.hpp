#pragma once
// The dashboard's secrets: random values for states, cookies and CSRF
// tokens, and the digest the database keeps of them.
#include <string>
#include <string_view>

namespace halcy::dashboard {

// 256 random bits from the system's generator, as 64 hex digits.
std::string RandomSecret();
// SHA-256 of the text, as 64 hex digits.
std::string Digest(std::string_view text);
// Compares two texts in time that depends on their length only.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace halcy::dashboard
