/*
 * Turns a gateway address into a GatewayUrl and builds from it the Host header and the request
 * target, which the transport sends in its WebSocket handshake.
 */
#include "discord/gateway/url.hpp"

#include <array>

#include "support/url.hpp"

namespace halcy::discord::gateway {

std::string GatewayUrl::HostHeader() const {
  bool default_port = (tls && port == 443) || (!tls && port == 80);
  // A colon in the host marks an IPv6 address, which needs brackets to stay apart from the port:
  // "::1" on port 5000 gives "[::1]:5000".
  std::string host_text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (default_port) return host_text;
  return host_text + ":" + std::to_string(port);
}

std::string GatewayUrl::Target() const { return path + "?v=10&encoding=json"; }

[[nodiscard]] Result<GatewayUrl> ParseGatewayUrl(std::string_view url) {
  static constexpr std::array<UrlScheme, 2> kSchemes{{{"wss", true, 443}, {"ws", false, 80}}};
  auto parsed = ParseUrl(url, kSchemes, "the gateway address \"" + std::string(url) + "\"");
  if (!parsed) return std::unexpected(parsed.error());
  // A query is dropped: the shard asks for its version and encoding itself.
  return GatewayUrl{.tls = parsed->tls,
                    .host = std::move(parsed->host),
                    .port = parsed->port,
                    .path = parsed->path.empty() ? "/" : std::move(parsed->path)};
}

}  // namespace halcy::discord::gateway
