#pragma once
// Server addresses: scheme://host[:port][/path][?query][#fragment], split into
// what a connection needs. The REST client and the gateway both read their
// addresses with this one parser and add their own rules on top.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy {

// A scheme the caller accepts and what it implies.
struct UrlScheme {
  std::string_view name;  // "https", "wss", ...
  bool tls = true;
  std::uint16_t default_port = 443;
};

struct Url {
  bool tls = true;
  std::string host;        // name or address, without the brackets of an IPv6 literal
  std::uint16_t port = 0;  // as written, or the scheme's default
  std::string path;        // as written up to a query or fragment; may be empty
  bool has_query = false;  // a query or a fragment followed the path
};

// Parses an address with one of the given schemes (matched exactly). Refuses
// any other scheme, credentials before the host, an empty host, an unclosed
// or trailing-garbage IPv6 bracket, and a port that is empty, not decimal or
// outside 1..65535. Error texts begin with `what`, e.g. "the Discord base URL".
[[nodiscard]] Result<Url> ParseUrl(std::string_view text, std::span<const UrlScheme> schemes, std::string_view what);

// Percent-encodes everything outside A-Z a-z 0-9 - . _ ~, for a query or a
// form value.
std::string FormEncode(std::string_view text);

}  // namespace halcy
