#include "discord/http/connection_pool.hpp"
#include "discord/http/http1.hpp"
#include "support/thread_name.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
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
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace halcy::discord::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Answer = std::expected<HttpResponse, TransportError>;

constexpr Clock::rep kNoDeadline = Clock::time_point::max().time_since_epoch().count();
constexpr const char* kShuttingDown = "the Discord client is shutting down";

Clock::rep Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

// One connection. It belongs to the I/O thread while it connects, to the
// caller that checked it out during an exchange, and to the pool (under its
// mutex) while it is idle. Only the deadline and the timed-out flag are
// shared with the sweep, which reads them under the pool's mutex.
struct Connection {
  std::optional<tcp::socket> socket;
  std::optional<asio::ssl::stream<tcp::socket&>> tls;  // over *socket
  std::string request;                                 // the request's text, its capacity kept for the next
  beast::flat_buffer buffer;                           // what was read and not yet taken
  int fd = -1;                                         // the socket's descriptor, once connected
  bool reused = false;          // has carried an answer before: the server may have closed it since
  Clock::time_point last_used;  // under the pool's mutex
  // Of connecting, or of the exchange under way; kNoDeadline otherwise.
  std::atomic<Clock::rep> deadline{kNoDeadline};
  std::atomic<bool> timed_out{false};

  // A pooled connection whose peer closed it (or sent something unasked)
  // is readable while idle; such a connection must not carry a request.
  bool LooksAlive() {
    if (!socket->is_open()) return false;
    pollfd polled{fd, POLLIN, 0};
    return ::poll(&polled, 1, 0) == 0;
  }

  // Whether the TLS layer holds bytes the socket no longer shows: records
  // read off it and not yet decrypted, or decrypted and not yet taken.
  bool HoldsUnreadTls() {
    if (!tls) return false;
    SSL* ssl = tls->native_handle();
    return SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
  }

  // Ends the connecting under way (I/O thread): its handler sees the error.
  void Close() {
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  }
};

using Opened = std::expected<std::unique_ptr<Connection>, TransportError>;

// A connection being opened on the I/O thread for a caller that waits for it.
struct Opening {
  std::unique_ptr<Connection> connection;
  std::promise<Opened> done;
};

// A caller waiting for a connection, on its own stack. It is woken alone,
// under the pool's mutex, when the pool hands it a connection, room to open
// one, or the shutdown.
struct Waiter {
  std::condition_variable ready;
  Connection* connection = nullptr;
  bool may_open = false;
  bool shut = false;
};

// An exchange's answer, and whether its connection may carry another.
struct Outcome {
  Answer answer;
  bool keep_alive = false;
};

std::string Describe(std::string_view what, std::string_view why, bool timed_out) {
  std::string text(what);
  text += ": ";
  text += timed_out ? std::string_view("timed out") : why;
  return text;
}

std::string Describe(std::string_view what, const boost::system::error_code& ec, bool timed_out) {
  return Describe(what, timed_out ? std::string() : ec.message(), timed_out);
}

constexpr std::size_t kReadBuffer = 16 * 1024;
// A connection's buffers up to this size are kept for its next exchange; a
// larger one (grown by a long header block or a large request) is given back.
constexpr std::size_t kKeptBufferBytes = std::size_t{64} << 10;

// The sweep's period: a fraction of the shortest deadline, so that a
// deadline is kept to within an eighth of itself, and at most a second.
Clock::duration SweepPeriod(const PoolOptions& options) {
  const auto shortest = std::min(options.connect_timeout, options.request_timeout);
  return std::clamp<Clock::duration>(shortest / 8, std::chrono::milliseconds(5), std::chrono::seconds(1));
}

