#pragma once
// Keep-alive HTTP/1.1 connections to one host, reused across requests.
//
// Send writes the request and reads its answer on the calling thread, with
// blocking system calls, over a connection it checks out: the most recently
// used idle one, or a new one
// while fewer than max_connections are open, or else the first to come free
// after the callers that asked before it (each waiter is woken alone, when a
// connection is handed to it). A connection goes back to the pool when the
// answer allows keep-alive. Who owns a connection: the pool's I/O thread
// while it connects (resolving, TCP connect, TLS handshake), the caller that
// checked it out during an exchange, the pool under its mutex while it is
// idle. The host is resolved once, and again only after a connection to it
// failed. Deadlines are checked by one coarse sweep on the I/O thread that
// runs while requests are being started or are under way; it ends an overdue
// exchange by shutting its socket down, which wakes the blocked caller. TLS
// connections verify the server's certificate against the system's trusted
// roots (and an extra CA file when one is given) and its host name, and send
// SNI. Safe for many callers at once; Beast and Asio stay inside the .cpp.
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
  std::string body;         // sent as content_type when not empty
  std::string_view content_type = "application/json";
  bool has_body = false;  // send the body (and its type) even when empty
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
  // A PEM file of CA certificates trusted beside the system's roots, for a
  // server with a certificate of its own (tests); empty: the system's roots.
  std::string extra_ca_file;
};

class ConnectionPool {
 public:
  ConnectionPool(BaseUrl endpoint, PoolOptions options);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  std::expected<HttpResponse, TransportError> Send(const HttpRequest& request);
  // Both requests on the wire before either answer is read (over two
  // connections, when a second is there without waiting for another
  // caller's; else one after the other), answers in the requests' order.
  std::pair<std::expected<HttpResponse, TransportError>, std::expected<HttpResponse, TransportError>> SendBoth(
      const HttpRequest& first, const HttpRequest& second);

  // Connections opened so far (for tests of keep-alive reuse).
  std::size_t ConnectionsOpened() const;
  // Times the host name was resolved.
  std::size_t Resolutions() const;
  // Callers waiting for a connection to come free (for tests of their order).
  std::size_t Waiting() const;
  // Connections open now, busy or idle.
  std::size_t OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::discord::http
