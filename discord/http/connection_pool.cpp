#include "discord/http/connection_pool.hpp"

#include <poll.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace halcy::discord::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One connection with its own io_context: every operation is started
// asynchronously (so the stream's timeouts apply) and run to completion on
// the calling thread.
struct Connection {
  asio::io_context ioc{1};
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;
  Clock::time_point last_used = Clock::now();

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

  template <class Start>
  beast::error_code Run(Start&& start) {
    beast::error_code result = asio::error::would_block;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
  }

  // A pooled connection whose peer closed it (or sent something unasked)
  // is readable while idle; such a connection must not carry a request.
  bool LooksAlive() {
    auto& socket = lowest().socket();
    if (!socket.is_open()) return false;
    pollfd fd{socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, 0);
    return ready == 0;
  }

  void Close() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
  }
};

std::string Describe(std::string_view what, const beast::error_code& ec) {
  std::string text(what);
  text += ": ";
  text += ec == beast::error::timeout ? std::string("timed out") : ec.message();
  return text;
}

}  // namespace

std::string_view HttpResponse::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

bool HttpResponse::HasHeader(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return true;
  }
  return false;
}

struct ConnectionPool::Impl {
  BaseUrl endpoint;
  PoolOptions options;
  std::optional<asio::ssl::context> tls_context;
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;
  std::atomic<std::size_t> opened{0};

  Impl(BaseUrl e, PoolOptions o) : endpoint(std::move(e)), options(o) {
    if (endpoint.tls) {
      tls_context.emplace(asio::ssl::context::tls_client);
      tls_context->set_options(asio::ssl::context::default_workarounds |
                               asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                               asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
      tls_context->set_default_verify_paths();
      tls_context->set_verify_mode(asio::ssl::verify_peer);
    }
  }

  std::unique_ptr<Connection> TakeIdle() {
    std::lock_guard lock(mutex);
    while (!idle.empty()) {
      auto connection = std::move(idle.back());
      idle.pop_back();
      if (Clock::now() - connection->last_used < options.idle_timeout &&
          connection->LooksAlive()) {
        return connection;
      }
      connection->Close();
    }
    return nullptr;
  }

  void GiveBack(std::unique_ptr<Connection> connection) {
    connection->last_used = Clock::now();
    std::lock_guard lock(mutex);
    if (idle.size() < options.max_idle) {
      idle.push_back(std::move(connection));
    } else {
      connection->Close();
    }
  }

  std::expected<std::unique_ptr<Connection>, TransportError> Open() {
    auto connection = std::make_unique<Connection>();
    tcp::resolver resolver(connection->ioc);
    tcp::resolver::results_type addresses;
    beast::error_code ec = connection->Run([&](auto handler) {
      resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                             [&addresses, handler](beast::error_code e,
                                                   tcp::resolver::results_type r) mutable {
                               addresses = std::move(r);
                               handler(e);
                             });
    });
    if (ec) return std::unexpected(TransportError{Describe("resolving " + endpoint.host, ec), false});

    if (endpoint.tls) {
      connection->tls.emplace(connection->ioc, *tls_context);
    } else {
      connection->plain.emplace(connection->ioc);
    }
    auto& lowest = connection->lowest();
    lowest.expires_after(options.connect_timeout);
    ec = connection->Run([&](auto handler) { lowest.async_connect(addresses, handler); });
    if (ec) {
      return std::unexpected(TransportError{Describe("connecting to " + endpoint.host, ec), false});
    }
    lowest.socket().set_option(tcp::no_delay(true), ec);

    if (endpoint.tls) {
      auto& stream = *connection->tls;
      // SNI, and a certificate that must name the host.
      if (!SSL_set_tlsext_host_name(stream.native_handle(), endpoint.host.c_str())) {
        return std::unexpected(TransportError{"setting the TLS server name failed", false});
      }
      stream.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
      lowest.expires_after(options.connect_timeout);
      ec = connection->Run([&](auto handler) {
        stream.async_handshake(asio::ssl::stream_base::client, handler);
      });
      if (ec) {
        return std::unexpected(
            TransportError{Describe("TLS handshake with " + endpoint.host, ec), false});
      }
    }
    ++opened;
    return connection;
  }

  struct Attempt {
    std::expected<HttpResponse, TransportError> result;
    bool keep_alive = false;
  };

  Attempt Exchange(Connection& connection, const HttpRequest& request) {
    bhttp::request<bhttp::string_body> message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(11);
    message.set(bhttp::field::host, endpoint.host);
    for (const auto& [name, value] : request.headers) message.set(name, value);
    if (request.has_body || !request.body.empty()) {
      message.set(bhttp::field::content_type, "application/json");
      message.body() = request.body;
    }
    message.prepare_payload();

    auto& lowest = connection.lowest();
    lowest.expires_after(options.request_timeout);
    beast::error_code ec = connection.Run([&](auto handler) {
      if (connection.tls) {
        bhttp::async_write(*connection.tls, message, handler);
      } else {
        bhttp::async_write(*connection.plain, message, handler);
      }
    });
    if (ec) return {std::unexpected(TransportError{Describe("sending the request", ec), false})};

    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(options.max_body);
    lowest.expires_after(options.request_timeout);
    ec = connection.Run([&](auto handler) {
      if (connection.tls) {
        bhttp::async_read(*connection.tls, connection.buffer, parser, handler);
      } else {
        bhttp::async_read(*connection.plain, connection.buffer, parser, handler);
      }
    });
    if (ec) {
      // Nothing of an answer came: the server may or may not have seen it.
      return {std::unexpected(TransportError{Describe("reading the answer", ec), true})};
    }
    lowest.expires_never();
    auto& answer = parser.get();
    HttpResponse response;
    response.status = static_cast<int>(answer.result_int());
    for (const auto& field : answer) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      response.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    response.body = std::move(answer.body());
    return {std::move(response), answer.keep_alive() && !answer.need_eof()};
  }
};

ConnectionPool::ConnectionPool(BaseUrl endpoint, PoolOptions options)
    : impl_(std::make_unique<Impl>(std::move(endpoint), options)) {}

ConnectionPool::~ConnectionPool() {
  std::lock_guard lock(impl_->mutex);
  for (auto& connection : impl_->idle) connection->Close();
}

std::size_t ConnectionPool::ConnectionsOpened() const { return impl_->opened.load(); }

std::expected<HttpResponse, TransportError> ConnectionPool::Send(const HttpRequest& request) {
  // A pooled connection can have been closed by the server in the moment
  // before we wrote; then one fresh connection gets the request.
  auto connection = impl_->TakeIdle();
  if (connection) {
    auto attempt = impl_->Exchange(*connection, request);
    if (attempt.result) {
      if (attempt.keep_alive) {
        impl_->GiveBack(std::move(connection));
      } else {
        connection->Close();
      }
      return std::move(attempt.result);
    }
    connection->Close();
    if (attempt.result.error().maybe_processed) return std::move(attempt.result);
  }
  auto opened = impl_->Open();
  if (!opened) return std::unexpected(opened.error());
  connection = std::move(*opened);
  auto attempt = impl_->Exchange(*connection, request);
  if (attempt.result && attempt.keep_alive) {
    impl_->GiveBack(std::move(connection));
  } else {
    connection->Close();
  }
  return std::move(attempt.result);
}

}  // namespace halcy::discord::http