// A connected socket is used with blocking reads and writes on its caller's
// thread: one system call each, where a non-blocking socket would first
// find nothing and wait in poll. A timeout or the shutdown wakes a blocked
// call by shutting the socket down.
bool MakeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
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
  std::string setup_error;  // every request fails with it (a CA file that could not be read)
  asio::io_context io{1};
  // Never run: a connected socket moves over to it, so that its answers do
  // not wake the I/O thread's epoll_wait (a socket stays registered with the
  // reactor of its io_context, edge-triggered, whether or not anyone waits).
  asio::io_context quiet{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::resolver resolver{io};
  asio::steady_timer sweep{io};
  const Clock::duration sweep_period;

  // Under the mutex.
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> connections;  // connected ones, busy or idle
  std::vector<Connection*> idle;                         // most recently used last
  std::deque<Waiter*> waiting;                           // in arrival order
  std::size_t open = 0;                                  // connections, and those being opened: at most max_connections
  std::size_t active = 0;                                // callers inside Send
  std::condition_variable drained;                       // active fell to 0 while stopping
  std::atomic<bool> stopping{false};                     // set under the mutex, read anywhere

  // I/O thread only.
  std::vector<std::shared_ptr<Opening>> connecting;  // resolving, connecting or in the handshake
  std::vector<std::shared_ptr<Opening>> awaiting_address;
  std::optional<tcp::resolver::results_type> addresses;  // dropped when a connect fails
  bool resolving = false;

  // The sweep keeps ticking while requests were started since its last tick
  // or are under way; a caller posts to start it only when it is not running.
  std::atomic<bool> sweep_running{false};
  std::atomic<bool> started{false};

  std::atomic<std::size_t> opened{0};
  std::atomic<std::size_t> resolutions{0};
  std::jthread thread;

  Impl(BaseUrl e, PoolOptions o) : endpoint(std::move(e)), options(std::move(o)), sweep_period(SweepPeriod(options)) {
    options.max_connections = std::max<std::size_t>(1, options.max_connections);
    if (endpoint.tls) {
      tls_context.emplace(asio::ssl::context::tls_client);
      tls_context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                               asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                               asio::ssl::context::no_tlsv1_1);
      tls_context->set_default_verify_paths();
      if (!options.extra_ca_file.empty()) {
        boost::system::error_code ec;
        tls_context->load_verify_file(options.extra_ca_file, ec);
        if (ec) setup_error = "reading the CA file " + options.extra_ca_file + ": " + ec.message();
      }
      tls_context->set_verify_mode(asio::ssl::verify_peer);
    }
    thread = std::jthread([this] {
      NameThisThread("halcy-rest");
      io.run();
    });
  }

  // Waiting calls end at once, exchanges under way as their sockets are shut
  // down, connecting ones as the I/O thread aborts them; then the I/O thread
  // is joined.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto* waiter : waiting) {
        waiter->shut = true;
        waiter->ready.notify_one();
      }
      waiting.clear();
      // Wakes a caller blocked in poll, recv or send on it; the descriptor
      // stays open until its owner closes it.
      for (auto& connection : connections) ::shutdown(connection->fd, SHUT_RDWR);
    }
    asio::post(io, [this] { StopConnecting(); });
    {
      std::unique_lock lock(mutex);
      drained.wait(lock, [this] { return active == 0; });
    }
    work.reset();
    thread = {};
  }

  static TransportError ShuttingDown() { return TransportError{kShuttingDown, false}; }

  // Under the mutex: a caller leaves Send.
  void Leave() {
    if (--active == 0 && stopping) drained.notify_all();
  }

  // Under the mutex: takes a connection out of the pool's list (its owner
  // then closes it by destroying it).
  std::unique_ptr<Connection> Detach(Connection* connection) {
    auto at = std::find_if(connections.begin(), connections.end(),
                           [connection](const auto& c) { return c.get() == connection; });
    auto detached = std::move(*at);
    connections.erase(at);
    return detached;
  }

  // Under the mutex: a connection is gone; the first waiter may open one.
  void ReleasePlace() {
    --open;
    if (stopping || waiting.empty()) return;
    auto* waiter = waiting.front();
    waiting.pop_front();
    ++open;
    waiter->may_open = true;
    waiter->ready.notify_one();
  }

  // A connection for one exchange: the most recently used idle one that is
  // still alive, else a new one while fewer than max_connections are open,
  // else the first to come free after those asked for before; without
  // may_wait nullptr rather than waiting. Counts the caller in; on an error
  // or nullptr it is counted out again.
  std::expected<Connection*, TransportError> CheckOut(bool may_wait = true) {
    std::unique_lock lock(mutex);
    if (stopping) return std::unexpected(ShuttingDown());
    ++active;
    while (!idle.empty()) {
      auto* connection = idle.back();
      idle.pop_back();
      const bool fresh = Clock::now() - connection->last_used < options.idle_timeout;
      lock.unlock();
      if (fresh && connection->LooksAlive()) return connection;
      lock.lock();
      Detach(connection);
      ReleasePlace();
      if (stopping) {
        Leave();
        return std::unexpected(ShuttingDown());
      }
    }
    if (open < options.max_connections) {
      ++open;
      lock.unlock();
      return Connect();
    }
    if (!may_wait) {
      Leave();
      return nullptr;
    }
    Waiter waiter;
    waiting.push_back(&waiter);
    waiter.ready.wait(lock, [&] { return waiter.connection || waiter.may_open || waiter.shut; });
    if (waiter.connection) return waiter.connection;
    if (waiter.may_open) {
      lock.unlock();
      return Connect();
    }
    Leave();
    return std::unexpected(ShuttingDown());
  }

  // Opens a connection on the I/O thread and waits for it; its place among
  // max_connections is already counted. On an error the place is given up
  // and the caller counted out.
  std::expected<Connection*, TransportError> Connect() {
    auto opening = std::make_shared<Opening>();
    auto result = opening->done.get_future();
    asio::post(io, [this, opening] { Open(opening); });
    auto connected = result.get();
    std::lock_guard lock(mutex);
    if (connected && stopping) connected = std::unexpected(ShuttingDown());
    if (!connected) {
      ReleasePlace();
      Leave();
      return std::unexpected(std::move(connected.error()));
    }
    return connections.emplace_back(std::move(*connected)).get();
  }

  // Back to the pool: to the first waiter, or idle; closed when the answer
  // or a timeout ended it. Counts the caller out.
  void CheckIn(Connection* connection, bool keep_alive) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (keep_alive && !stopping && !connection->timed_out) {
      connection->last_used = now;
      if (waiting.empty()) {
        idle.push_back(connection);
      } else {
        auto* waiter = waiting.front();
        waiting.pop_front();
        waiter->connection = connection;
        waiter->ready.notify_one();
      }
    } else {
      Detach(connection);  // closed here, before the pool may end
      ReleasePlace();
    }
    Leave();
  }

  // Closes a connection whose place goes straight to a fresh one.
  void Discard(Connection* connection) {
    std::unique_ptr<Connection> closing;
    std::lock_guard lock(mutex);
    closing = Detach(connection);
  }

  // The caller's thread: the sweep ticks while requests are started.
  void KeepSweeping() {
    if (!started.load()) started.store(true);
    if (!sweep_running.load() && !sweep_running.exchange(true)) asio::post(io, [this] { ArmSweep(); });
  }

  // A request that cannot go on the wire is refused before it takes a
  // connection (or opens one).
  std::optional<TransportError> Refused(const HttpRequest& request) const {
    if (!setup_error.empty()) return TransportError{setup_error, false};
    if (auto checked = CheckRequest(request, endpoint.host); !checked) {
      return TransportError{Describe("sending the request", checked.error().text(), false), false};
    }
    return std::nullopt;
  }

  Answer Send(const HttpRequest& request) {
    if (auto refused = Refused(request)) return std::unexpected(std::move(*refused));
    auto checked_out = CheckOut();
    if (!checked_out) return std::unexpected(std::move(checked_out.error()));
    Connection* connection = *checked_out;
    return Complete(connection, request, Exchange(*connection, request));
  }

  // Both requests written before either answer is read, over two
  // connections, when a second one is there without waiting for another
  // caller's; else one after the other.
  std::pair<Answer, Answer> SendBoth(const HttpRequest& first, const HttpRequest& second) {
    if (Refused(first) || Refused(second)) {
      auto answer = Send(first);
      return {std::move(answer), Send(second)};
    }
    auto one = CheckOut();
    if (!one) {
      Answer failed = std::unexpected(std::move(one.error()));
      return {std::move(failed), Send(second)};
    }
    auto two = CheckOut(false);
    if (!two || *two == nullptr) {
      auto answer = Complete(*one, first, Exchange(**one, first));
      return {std::move(answer), Send(second)};
    }
    std::optional<Outcome> first_failed = Begin(**one, first);
    std::optional<Outcome> second_failed = Begin(**two, second);
    Outcome first_outcome = first_failed ? std::move(*first_failed) : Finish(**one);
    Outcome second_outcome = second_failed ? std::move(*second_failed) : Finish(**two);
    auto answer = Complete(*one, first, std::move(first_outcome));
    return {std::move(answer), Complete(*two, second, std::move(second_outcome))};
  }

  // The end of an exchange: the connection goes back, or, when a pooled
  // connection failed before the request reached the server, a fresh one
  // carries it. Counts the caller out.
  Answer Complete(Connection* connection, const HttpRequest& request, Outcome outcome) {
    const bool was_reused = std::exchange(connection->reused, true);
    if (!outcome.answer && was_reused && !outcome.answer.error().maybe_processed && !stopping) {
      // A pooled connection can have been closed by the server in the moment
      // before we wrote; then one fresh connection gets the request.
      Discard(connection);
      auto fresh = Connect();
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      connection = *fresh;
      outcome = Exchange(*connection, request);
      connection->reused = true;
    }
    if (!outcome.answer && stopping) outcome.answer.error().text = kShuttingDown;
    CheckIn(connection, outcome.keep_alive);
    return std::move(outcome.answer);
  }

  // Writes the request and reads its answer on the caller's thread. A
  // timeout or the shutdown ends it by shutting the socket down.
  Outcome Exchange(Connection& connection, const HttpRequest& request) {
    if (auto failed = Begin(connection, request)) return std::move(*failed);
    return Finish(connection);
  }

  // Writes the request: nothing when it went out, else the failed outcome.
  std::optional<Outcome> Begin(Connection& connection, const HttpRequest& request) {
    connection.request.clear();
    // Checked by Send: nothing is refused here.
    if (auto written = WriteRequest(connection.request, request, endpoint.host); !written) {
      return Failed(connection, "sending the request", written.error().text(), false);
    }
    connection.deadline = Ticks(Clock::now() + options.request_timeout);
    KeepSweeping();
    boost::system::error_code ec;
    if (connection.tls) {
      asio::write(*connection.tls, asio::buffer(connection.request), ec);
    } else {
      asio::write(*connection.socket, asio::buffer(connection.request), ec);
    }
    if (connection.request.capacity() > kKeptBufferBytes) std::string().swap(connection.request);
    if (ec) return Failed(connection, "sending the request", ec.message(), false);
    return std::nullopt;
  }

  // Reads the answer to the request Begin wrote. The socket blocks: the
  // first read waits for the answer's first bytes, and a read follows only
  // while the answer is not complete.
  Outcome Finish(Connection& connection) {
    boost::system::error_code ec;
    ResponseReader reader(options.max_body);
    auto& buffer = connection.buffer;
    bool closed = false;  // by the server, after what the buffer holds
    for (;;) {
      if (buffer.size() > 0) {
        const auto data = buffer.cdata();
        auto taken = reader.Feed(std::string_view(static_cast<const char*>(data.data()), data.size()));
        // Whatever the server made of the request, its answer is lost.
        if (!taken) return Failed(connection, "reading the answer", taken.error().text(), true);
        buffer.consume(*taken);
        if (reader.Done()) break;
      }
      if (closed) {
        // The end of a body that runs until the close, or an answer cut short.
        if (auto ended = reader.End(); !ended) {
          return Failed(connection, "reading the answer", ended.error().text(), true);
        }
        break;
      }
      const auto space = buffer.prepare(kReadBuffer);
      const std::size_t n =
          connection.tls ? connection.tls->read_some(space, ec) : connection.socket->read_some(space, ec);
      buffer.commit(n);
      // A close from our own side (timeout, shutdown) is no end of a body.
      if (ec == asio::error::eof && !connection.timed_out && !stopping) {
        closed = true;
        continue;
      }
      if (ec) return Failed(connection, "reading the answer", ec.message(), true);
    }
    connection.deadline = kNoDeadline;
    // Bytes beyond the answer were not asked for: the connection's next
    // answer could not be told from them. Over TLS they may also wait inside
    // the TLS layer (a record read off the socket with the answer's last
    // one), where the idle check's poll cannot see them.
    const bool keep_alive = reader.KeepAlive() && buffer.size() == 0 && !connection.HoldsUnreadTls();
    if (buffer.capacity() > kKeptBufferBytes) {
      buffer.clear();
      buffer.shrink_to_fit();
      buffer.reserve(kReadBuffer);
    }
    return Outcome{std::move(reader.response), keep_alive};
  }

  Outcome Failed(Connection& connection, std::string_view what, std::string_view why, bool maybe_processed) {
    connection.deadline = kNoDeadline;
    return Outcome{std::unexpected(TransportError{Describe(what, why, connection.timed_out), maybe_processed}), false};
  }

  // I/O thread from here on.

  void StopConnecting() {
    sweep.cancel();
    resolver.cancel();
    for (auto& opening : connecting) opening->connection->Close();
  }

  // sweep_running is already set by whoever arms it.
  void ArmSweep() {
    if (stopping) {
      sweep_running = false;
      return;
    }
    sweep.expires_after(sweep_period);
    sweep.async_wait([this](boost::system::error_code ec) { Tick(ec); });
  }

  void Tick(boost::system::error_code ec) {
    if (ec || stopping) {
      sweep_running = false;
      return;
    }
    const auto now = Clock::now();
    const bool were_started = started.exchange(false);
    bool busy = !connecting.empty();
    for (auto& opening : connecting) {
      auto& connection = *opening->connection;
      if (!connection.timed_out && connection.deadline <= Ticks(now)) {
        // Aborts the operation under way; its handler reports the timeout.
        connection.timed_out = true;
        connection.Close();
      }
    }
    // A lookup has no socket to close: an opening still waiting for the
    // address fails at its deadline, and the lookup ends with nobody waiting.
    std::erase_if(awaiting_address, [this](const std::shared_ptr<Opening>& opening) {
      if (!opening->connection->timed_out) return false;
      FailOpen(*opening, Describe("resolving " + endpoint.host, asio::error::timed_out, true));
      return true;
    });
    {
      std::lock_guard lock(mutex);
      for (auto& connection : connections) {
        const auto deadline = connection->deadline.load();
        if (deadline == kNoDeadline) continue;
        busy = true;
        if (deadline <= Ticks(now) && !connection->timed_out.exchange(true)) {
          ::shutdown(connection->fd, SHUT_RDWR);
        }
      }
      std::erase_if(idle, [&](Connection* connection) {
        if (now - connection->last_used < options.idle_timeout) return false;
        Detach(connection);
        ReleasePlace();
        return true;
      });
    }
    if (were_started || busy) {
      ArmSweep();
      return;
    }
    sweep_running = false;
    // A request started between the exchange above and now saw the sweep
    // running and did not start it.
    if (started.load() && !sweep_running.exchange(true)) ArmSweep();
  }

  void Open(std::shared_ptr<Opening> opening) {
    if (stopping) {
      opening->done.set_value(std::unexpected(ShuttingDown()));
      return;
    }
    auto& connection = *(opening->connection = std::make_unique<Connection>());
    // Room for a whole typical answer, so that one read takes it in.
    connection.buffer.reserve(kReadBuffer);
    connection.socket.emplace(io);
    if (endpoint.tls) connection.tls.emplace(*connection.socket, *tls_context);
    connection.deadline = Ticks(Clock::now() + options.connect_timeout);
    connecting.push_back(opening);
    started = true;
    if (!sweep_running.exchange(true)) ArmSweep();
    if (addresses) {
      ConnectSocket(std::move(opening));
      return;
    }
    awaiting_address.push_back(std::move(opening));
    if (resolving) return;
    resolving = true;
    ++resolutions;
    resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                           [this](boost::system::error_code ec, tcp::resolver::results_type results) {
                             resolving = false;
                             if (!ec && results.empty()) ec = asio::error::host_not_found;
                             if (!ec) addresses = std::move(results);
                             auto openings = std::move(awaiting_address);
                             awaiting_address.clear();
                             for (auto& opening : openings) {
                               const bool timed_out = opening->connection->timed_out;
                               if (ec || timed_out || stopping) {
                                 FailOpen(*opening,
                                          Describe("resolving " + endpoint.host,
                                                   stopping ? asio::error::operation_aborted : ec, timed_out));
                               } else {
                                 ConnectSocket(std::move(opening));
                               }
                             }
                           });
  }

  void ConnectSocket(std::shared_ptr<Opening> opening) {
    auto& connection = *opening->connection;
    asio::async_connect(*connection.socket, *addresses,
                        [this, opening](boost::system::error_code ec, const tcp::endpoint&) {
                          auto& connection = *opening->connection;
                          if (ec) {
                            addresses.reset();  // resolved afresh for the next connection
                            FailOpen(*opening, Describe("connecting to " + endpoint.host, ec, connection.timed_out));
                            return;
                          }
                          connection.socket->set_option(tcp::no_delay(true), ec);
                          if (!endpoint.tls) {
                            Established(*opening);
                            return;
                          }
                          Handshake(opening);
                        });
  }

  void Handshake(std::shared_ptr<Opening> opening) {
    auto& stream = *opening->connection->tls;
    // SNI, and a certificate that must name the host.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), endpoint.host.c_str())) {
      FailOpen(*opening, "setting the TLS server name failed");
      return;
    }
    stream.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
    stream.async_handshake(asio::ssl::stream_base::client, [this, opening](boost::system::error_code ec) {
      if (ec) {
        FailOpen(*opening, Describe("TLS handshake with " + endpoint.host, ec, opening->connection->timed_out));
        return;
      }
      Established(*opening);
    });
  }

  void Established(Opening& opening) {
    ++opened;
    auto& connection = *opening.connection;
    if (stopping || connection.timed_out) {
      FailOpen(opening,
               Describe("connecting to " + endpoint.host, asio::error::operation_aborted, connection.timed_out));
      return;
    }
    // The same descriptor in a socket of the quiet io_context; the TLS
    // stream refers to the socket's place, which now holds that socket.
    boost::system::error_code ec;
    const auto protocol = connection.socket->local_endpoint(ec).protocol();
    const int fd = ec ? -1 : connection.socket->release(ec);
    if (!ec) {
      connection.socket.emplace(quiet);
      connection.socket->assign(protocol, fd, ec);
      if (ec) ::close(fd);
    }
    if (ec) {
      FailOpen(opening, Describe("connecting to " + endpoint.host, ec, false));
      return;
    }
    if (!MakeBlocking(fd)) {
      FailOpen(opening, Describe("connecting to " + endpoint.host, "the socket cannot be made blocking", false));
      return;
    }
    connection.fd = fd;
    connection.deadline = kNoDeadline;
    Forget(opening);
    opening.done.set_value(std::move(opening.connection));
  }

  // The connection never carried its request: the request fails as not sent.
  void FailOpen(Opening& opening, std::string text) {
    Forget(opening);
    opening.connection.reset();
    opening.done.set_value(std::unexpected(TransportError{std::move(text), false}));
  }

  void Forget(const Opening& opening) {
    std::erase_if(connecting, [&](const auto& o) { return o.get() == &opening; });
  }
};

ConnectionPool::ConnectionPool(BaseUrl endpoint, PoolOptions options)
    : impl_(std::make_unique<Impl>(std::move(endpoint), std::move(options))) {}

ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::ConnectionsOpened() const { return impl_->opened.load(); }

std::size_t ConnectionPool::Resolutions() const { return impl_->resolutions.load(); }

std::size_t ConnectionPool::Waiting() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiting.size();
}

std::size_t ConnectionPool::OpenConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

std::expected<HttpResponse, TransportError> ConnectionPool::Send(const HttpRequest& request) {
  return impl_->Send(request);
}

std::pair<std::expected<HttpResponse, TransportError>, std::expected<HttpResponse, TransportError>>
ConnectionPool::SendBoth(const HttpRequest& first, const HttpRequest& second) {
  return impl_->SendBoth(first, second);
}

}  // namespace halcy::discord::http
