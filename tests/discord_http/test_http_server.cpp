/*
 * Runs a real HTTP/1.1 server on a loopback port, so that a test can script each answer and count
 * what reached the server. One thread accepts connections and starts another for each, which reads
 * a request, records it, asks the handler for a reply and writes that, until either side ends the
 * connection. These threads and the test's own share the counters and logs in one state object
 * under its mutex, and a condition variable wakes held or silent connections. The second part
 * makes a throwaway certificate with the openssl command; it must exist before a TLS server is
 * constructed, since the constructor loads its files.
 */
#include "tests/discord_http/test_http_server.hpp"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "support/child_process.hpp"

namespace halcy::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The mutex guards everything declared below it. The TLS context is set before the accepting
// thread starts and is not replaced afterwards, so connection threads use it without the lock.
struct TestHttpServer::State {
  asio::io_context io;  // never run: the server's sockets are used synchronously
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool released = false;
  std::size_t accepted = 0;
  std::size_t closed_by_server = 0;
  std::size_t answers_written = 0;
  std::vector<ServedRequest> requests;
  std::vector<std::string> names;
  std::vector<int> open_fds;  // shut down at the end, which wakes their threads
  std::vector<std::thread> threads;
};

TestHttpServer::TestHttpServer(TestServerOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {
  if (options_.tls) {
    auto& context = state_->tls.emplace(asio::ssl::context::tls_server);
    context.use_certificate_chain_file(options_.tls->certificate);
    context.use_private_key_file(options_.tls->key, asio::ssl::context::pem);
  }
  // Port 0 lets the kernel pick a free port, which is read back once bound. Listening starts
  // before the thread does, so a client may connect as soon as the constructor returns.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { Accept(); });
}

// Setting the flag under the lock means a connection accepted from here on is closed instead of
// served. The accepting thread is joined first: after that no thread is added, and the list can be
// walked without the lock.
TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes the blocked accept.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  acceptor_.join();
  for (auto& thread : state_->threads) thread.join();
}

std::string TestHttpServer::Url(const std::string& host) const {
  return std::string(options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::size_t TestHttpServer::Accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::size_t TestHttpServer::AnswersWritten() const {
  std::lock_guard lock(state_->mutex);
  return state_->answers_written;
}

std::size_t TestHttpServer::ClosedByServer() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed_by_server;
}

std::vector<ServedRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::string> TestHttpServer::ServerNames() const {
  std::lock_guard lock(state_->mutex);
  return state_->names;
}

// The flag stays set, so later holds pass straight through. Silent connections wake too, but wait
// on, as they look only at the stopping flag.
void TestHttpServer::ReleaseHeld() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

// The predicate runs without the server's lock, so it may call the counters above.
void TestHttpServer::WaitFor(const std::function<bool()>& pred) {
  while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestHttpServer::Accept() {
  for (;;) {
    // Close-on-exec keeps child processes from inheriting the connection, which would otherwise
    // stay open after the server closes its own copy.
    const int fd = ::accept4(state_->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) return;
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      ::close(fd);
      return;
    }
    const auto number = ++state_->accepted;
    state_->open_fds.push_back(fd);
    state_->threads.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

void TestHttpServer::Serve(int fd, std::size_t number) {
  auto& state = *state_;
  tcp::socket socket(state.io);
  boost::system::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  std::optional<asio::ssl::stream<tcp::socket&>> tls;
  bool closed_by_server = false;

  auto exchange = [&](auto& stream) {
    // Kept across requests, because a read may already take in bytes of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      bhttp::read(stream, buffer, request, ec);
      if (ec) return;
      ServedRequest served{std::string(request.method_string()), std::string(request.target()),
                           std::move(request.body()), number};
      {
        std::lock_guard lock(state.mutex);
        // Recorded before the handler runs, so a test can see a request whose answer is still
        // held.
        state.requests.push_back(served);
      }
      // Called without the lock, and possibly from several connection threads at once.
      const Reply reply = options_.handler(served);
      if (reply.hold) {
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return state.released || state.stopping; });
        if (state.stopping) return;
      }
      if (!reply.raw.empty()) {
        asio::write(stream, asio::buffer(reply.raw), ec);
      } else {
        bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(reply.status), 11};
        response.set(bhttp::field::content_type, "application/json");
        response.body() = reply.body.empty() ? served.target : reply.body;
        response.keep_alive(reply.keep_alive);
        response.prepare_payload();
        bhttp::write(stream, response, ec);
      }
      if (ec) return;
      {
        std::lock_guard lock(state.mutex);
        ++state.answers_written;
      }
      if (!reply.keep_alive || reply.close_after) {
        closed_by_server = true;
        return;
      }
    }
  };

  // Each early return in here still leads to the cleanup below.
  [&] {
    if (ec) return;
    std::string name;
    if (state.tls) {
      tls.emplace(socket, *state.tls);
      tls->handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      if (const char* sni = SSL_get_servername(tls->native_handle(), TLSEXT_NAMETYPE_host_name)) name = sni;
    }
    {
      std::unique_lock lock(state.mutex);
      // Plain connections add an empty name; a failed handshake adds none.
      state.names.push_back(name);
      if (number <= options_.silent_connections) {
        state.changed.wait(lock, [&] { return state.stopping; });
        return;
      }
    }
    if (tls) {
      exchange(*tls);
    } else {
      exchange(socket);
    }
  }();

  {
    std::lock_guard lock(state.mutex);
    // Taken off the list before the close: the kernel may reuse the number, and the destructor
    // would then shut down an unrelated descriptor.
    std::erase(state.open_fds, fd);
  }
  tls.reset();
  socket.close(ec);
  // Counted after the close, so a test that sees the count rise knows the socket is already
  // closed.
  if (closed_by_server) {
    std::lock_guard lock(state.mutex);
    ++state.closed_by_server;
  }
}

TestCertificate::TestCertificate() {
  // A writable array, since mkdtemp replaces the X's in place.
  char folder[] = "/tmp/halcy-tls.XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
  dir_ = folder;
  files_ = {dir_ + "/cert.pem", dir_ + "/key.pem"};
  // The key is left unencrypted, so loading it needs no passphrase. Only the name localhost is
  // covered: a client that checks names needs Url("localhost"), not the default address.
  auto made =
      RunAndCapture({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", files_.key, "-out", files_.certificate, "-days", "2", "-subj",
                     "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
  if (!made) throw std::runtime_error("making the test certificate: " + made.error().text());
}

TestCertificate::~TestCertificate() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace halcy::testing
