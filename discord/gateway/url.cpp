#include "discord/gateway/url.hpp"

#include <charconv>

namespace halcy::discord::gateway {

std::string GatewayUrl::HostHeader() const {
  bool default_port = (tls && port == 443) || (!tls && port == 80);
  std::string host_text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (default_port) return host_text;
  return host_text + ":" + std::to_string(port);
}

std::string GatewayUrl::Target() const { return path + "?v=10&encoding=json"; }

Result<GatewayUrl> ParseGatewayUrl(std::string_view url) {
  GatewayUrl out;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    out.tls = true;
    out.port = 443;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    out.tls = false;
    out.port = 80;
    rest = url.substr(5);
  } else {
    return Fail("invalid gateway address \"" + std::string(url) + "\": it must start with wss:// or ws://");
  }
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  std::string_view host = authority;
  std::string_view port_text;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail("invalid gateway address \"" + std::string(url) + "\"");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(":")) port_text = after.substr(1);
    else if (!after.empty()) return Fail("invalid gateway address \"" + std::string(url) + "\"");
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return Fail("invalid gateway address \"" + std::string(url) + "\": no host");
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return Fail("invalid gateway address \"" + std::string(url) + "\": bad port");
    out.port = static_cast<std::uint16_t>(value);
  }
  out.host = std::string(host);

  std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  out.path = path.empty() ? "/" : std::string(path);
  return out;
}

}  // namespace halcy::discord::gateway
