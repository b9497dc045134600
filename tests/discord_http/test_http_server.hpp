#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the connection pool's own tests,
// plain or TLS: one thread per connection, each request answered as the
// test's handler says (answered, held back, closed after, or never read).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halcy::testing {

struct ServedRequest {
  std::string method;
  std::string target;
  std::string body;
  std::size_t connection = 0;  // 1, 2, ... in the order accepted
};

struct Reply {
  int status = 200;
  std::string body;          // the request's target when empty
  bool keep_alive = true;    // false: "Connection: close", then the server closes
  bool close_after = false;  // a keep-alive answer, then the server closes anyway
  bool hold = false;         // answered only after ReleaseHeld() (or closed at the end)
  std::string raw;           // when set, the answer's bytes as they stand, instead
                             // of one made of the fields above (keep_alive aside)
};

using ReplyHandler = std::function<Reply(const ServedRequest&)>;

struct TlsFiles {
  std::string certificate;  // PEM, the chain's leaf first
  std::string key;
};

struct TestServerOptions {
  ReplyHandler handler = [](const ServedRequest&) { return Reply{}; };
  std::optional<TlsFiles> tls;
  // The first this many connections are accepted (and their TLS handshake
  // done) but never read from or written to.
  std::size_t silent_connections = 0;
};

class TestHttpServer {
 public:
  explicit TestHttpServer(TestServerOptions options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://<host>:<port>".
  std::string Url(const std::string& host = "127.0.0.1") const;

  std::size_t Accepted() const;
  // Answers whose every byte (raw ones with what follows them) the server
  // has written to its socket.
  std::size_t AnswersWritten() const;
  // Connections the server closed itself (keep_alive false, close_after).
  std::size_t ClosedByServer() const;
  std::vector<ServedRequest> Requests() const;  // in the order read
  // The TLS server name each connection asked for (SNI), in accept order.
  std::vector<std::string> ServerNames() const;

  // Answers every held request, and those held from now on.
  void ReleaseHeld();

  // Blocks until pred() holds, polling (the test's own timeout ends a wait
  // that never ends).
  static void WaitFor(const std::function<bool()>& pred);

 private:
  struct State;
  void Accept();
  void Serve(int fd, std::size_t number);

  TestServerOptions options_;
  std::uint16_t port_ = 0;
  std::unique_ptr<State> state_;
  std::thread acceptor_;
};

// A self-signed certificate for "localhost" (and nothing else) made with the
// openssl command in a folder of its own, removed at the end.
class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const TlsFiles& Files() const { return files_; }
  // The certificate itself, to be trusted as its own CA.
  const std::string& CaFile() const { return files_.certificate; }

 private:
  std::string dir_;
  TlsFiles files_;
};

}  // namespace halcy::testing
