/*
 * Turns the raw text of a request into values: a header by name, one cookie out of the Cookie
 * header, the fields of a form or query. The cookie and form readers both cut off the next pair at
 * its separator, shorten the rest, then split the pair at its first '='. Form text is
 * percent-decoded; cookie values are returned as sent.
 */
#include "internal/dashboard/web_types.hpp"

#include <cctype>

namespace halcy::dashboard {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits behind it is kept as it stands, so malformed input does not fail:
// "%41" gives "A", "%4" stays "%4".
std::string decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string WebRequest::Header(std::string_view lower_name) const {
  auto found = headers.find(std::string(lower_name));
  return found == headers.end() ? std::string() : found->second;
}

std::string WebRequest::Cookie(std::string_view name) const {
  std::string_view rest = (headers.contains("cookie") ? std::string_view(headers.at("cookie")) : std::string_view());
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const std::string_view pair = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const auto eq = pair.find('=');
    // The first cookie of that name wins, and its value may itself contain '='.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return {};
}

std::map<std::string, std::string> ReadForm(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Decoding comes after the splitting, so an encoded %26 or %3D stays inside its name or value.
    out[decodeComponent(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : decodeComponent(pair.substr(eq + 1));
  }
  return out;
}

}  // namespace halcy::dashboard
