/*
 * Serves HTTP over Beast as a chain of callbacks on the I/O thread: accept hands a socket to
 * serve, read parses one request, respond picks the route, and write sends the answer and goes
 * back to read. Pending handlers hold the State and their Connection by shared pointer, so both
 * can outlive the HttpServer object. The route table may be changed from other threads and is
 * therefore locked, while acceptors and connections need no lock because they stay on the I/O
 * thread.
 */
#include "internal/web/http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <cctype>
#include <charconv>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace halcy::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
  asio::io_context& io;
  HttpServerOptions options;
  std::shared_mutex routes_mutex;
  // The transparent comparator lets a request's string_view path be looked up without building a
  // string.
  std::map<std::string, Route, std::less<>> routes;
  AsyncRoute others;
  // Touched only on the I/O thread.
  std::list<tcp::acceptor> acceptors;
  // Weak pointers, so that a connection ends with its last handler; stop() uses the list to reach
  // the streams still open.
  std::list<std::weak_ptr<beast::tcp_stream>> connections;
  // Atomic because the destructor sets it on its own thread while handlers read it on the I/O
  // thread.
  std::atomic<bool> stopped{false};

  State(asio::io_context& i, HttpServerOptions o) : io(i), options(o) {}

  // The method is checked before the path, so a POST that gets here has 405 even for an unknown
  // path. HEAD runs the route just as GET does, and write() drops the body.
  HttpResponse answer(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      return {.status = 405, .body = "method not allowed\n"};
    }
    // The route is copied out and called after the lock is released, so a slow route doesn't hold
    // up Handle, and a Handle that replaces it can't destroy the function while it runs.
    Route route;
    {
      std::shared_lock lock(routes_mutex);
      auto found = routes.find(request.path);
      if (found == routes.end()) return {.status = 404, .body = "not found\n"};
      route = found->second;
    }
    try {
      return route(request);
    } catch (const std::exception& e) {
      return {.status = 500, .body = "internal error\n"};
    }
  }

  void accept(tcp::acceptor& acceptor) {
    // The acceptor can be held by reference because a std::list never moves its elements and
    // stop() closes acceptors without erasing them.
    acceptor.async_accept([self = shared_from_this(), &acceptor](error_code ec, tcp::socket socket) {
      if (self->stopped) return;
      if (!ec) self->serve(std::move(socket));
      // A failed accept (too many open files) is not the listener's end.
      if (ec != asio::error::operation_aborted && acceptor.is_open()) self->accept(acceptor);
    });
  }

  struct Connection {
    std::shared_ptr<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser;
    bhttp::response<bhttp::string_body> response;
  };

  void serve(tcp::socket socket) {
    auto connection = std::make_shared<Connection>();
    connection->stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // Dropping the dead entries at each new connection keeps the list from growing with every
    // connection ever served.
    connections.remove_if([](const auto& weak) { return weak.expired(); });
    connections.push_back(connection->stream);
    read(connection);
  }

  void read(std::shared_ptr<Connection> connection) {
    // A Beast parser takes a single message, so each request gets a new one. The buffer is kept,
    // since it may already hold the first bytes of the next request.
    connection->parser.emplace();
    connection->parser->header_limit(static_cast<std::uint32_t>(options.max_request_bytes));
    // A request over either limit ends the read with an error, so the peer sees the connection
    // close and gets no HTTP answer.
    connection->parser->body_limit(options.max_body_bytes);
    // One deadline covers the idle wait and the whole request, so a peer that sends it byte by
    // byte gets no extra time.
    connection->stream->expires_after(options.idle_timeout);
    bhttp::async_read(*connection->stream, connection->buffer, *connection->parser,
                      [self = shared_from_this(), connection](error_code ec, std::size_t) {
                        if (ec || self->stopped) {
                          error_code ignored;
                          connection->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                          connection->stream->close();
                          return;
                        }
                        self->respond(connection);
                      });
  }

  void respond(const std::shared_ptr<Connection>& connection) {
    // The request lives in the parser, and the views below point into it; they hold until read()
    // replaces the parser.
    const auto& request = connection->parser->get();
    const std::string_view target(request.target().data(), request.target().size());
    // For "/a?b=1" the mark is 2, the path "/a" and the query "b=1"; without a '?' the path is the
    // whole target.
    const auto mark = target.find('?');
    const std::string_view method(request.method_string().data(), request.method_string().size());
    HttpRequest asked{.method = method,
                      .path = target.substr(0, mark),
                      .query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1)};
    AsyncRoute others;
    {
      // others stays empty when the path has its own Route or no AsyncRoute was set, and answer()
      // then decides.
      std::shared_lock lock(routes_mutex);
      if (!routes.contains(asked.path)) others = this->others;
    }
    if (others) {
      // Owned strings rather than views, since the route may pass the request to another thread
      // and answer much later.
      FullRequest full{.method = std::string(asked.method),
                       .path = std::string(asked.path),
                       .query = std::string(asked.query),
                       .body = request.body()};
      for (const auto& field : request) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // For a repeated name emplace keeps the first value, and only cookies are joined. The name
        // may have been moved from even when nothing was inserted, so the check below reads
        // at->first.
        auto [at, fresh] = full.headers.emplace(std::move(name), std::string(field.value()));
        // Repeated cookie lines join as one list, as HTTP/2 peers send them.
        if (!fresh && at->first == "cookie") at->second += "; " + std::string(field.value());
      }
      const bool head = method == "HEAD";
      const unsigned version = request.version();
      const bool keep_alive = request.keep_alive();
      try {
        others(
            std::move(full), [self = shared_from_this(), connection, head, version, keep_alive](FullResponse answer) {
              // The reply may come on any thread, but the stream belongs to the I/O thread, so the
              // write is posted there.
              asio::post(self->io, [self, connection, head, version, keep_alive, answer = std::move(answer)]() mutable {
                self->write(connection, std::move(answer), head, version, keep_alive);
              });
            });
      } catch (const std::exception&) {
        write(connection,
              FullResponse{.status = 500, .content_type = "text/plain; charset=utf-8", .body = "internal error\n"},
              head, version, keep_alive);
      }
      return;
    }
    HttpResponse answered = answer(asked);
    write(connection,
          FullResponse{.status = answered.status,
                       .content_type = std::move(answered.content_type),
                       .body = std::move(answered.body)},
          method == "HEAD", request.version(), request.keep_alive());
  }

  void write(const std::shared_ptr<Connection>& connection, FullResponse answered, bool head, unsigned version,
             bool keep_alive) {
    // A reply that arrives after the server is gone is dropped here.
    if (stopped) return;
    // The response sits in the Connection because async_write refers to it until its handler runs.
    auto& response = connection->response;
    response = {};
    response.version(version);
    response.result(static_cast<unsigned>(answered.status));
    response.set(bhttp::field::content_type, answered.content_type);
    response.set(bhttp::field::cache_control, "no-store");
    // insert adds a line where set would replace one, so a route can send several Set-Cookie
    // headers.
    for (const auto& [name, value] : answered.headers) response.insert(name, value);
    response.keep_alive(keep_alive);
    response.body() = std::move(answered.body);
    // Derives Content-Length from the body, so it must follow the body's assignment.
    response.prepare_payload();
    if (head) {
      // The length of the answer GET would give, without its body.
      const auto length = response.body().size();
      response.body().clear();
      response.content_length(length);
    }
    const bool keep = response.keep_alive();
    connection->stream->expires_after(options.idle_timeout);
    bhttp::async_write(*connection->stream, response,
                       [self = shared_from_this(), connection, keep](error_code ec, std::size_t) {
                         if (ec || !keep || self->stopped) {
                           error_code ignored;
                           connection->stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
                           connection->stream->close();
                           return;
                         }
                         self->read(connection);
                       });
  }

  // Closing makes the pending operations finish with an error; their handlers then see `stopped`
  // and let go of their connections.
  void stop() {
    for (auto& acceptor : acceptors) {
      error_code ignored;
      acceptor.close(ignored);
    }
    for (auto& weak : connections) {
      if (auto stream = weak.lock()) stream->close();
    }
    connections.clear();
  }
};

