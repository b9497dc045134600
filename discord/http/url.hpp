#pragma once
// Base URLs and percent-encoding for the REST client.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::discord::http {

// A base URL split into what a connection and a request target need.
struct BaseUrl {
  bool tls = true;   // https (TLS with verification) or plain http
  std::string host;  // host name or address, without port
  std::uint16_t port = 443;
  std::string path;  // path prefix without a trailing slash, e.g. "/api/v10"
};

// Parses "https://discord.com/api/v10" or "http://127.0.0.1:8080/api/v10".
// Only the http and https schemes are accepted, without a query or fragment;
// trailing slashes of the path are dropped. Read by halcy::ParseUrl
// (support/url.hpp).
[[nodiscard]] Result<BaseUrl> ParseBaseUrl(std::string_view url);

// Percent-encodes every byte outside RFC 3986's unreserved set
// (A-Z a-z 0-9 - . _ ~). Used for path segments, query values and the
// X-Audit-Log-Reason header, so no outside text can change the shape of a
// request.
std::string PercentEncode(std::string_view text);

}  // namespace halcy::discord::http
