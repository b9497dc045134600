#include "discord/http/url.hpp"

#include <array>

#include "support/url.hpp"

namespace halcy::discord::http {

[[nodiscard]] Result<BaseUrl> ParseBaseUrl(std::string_view url) {
  static constexpr std::array<UrlScheme, 2> kSchemes{{{"http", false, 80}, {"https", true, 443}}};
  auto parsed = ParseUrl(url, kSchemes, "the Discord base URL");
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->has_query) return Fail("the Discord base URL must not carry a query or fragment");
  std::string_view path = parsed->path;
  // Every request's target starts with the path: one that could not go on a
  // request line would fail every request.
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F) {
      return Fail("the Discord base URL's path holds a space or a character that is not visible ASCII");
    }
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  return BaseUrl{.tls = parsed->tls, .host = std::move(parsed->host), .port = parsed->port, .path = std::string(path)};
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace halcy::discord::http
