/*
 * Splits a server address into the parts a connection needs, and percent-encodes values for
 * queries and forms. ParseUrl works from left to right, first the scheme, then the authority, then
 * the path, and returns at the first fault. It slices views of the input and copies host and path
 * into the Url, so the result does not depend on the input's lifetime. FormEncode stands apart
 * from it.
 */
#include "support/url.hpp"

#include <cctype>
#include <charconv>

namespace halcy {

[[nodiscard]] Result<Url> ParseUrl(std::string_view text, std::span<const UrlScheme> schemes, std::string_view what) {
  const std::string name(what);
  Url out;
  std::string_view rest;
  bool known = false;
  for (const UrlScheme& scheme : schemes) {
    if (text.starts_with(scheme.name) && text.substr(scheme.name.size()).starts_with("://")) {
      out.tls = scheme.tls;
      out.port = scheme.default_port;
      rest = text.substr(scheme.name.size() + 3);
      known = true;
      break;
    }
  }
  if (!known) {
    std::string expected;
    for (std::size_t i = 0; i < schemes.size(); ++i) {
      if (i > 0) expected += i + 1 == schemes.size() ? " or " : ", ";
      expected += std::string(schemes[i].name) + "://";
    }
    return Fail(name + " must begin with " + expected);
  }

  // The authority is cut off before '@' and ':' are looked for, so both may appear in the path.
  // Without a delimiter, substr takes all of the rest.
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.empty()) return Fail(name + " has no host");
  // The message leaves the address out, so the credentials do not reach a log through it.
  if (authority.find('@') != std::string_view::npos) return Fail(name + " must not carry credentials");

  // A bracketed IPv6 literal keeps its colons inside the brackets.
  std::size_t colon = std::string_view::npos;
  // Example: "[::1]:8443" has its closing bracket at 4, so the host is "::1" and the port's colon
  // is at 5.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(name + " has a malformed host");
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return Fail(name + " has a malformed host");
      colon = close + 1;
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: "::1" leaves an
    // empty host.
    colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
  }
  if (out.host.empty()) return Fail(name + " has no host");
  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    unsigned value = 0;
    // from_chars stops at the first character that is not a digit, so `end` must be compared too,
    // or "80x" would pass as 80. `value` is wider than a port, so 70000 is still seen whole by the
    // range check.
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return Fail(name + " has an invalid port");
    }
    out.port = static_cast<std::uint16_t>(value);
  }

  const std::size_t query = tail.find_first_of("?#");
  out.path = std::string(tail.substr(0, query));
  out.has_query = query != std::string_view::npos;
  return out;
}

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned, since isalnum is undefined for negative values and the shift
  // below must give an index from 0 to 15. A blank becomes %20, not a plus sign.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace halcy
