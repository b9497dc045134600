#include "discord/http/connection_pool.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <future>
#include <optional>
#include <thread>

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace halcy::discord::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Answer = std::expected<HttpResponse, TransportError>;

// A request on its way. Its caller blocks until the promise is kept, so the
// request it points to outlives the call.
struct Call {
  const HttpRequest* request = nullptr;
  std::promise<Answer> answer;
};

// One connection, touched only on the pool's I/O thread. A busy connection
// carries one call; its deadline covers the whole of connecting or of one
// request and answer.
struct Connection {
  std::optional<tcp::socket> plain;
  std::optional<asio::ssl::stream<tcp::socket>> tls;
  beast::flat_buffer buffer;
  std::shared_ptr<Call> call;
  Clock::time_point deadline = Clock::time_point::max();
  bool timed_out = false;
  bool reused = false;  // has carried an answer before: the server may have closed it since
  Clock::time_point last_used = Clock::now();
  std::optional<bhttp::request<bhttp::string_body>> out;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser;

  tcp::socket& lowest() { return tls ? tls->next_layer() : *plain; }

  // A pooled connection whose peer closed it (or sent something unasked)
  // is readable while idle; such a connection must not carry a request.
  bool LooksAlive() {
    auto& socket = lowest();
    if (!socket.is_open()) return false;
    pollfd fd{socket.native_handle(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 0;
  }

  void Close() {
    boost::system::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
  }
};

std::string Describe(std::string_view what, const boost::system::error_code& ec, bool timed_out) {
  std::string text(what);
  text += ": ";
  text += timed_out || ec == beast::error::timeout ? std::string("timed out") : ec.message();
  return text;
}

constexpr std::size_t kReadBuffer = 16 * 1024;

// The sweep's period: a fraction of the shortest deadline, so that a
// deadline is kept to within an eighth of itself, and at most a second.
Clock::duration SweepPeriod(const PoolOptions& options) {
  const auto shortest = std::min(options.connect_timeout, options.request_timeout);
  return std::clamp<Clock::duration>(shortest / 8, std::chrono::milliseconds(5), std::chrono::seconds(1));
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
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::resolver resolver{io};
  asio::steady_timer sweep{io};
  const Clock::duration sweep_period;

  // I/O thread only.
  std::vector<std::unique_ptr<Connection>> connections;  // every open one, busy or idle
  std::vector<Connection*> idle;                         // most recently used last
  std::deque<std::shared_ptr<Call>> waiting;             // for a connection, in arrival order
  std::optional<tcp::resolver::results_type> addresses;  // dropped when a connect fails
  bool resolving = false;
  std::vector<Connection*> awaiting_address;
  bool sweeping = false;
  bool stopping = false;

  std::atomic<std::size_t> opened{0};
  std::atomic<std::size_t> resolutions{0};
  std::jthread thread;

  Impl(BaseUrl e, PoolOptions o)
      : endpoint(std::move(e)), options(o), sweep_period(SweepPeriod(options)) {
    options.max_connections = std::max<std::size_t>(1, options.max_connections);
    if (endpoint.tls) {
      tls_context.emplace(asio::ssl::context::tls_client);
      tls_context->set_options(asio::ssl::context::default_workarounds |
                               asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                               asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
      tls_context->set_default_verify_paths();
      tls_context->set_verify_mode(asio::ssl::verify_peer);
    }
    thread = std::jthread([this] { io.run(); });
  }

  ~Impl() {
    asio::post(io, [this] { Stop(); });
    work.reset();
    thread = {};  // joins once every call has been answered
  }

  // Closes everything: calls under way end with an error as their
  // operations are aborted, waiting ones at once.
  void Stop() {
    stopping = true;
    sweep.cancel();
    for (auto& call : waiting) {
      call->answer.set_value(std::unexpected(TransportError{"the Discord client is shutting down", false}));
    }
    waiting.clear();
    for (auto* connection : std::vector<Connection*>(idle)) Destroy(connection);
    idle.clear();
    for (auto& connection : connections) connection->Close();
  }

  void Start(std::shared_ptr<Call> call) {
    if (stopping) {
      call->answer.set_value(std::unexpected(TransportError{"the Discord client is shutting down", false}));
      return;
    }
    if (auto* connection = TakeIdle()) {
      Exchange(*connection, std::move(call));
    } else if (connections.size() < options.max_connections) {
      OpenFor(std::move(call));
    } else {
      waiting.push_back(std::move(call));
    }
  }

  Connection* TakeIdle() {
    const auto now = Clock::now();
    while (!idle.empty()) {
      auto* connection = idle.back();
      idle.pop_back();
      if (now - connection->last_used < options.idle_timeout && connection->LooksAlive()) return connection;
      Destroy(connection);
    }
    return nullptr;
  }

  void Destroy(Connection* connection) {
    connection->Close();
    std::erase_if(connections, [connection](const auto& c) { return c.get() == connection; });
  }

  void ArmSweep() {
    if (sweeping) return;
    sweeping = true;
    sweep.expires_after(sweep_period);
    sweep.async_wait([this](boost::system::error_code ec) {
      sweeping = false;
      if (ec || stopping) return;
      const auto now = Clock::now();
      bool busy = false;
      for (auto& connection : connections) {
        if (!connection->call) continue;
        busy = true;
        if (!connection->timed_out && connection->deadline <= now) {
          // Aborts the operation under way; its handler reports the timeout.
          connection->timed_out = true;
          connection->Close();
        }
      }
      std::erase_if(idle, [&](Connection* connection) {
        if (now - connection->last_used < options.idle_timeout) return false;
        Destroy(connection);
        return true;
      });
      if (busy) ArmSweep();
    });
  }

  void OpenFor(std::shared_ptr<Call> call) {
    auto& connection = *connections.emplace_back(std::make_unique<Connection>());
    // Room for a whole typical answer, so that one read takes it in.
    connection.buffer.reserve(kReadBuffer);
    if (endpoint.tls) {
      connection.tls.emplace(io, *tls_context);
    } else {
      connection.plain.emplace(io);
    }
    connection.call = std::move(call);
    connection.deadline = Clock::now() + options.connect_timeout;
    ArmSweep();
    if (addresses) {
      Connect(connection);
      return;
    }
    awaiting_address.push_back(&connection);
    if (resolving) return;
    resolving = true;
    ++resolutions;
    resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                           [this](boost::system::error_code ec, tcp::resolver::results_type results) {
                             resolving = false;
                             if (!ec && results.empty()) ec = asio::error::host_not_found;
                             if (!ec) addresses = std::move(results);
                             auto connections_waiting = std::move(awaiting_address);
                             awaiting_address.clear();
                             for (auto* connection : connections_waiting) {
                               if (ec || connection->timed_out || stopping) {
                                 FailConnect(*connection, Describe("resolving " + endpoint.host,
                                                                   stopping ? asio::error::operation_aborted : ec,
                                                                   connection->timed_out));
                               } else {
                                 Connect(*connection);
                               }
                             }
                           });
  }

  void Connect(Connection& connection) {
    asio::async_connect(connection.lowest(), *addresses,
                        [this, &connection](boost::system::error_code ec, const tcp::endpoint&) {
                          if (ec) {
                            addresses.reset();  // resolved afresh for the next connection
                            FailConnect(connection, Describe("connecting to " + endpoint.host, ec,
                                                             connection.timed_out));
                            return;
                          }
                          connection.lowest().set_option(tcp::no_delay(true), ec);
                          if (!endpoint.tls) {
                            Opened(connection);
                            return;
                          }
                          Handshake(connection);
                        });
  }

  void Handshake(Connection& connection) {
    auto& stream = *connection.tls;
    // SNI, and a certificate that must name the host.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), endpoint.host.c_str())) {
      FailConnect(connection, "setting the TLS server name failed");
      return;
    }
    stream.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
    stream.async_handshake(asio::ssl::stream_base::client, [this, &connection](boost::system::error_code ec) {
      if (ec) {
        FailConnect(connection, Describe("TLS handshake with " + endpoint.host, ec, connection.timed_out));
        return;
      }
      Opened(connection);
    });
  }

  void Opened(Connection& connection) {
    ++opened;
    auto call = std::move(connection.call);
    if (stopping || connection.timed_out) {
      connection.call = std::move(call);
      FailConnect(connection, Describe("connecting to " + endpoint.host, asio::error::operation_aborted,
                                       connection.timed_out));
      return;
    }
    Exchange(connection, std::move(call));
  }

  // The connection never carried its call: the call fails as not sent, and
  // a waiting call gets a connection of its own.
  void FailConnect(Connection& connection, std::string text) {
    auto call = std::move(connection.call);
    Destroy(&connection);
    call->answer.set_value(std::unexpected(TransportError{std::move(text), false}));
    StartWaiting();
  }

  void StartWaiting() {
    if (stopping || waiting.empty() || connections.size() >= options.max_connections) return;
    auto next = std::move(waiting.front());
    waiting.pop_front();
    OpenFor(std::move(next));
  }

  void Exchange(Connection& connection, std::shared_ptr<Call> call) {
    const HttpRequest& request = *call->request;
    connection.call = std::move(call);
    connection.timed_out = false;
    connection.deadline = Clock::now() + options.request_timeout;
    ArmSweep();
    auto& message = connection.out.emplace();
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
    auto written = [this, &connection](boost::system::error_code ec, std::size_t) {
      if (ec) {
        Finish(connection,
               std::unexpected(TransportError{Describe("sending the request", ec, connection.timed_out), false}),
               false);
        return;
      }
      Read(connection);
    };
    if (connection.tls) {
      bhttp::async_write(*connection.tls, message, std::move(written));
    } else {
      bhttp::async_write(*connection.plain, message, std::move(written));
    }
  }

  // Waits until the answer's first bytes are there, then reads: a read
  // started at once would first find nothing and cost a system call more.
  // Over TLS, or with bytes already buffered, the read starts at once: the
  // answer may already sit in a buffer above the socket.
  void Read(Connection& connection) {
    if (connection.tls || connection.buffer.size() > 0) {
      ReadAnswer(connection);
      return;
    }
    connection.lowest().async_wait(tcp::socket::wait_read, [this, &connection](boost::system::error_code ec) {
      if (ec) {
        Finish(connection,
               std::unexpected(TransportError{Describe("reading the answer", ec, connection.timed_out), true}),
               false);
        return;
      }
      ReadAnswer(connection);
    });
  }

  void ReadAnswer(Connection& connection) {
    auto& parser = connection.parser.emplace();
    parser.body_limit(options.max_body);
    auto read = [this, &connection](boost::system::error_code ec, std::size_t) {
      if (ec) {
        // Nothing of an answer came: the server may or may not have seen it.
        Finish(connection,
               std::unexpected(TransportError{Describe("reading the answer", ec, connection.timed_out), true}),
               false);
        return;
      }
      auto& answer = connection.parser->get();
      HttpResponse response;
      response.status = static_cast<int>(answer.result_int());
      for (const auto& field : answer) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        response.headers.emplace_back(std::move(name), std::string(field.value()));
      }
      response.body = std::move(answer.body());
      const bool keep_alive = answer.keep_alive() && !answer.need_eof();
      Finish(connection, std::move(response), keep_alive);
    };
    if (connection.tls) {
      bhttp::async_read(*connection.tls, connection.buffer, parser, std::move(read));
    } else {
      bhttp::async_read(*connection.plain, connection.buffer, parser, std::move(read));
    }
  }

