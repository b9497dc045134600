/*
 * Accepts HTTP connections on loopback and passes each request to RestService, then writes back
 * its answer. The constructor binds the port, queues the accept coroutine and starts one thread
 * that runs the io_context; Accept spawns a ServeConnection coroutine for each socket. All
 * connections share that thread, so a call that blocks in the service holds up the others, while a
 * co_await does not. Stop ends the loop and joins the thread before it closes the acceptor.
 */
#include "standin/rest_server.hpp"

#include <atomic>
#include <cctype>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace halcy::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// Makes each awaited operation return its error code as a value instead of throwing, so the loops
// below can test it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct RestServer::Impl {
  RestService service;
  std::atomic<std::size_t> connections{0};
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> stopped{false};
  // Optional because it needs ioc, which is declared later and so built later; the RestServer
  // constructor fills it.
  std::optional<tcp::acceptor> acceptor;
  // Last, so it goes first: the connections' frames it destroys use the members above.
  asio::io_context ioc{1};

  Impl(World& world, RestServerOptions options) : service(world, std::move(options)) {}

  asio::awaitable<void> ServeConnection(tcp::socket socket, std::size_t id) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read may already take in the start of the next request on
    // the connection.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser serves one message, so each request gets a new one. The limit is 16 MiB; a larger
      // body fails the read and ends the connection without an answer.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(16u << 20);
      // Covers the idle wait between two requests as well as the reading itself.
      stream.expires_after(std::chrono::minutes(10));
      auto [read_error, read_bytes] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
      if (read_error) break;
      auto& request = parser.get();
      PlainRequest plain;
      plain.method = std::string(request.method_string());
      plain.target = std::string(request.target());
      for (const auto& field : request) {
        std::string name(field.name_string());
        // The cast to unsigned char is needed because tolower is undefined for negative values.
        // When a name repeats, the last field wins.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        plain.headers[name] = std::string(field.value());
      }
      plain.body = std::move(request.body());
      plain.connection = id;
      PlainAnswer answer = service.Handle(plain);
      // Leaves without writing a response, so the client sees the connection close on its request.
      if (answer.drop) break;
      // Suspends only this coroutine; other connections are served meanwhile.
      if (answer.delay.count() > 0) {
        asio::steady_timer timer(stream.get_executor(), answer.delay);
        co_await timer.async_wait(kTuple);
      }
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(answer.status), 11};
      response.set(bhttp::field::server, "halcy-standin");
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      if (!answer.body.empty()) {
        // Checked after the answer's own headers are copied, so the default never replaces a type
        // the service chose, such as text/html.
        if (response.find(bhttp::field::content_type) == response.end()) {
          response.set(bhttp::field::content_type, "application/json");
        }
        response.body() = std::move(answer.body);
      }
      response.keep_alive(request.keep_alive());
      // Derives Content-Length from the body, so it must come after the body is set.
      response.prepare_payload();
      stream.expires_after(std::chrono::seconds(30));
      auto [write_error, written] = co_await bhttp::async_write(stream, response, kTuple);
      if (write_error || !response.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(kTuple);
      if (ec) {
        // Other accept errors concern a single attempt, and the loop goes on to the next
        // connection.
        if (ec == asio::error::operation_aborted || stopped) co_return;
        continue;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Takes the value after the increment, so the first connection is number 1.
      const std::size_t id = ++connections;
      asio::co_spawn(ioc, ServeConnection(std::move(socket), id), asio::detached);
    }
  }
};

RestServer::RestServer(World& world, RestServerOptions options)
    : impl_(std::make_unique<Impl>(world, std::move(options))) {
  auto& impl = *impl_;
  // Port 0 lets the system pick a free port, which can be read back only after this bind.
  impl.acceptor.emplace(impl.ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl.port = impl.acceptor->local_endpoint().port();
  // Queued before the thread starts: run returns at once when the io_context has no work.
  asio::co_spawn(impl.ioc, impl.Accept(), asio::detached);
  impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

RestServer::~RestServer() { Stop(); }

// A second call does nothing, so the destructor may follow an explicit Stop. It must not be called
// from the server's own thread, which it joins. The acceptor is closed only after the join, when
// no coroutine can be using it.
void RestServer::Stop() {
  auto& impl = *impl_;
  if (impl.stopped.exchange(true)) return;
  impl.ioc.stop();
  if (impl.thread.joinable()) impl.thread.join();
  beast::error_code ignored;
  impl.acceptor->close(ignored);
}

std::string RestServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/api/v10"; }
std::uint16_t RestServer::Port() const { return impl_->port; }
Faults& RestServer::faults() { return impl_->service.faults(); }
OAuthService& RestServer::oauth() { return impl_->service.oauth(); }
std::vector<LoggedRequest> RestServer::Requests() const { return impl_->service.Requests(); }
RequestLogPage RestServer::RequestsSince(std::size_t cursor) const { return impl_->service.RequestsSince(cursor); }
void RestServer::ClearRequests() { impl_->service.ClearRequests(); }
std::map<std::string, int> RestServer::TooManyRequestsSent() const { return impl_->service.TooManyRequestsSent(); }
// A running total: closed connections still count.
std::size_t RestServer::ConnectionsAccepted() const { return impl_->connections.load(); }

}  // namespace halcy::standin
