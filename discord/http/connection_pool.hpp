#pragma once
// Keep-alive HTTP/1.1 connections to one host, reused across requests.
//
// The pool runs every request on one I/O thread of its own: Send hands the
// request over and blocks the caller until its answer is in (one wake-up per
// request). A request goes over an idle connection, or a new one while fewer
// than max_connections are open, or else waits in arrival order for the next
// connection to come free; a connection goes back to the pool when the
// answer allows keep-alive. The host is resolved once, and again only after
// a connection to it failed. Deadlines are checked by one coarse sweep while
// requests are under way, not by a timer per read and write. TLS connections
// verify the server's certificate against the system's trusted roots and its
// host name, and send SNI. Safe for many callers at once; Beast and Asio stay
// inside the .cpp.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discord/http/url.hpp"

namespace halcy::discord::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string_view method;  // "GET", "POST", ...
  std::string target;       // path and query
  HeaderList headers;       // beside Host, Content-Length and Content-Type
  std::string body;         // sent as application/json when not empty
  bool has_body = false;    // send the body (and its type) even when empty
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;  // names in lower case
  std::string body;

  // The first value of the named header (name in lower case), or empty.
  std::string_view Header(std::string_view lower_name) const;
  bool HasHeader(std::string_view lower_name) const;
};

struct TransportError {
  std::string text;
  // False when the request certainly never reached the server (connect or
  // write failed), so sending it again cannot do its work twice.
  bool maybe_processed = true;
};

struct PoolOptions {
  // Connections open at once (each idle one is kept): the number of callers
  // that send at the same time, so that none waits for a connection.
  std::size_t max_connections = 32;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds idle_timeout{60'000};  // an older idle connection is closed
  std::size_t max_body = 64u << 20;
};

class ConnectionPool {
 public:
  ConnectionPool(BaseUrl endpoint, PoolOptions options);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  std::expected<HttpResponse, TransportError> Send(const HttpRequest& request);

  // Connections opened so far (for tests of keep-alive reuse).
  std::size_t ConnectionsOpened() const;
  // Times the host name was resolved.
  std::size_t Resolutions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::discord::http