HttpServer::HttpServer(asio::io_context& io, HttpServerOptions options)
    : state_(std::make_shared<State>(io, options)) {}

HttpServer::~HttpServer() {
  // Set before the post, so that handlers which run ahead of stop() already take no new work.
  state_->stopped = true;
  asio::post(state_->io, [state = state_] { state->stop(); });
}

void HttpServer::Handle(std::string path, Route route) {
  std::unique_lock lock(state_->routes_mutex);
  state_->routes.insert_or_assign(std::move(path), std::move(route));
}

void HttpServer::HandleOthers(AsyncRoute route) {
  std::unique_lock lock(state_->routes_mutex);
  state_->others = std::move(route);
}

// For "[::1]:9464" the bracket closes at 4, so the host is "::1" and the port starts at 6.
Result<std::pair<std::string, std::uint16_t>> SplitHostPort(std::string_view address) {
  std::string_view host, port;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    // substr at the very end gives an empty view, so "[::1]" without a port fails the comparison
    // instead of throwing.
    if (close == std::string_view::npos || address.substr(close + 1, 1) != ":") {
      return Fail("not a host:port address: " + std::string(address));
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return Fail("not a host:port address: " + std::string(address));
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  unsigned value = 0;
  // Parsing must use up the whole port, so "80x" is refused, as is 65536, which fits the unsigned
  // value but no port.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535 || host.empty()) {
    return Fail("not a host:port address: " + std::string(address));
  }
  return std::pair{std::string(host), static_cast<std::uint16_t>(value)};
}

// Opens and binds on the caller's thread, so that errors and the bound port are known on return;
// only the accepting moves to the I/O thread.
Result<std::uint16_t> HttpServer::Listen(std::string_view address) {
  auto split = SplitHostPort(address);
  if (!split) return std::unexpected(split.error());
  error_code ec;
  // Takes address literals only and looks up no names, so "localhost" fails here.
  const auto ip = asio::ip::make_address(split->first, ec);
  if (ec) return Fail("not an IP address: " + split->first);
  const tcp::endpoint endpoint(ip, split->second);
  tcp::acceptor acceptor(state_->io);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first error. The reuse option
  // must be set before bind to have effect.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("cannot listen on " + std::string(address) + ": " + ec.message());
  // Asked of the socket, because for port 0 the system picks the number.
  const std::uint16_t bound = acceptor.local_endpoint().port();
  // The acceptor joins the I/O thread's list there, where it is used.
  auto moved = std::make_shared<tcp::acceptor>(std::move(acceptor));
  asio::post(state_->io, [state = state_, moved] {
    if (state->stopped) return;
    state->acceptors.push_back(std::move(*moved));
    state->accept(state->acceptors.back());
  });
  return bound;
}

}  // namespace halcy::web