  void Finish(Connection& connection, Answer answer, bool keep_alive) {
    auto call = std::move(connection.call);
    connection.out.reset();
    connection.parser.reset();
    connection.deadline = Clock::time_point::max();
    const bool was_reused = std::exchange(connection.reused, true);
    if (!answer && was_reused && !answer.error().maybe_processed && !stopping) {
      // A pooled connection can have been closed by the server in the moment
      // before we wrote; then one fresh connection gets the request.
      Destroy(&connection);
      OpenFor(std::move(call));
      return;
    }
    call->answer.set_value(std::move(answer));
    if (!keep_alive || stopping || connection.timed_out) {
      Destroy(&connection);
      StartWaiting();
      return;
    }
    connection.last_used = Clock::now();
    if (!waiting.empty()) {
      auto next = std::move(waiting.front());
      waiting.pop_front();
      Exchange(connection, std::move(next));
      return;
    }
    idle.push_back(&connection);
  }
};

ConnectionPool::ConnectionPool(BaseUrl endpoint, PoolOptions options)
    : impl_(std::make_unique<Impl>(std::move(endpoint), options)) {}

ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::ConnectionsOpened() const { return impl_->opened.load(); }

std::size_t ConnectionPool::Resolutions() const { return impl_->resolutions.load(); }

std::expected<HttpResponse, TransportError> ConnectionPool::Send(const HttpRequest& request) {
  auto call = std::make_shared<Call>();
  call->request = &request;
  auto answer = call->answer.get_future();
  asio::post(impl_->io, [impl = impl_.get(), call = std::move(call)]() mutable { impl->Start(std::move(call)); });
  return answer.get();
}

}  // namespace halcy::discord::http
