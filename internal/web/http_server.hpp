#pragma once
// A small HTTP/1.1 server on an io_context the process already runs (the
// gateway's I/O thread): no thread of its own, none per connection. Each
// listener accepts connections; each connection reads one request at a
// time, asks the route of its path for the answer and writes it, keeping
// the connection for the next request until the peer closes it or it stays
// idle past the idle bound.
//
// Routes answer on the I/O thread, so a route must be quick and never
// block (read state someone else keeps current). Routes and listeners may
// be added at any time; a later part of the process (a dashboard) adds its
// own listener and routes to the same server.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace boost::asio {
class io_context;
}

namespace halcy::web {

struct HttpRequest {
  std::string_view method;  // "GET", "HEAD", ...
  std::string_view path;    // the target without its query
  std::string_view query;   // after '?', empty when none
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

using Route = std::function<HttpResponse(const HttpRequest&)>;

// A request with everything the peer sent, for a route that takes bodies
// and answers later (a web page whose answer needs the database).
struct FullRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FullResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type and Cache-Control
  std::string body;
};

// Hands the answer back; call it once, from any thread.
using Reply = std::function<void(FullResponse)>;
// Called on the I/O thread: it must pass blocking work elsewhere and reply
// from there.
using AsyncRoute = std::function<void(FullRequest, Reply)>;

struct HttpServerOptions {
  // A connection without a complete request for this long is closed.
  std::chrono::milliseconds idle_timeout{30'000};
  // Largest request head accepted.
  std::size_t max_request_bytes = 16 * 1024;
  // Largest request body accepted; 0: none (only the AsyncRoute takes
  // bodies; a larger one closes the connection).
  std::size_t max_body_bytes = 0;
};

class HttpServer {
 public:
  explicit HttpServer(boost::asio::io_context& io, HttpServerOptions options = {});
  // Closes the listeners and every connection; waits for nothing (call it
  // where the io_context no longer runs, or accept that handlers in flight
  // finish on their own).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers GET and HEAD of `path` (exactly) with `route`. A path without a
  // route is 404, another method 405.
  void Handle(std::string path, Route route);
  // Answers every method of every path that has no Route of its own.
  void HandleOthers(AsyncRoute route);

  // Listens on "host:port" ("127.0.0.1:9464", "[::1]:9464", port 0: any
  // free port); the port bound. Fails when the address does not parse or
  // cannot be bound.
  [[nodiscard]] Result<std::uint16_t> Listen(std::string_view address);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Splits "host:port" ("[v6]:port" for IPv6); fails on a missing or bad port.
[[nodiscard]] Result<std::pair<std::string, std::uint16_t>> SplitHostPort(std::string_view address);

}  // namespace halcy::web
