#pragma once
// A gateway address split into what a WebSocket connection needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::discord::gateway {

struct GatewayUrl {
  bool tls = true;   // wss:// (true) or ws:// (false)
  std::string host;  // host name or address, without brackets
  std::uint16_t port = 443;
  std::string path = "/";  // path of the upgrade request, without any query

  // The Host header value: the host, and the port when it is not the
  // scheme's default.
  std::string HostHeader() const;
  // The request target with the gateway's version and encoding parameters.
  std::string Target() const;
};

// Parses "wss://gateway.discord.gg", "ws://127.0.0.1:5000/gw" and the like.
// The address is read by halcy::ParseUrl (support/url.hpp). A query in it is
// dropped: the shard always asks for v=10 and encoding=json itself.
[[nodiscard]] Result<GatewayUrl> ParseGatewayUrl(std::string_view url);

}  // namespace halcy::discord::gateway
