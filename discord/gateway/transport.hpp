#pragma once
// One WebSocket connection to a gateway, plain or over TLS, behind a small
// callback interface so that the shard's state machine stays free of Beast
// and OpenSSL templates. All calls and callbacks happen on the shard's
// executor. At most one Read and one Write are outstanding at a time; Close
// may be called while a Read or Write is outstanding.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include "discord/gateway/url.hpp"

namespace boost::asio {
namespace ssl {
class context;
}
}  // namespace boost::asio

namespace halcy::discord::gateway::detail {

// The close frame the peer sent; code 0 when none arrived.
struct PeerClose {
  int code = 0;
  std::string reason;
};

class Transport {
 public:
  using Done = std::function<void(boost::system::error_code)>;
  // The text is valid only during the callback; `readable` bytes may be
  // read from its start (the text and at least kJsonPadding more, so that
  // simdjson may read it in place: discord/model/padded_text.hpp).
  using Received = std::function<void(boost::system::error_code, std::string_view text, std::size_t readable)>;

  virtual ~Transport() = default;

  // Resolves, connects, runs the TLS handshake (wss) and the WebSocket
  // upgrade, each bounded by the timeout. A failure's text is in ErrorText.
  virtual void Connect(const GatewayUrl& url, std::chrono::milliseconds timeout, Done done) = 0;
  // Who gets every message Read reads: set once, before the first Read, so
  // that a read costs no callback of its own.
  virtual void SetReceiver(Received receiver) = 0;
  // Reads the next message and hands it to the receiver.
  virtual void Read() = 0;
  virtual void Write(std::string text, Done done) = 0;
  // Sends a close frame with the code and waits for the peer's.
  virtual void Close(std::uint16_t code, Done done) = 0;
  // Drops the TCP connection at once; outstanding operations end.
  virtual void Abort() = 0;

  virtual PeerClose ClosedBy() const = 0;
  // Whether a failed Read failed on the message itself (a text frame that
  // is not UTF-8, a message over the size limit) rather than the connection:
  // the same message would fail again.
  virtual bool Unreadable(boost::system::error_code ec) const = 0;
  // A readable description of the step that failed and why.
  virtual std::string ErrorText(boost::system::error_code ec) const = 0;
};

// ssl is used (and must be set) only for wss:// addresses. Every callback
// runs on the given executor. With zlib_stream the connection asks for
// compress=zlib-stream and Read hands on whole inflated messages (a message
// inflating past max_message_bytes is Unreadable; a corrupt stream fails the
// read).
std::shared_ptr<Transport> MakeTransport(const boost::asio::any_io_executor& executor, const GatewayUrl& url,
                                         boost::asio::ssl::context* ssl, std::size_t max_message_bytes,
                                         bool zlib_stream = false);

// A client TLS context that verifies peers against the system's trusted roots.
std::unique_ptr<boost::asio::ssl::context, void (*)(boost::asio::ssl::context*)> MakeClientTlsContext();

}  // namespace halcy::discord::gateway::detail
