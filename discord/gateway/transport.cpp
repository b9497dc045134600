#include "discord/gateway/transport.hpp"

#include <openssl/ssl.h>

#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "discord/gateway/inflate.hpp"
#include "discord/gateway/read_ahead_stream.hpp"
#include "discord/model/padded_text.hpp"

namespace halcy::discord::gateway::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A read buffer up to this size is kept for the next message; a larger one
// (grown by a large message) is given back.
constexpr std::size_t kKeptBufferBytes = std::size_t{64} << 10;

// Done with a message's buffer: emptied for the next, or given back when a
// large message grew it.
void Let(beast::flat_buffer& buffer) {
  if (buffer.capacity() > kKeptBufferBytes)
    buffer = beast::flat_buffer();
  else
    buffer.clear();
}

template <class NextLayer>
class WsTransport final : public Transport, public std::enable_shared_from_this<WsTransport<NextLayer>> {
 public:
  template <class... Args>
  WsTransport(const asio::any_io_executor& executor, std::size_t max_message_bytes, bool zlib_stream, Args&&... args)
      : resolver_(executor), ws_(executor, std::forward<Args>(args)...) {
    if (zlib_stream) inflate_ = std::make_unique<ZlibStream>(max_message_bytes);
    // Counts bytes as they arrive, which with zlib are the compressed ones; ZlibStream gets the
    // same number as the limit for the inflated text.
    ws_.read_message_max(max_message_bytes);
    ws_.auto_fragment(false);
  }

  void Connect(const GatewayUrl& url, std::chrono::milliseconds timeout, Done done) override {
    url_ = url;
    timeout_ = timeout;
    step_ = "resolving " + url.host;
    auto self = this->shared_from_this();
    resolver_.async_resolve(url.host, std::to_string(url.port),
                            [self, done = std::move(done)](error_code ec, tcp::resolver::results_type results) mutable {
                              if (ec) return done(ec);
                              self->OnResolved(results, std::move(done));
                            });
  }

  void SetReceiver(Received receiver) override { receiver_ = std::move(receiver); }

  void Read() override {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](error_code ec, std::size_t) {
      const Received& done = self->receiver_;
      if (ec) return done(ec, {}, 0);
      // The callback usually starts the next read while it still reads this
      // message: the next read goes into the other buffer. The two take
      // turns, each kept (emptied) for the read after; one that a large
      // message grew goes once the message is handled.
      std::swap(self->buffer_, self->spare_);
      struct Done {
        beast::flat_buffer& message;
        ~Done() { Let(message); }
      } handled{self->spare_};
      if (!self->inflate_) {
        // Room for simdjson's padding after the text (a buffer grows by
        // doubling, so there nearly always is some already), zeroed.
        const auto room = handled.message.prepare(kJsonPadding);
        std::memset(room.data(), 0, room.size());
        auto data = handled.message.cdata();
        return done(ec, std::string_view(static_cast<const char*>(data.data()), data.size()),
                    data.size() + kJsonPadding);
      }
      auto data = handled.message.cdata();
      switch (self->inflate_->Feed(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
        case ZlibStream::Fed::Incomplete:
          return self->Read();
        case ZlibStream::Fed::Message: {
          // The compressed bytes are spent: they need not stay while the
          // message is handled.
          Let(handled.message);
          const PaddedView text = self->inflate_->Padded();
          done(ec, text.Text(), text.Capacity());
          return self->inflate_->Release();
        }
        case ZlibStream::Fed::TooLarge:
          return done(websocket::error::message_too_big, {}, 0);
        case ZlibStream::Fed::Corrupt:
          break;
      }
      done(CorruptStreamError(), {}, 0);
    });
  }

  void Write(std::string text, Done done) override {
    auto self = this->shared_from_this();
    auto owned = std::make_shared<std::string>(std::move(text));
    ws_.text(true);
    ws_.async_write(asio::buffer(*owned),
                    [self, owned, done = std::move(done)](error_code ec, std::size_t) { done(ec); });
  }

  void Close(std::uint16_t code, Done done) override {
    auto self = this->shared_from_this();
    ws_.async_close(websocket::close_reason(code), [self, done = std::move(done)](error_code ec) { done(ec); });
  }

  // Cancelling the resolver covers a Connect still looking up the name; the socket calls cover the
  // later stages. shutdown takes an error code because it fails on a socket that is not connected,
  // and would throw otherwise.
  void Abort() override {
    error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  PeerClose ClosedBy() const override {
    const websocket::close_reason& reason = ws_.reason();
    return PeerClose{reason.code, std::string(reason.reason.data(), reason.reason.size())};
  }

  bool Unreadable(error_code ec) const override {
    return ec == websocket::error::bad_frame_payload || ec == websocket::error::message_too_big;
  }

  std::string ErrorText(error_code ec) const override {
    std::string text = step_.empty() ? ec.message() : step_ + ": " + ec.message();
    if (ec.category() == asio::error::get_ssl_category()) {
      char buf[256];
      ERR_error_string_n(static_cast<unsigned long>(ec.value()), buf, sizeof buf);
      text = step_ + ": " + buf;
    }
    return text;
  }

 private:
  void OnResolved(const tcp::resolver::results_type& results, Done done) {
    step_ = "connecting to " + url_.HostHeader();
    auto self = this->shared_from_this();
    // One deadline for all the addresses tried and the TLS handshake after them: with 10 s, a
    // connect that took 4 s leaves 6 s.
    beast::get_lowest_layer(ws_).expires_after(timeout_);
    beast::get_lowest_layer(ws_).async_connect(
        results, [self, done = std::move(done)](error_code ec, const tcp::endpoint&) mutable {
          if (ec) return done(ec);
          self->OnConnected(std::move(done));
        });
  }

  void OnConnected(Done done) {
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
    // Decided at compile time because a plain tcp_stream has no native_handle or verify settings,
    // so this branch would not compile for it.
    if constexpr (std::is_same_v<NextLayer, beast::ssl_stream<beast::tcp_stream>>) {
      step_ = "TLS handshake with " + url_.host;
      auto& ssl = ws_.next_layer();
      // SNI, and verification of the certificate's name against the host.
      if (!SSL_set_tlsext_host_name(ssl.native_handle(), url_.host.c_str())) {
        return done(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      ssl.set_verify_mode(asio::ssl::verify_peer);
      ssl.set_verify_callback(asio::ssl::host_name_verification(url_.host));
      auto self = this->shared_from_this();
      ssl.async_handshake(asio::ssl::stream_base::client, [self, done = std::move(done)](error_code ec) mutable {
        if (ec) return done(ec);
        self->Upgrade(std::move(done));
      });
    } else {
      Upgrade(std::move(done));
    }
  }

  // Trades the tcp_stream deadline for the WebSocket layer's limits; left set, the old one would
  // cut off a working connection.
  void Upgrade(Done done) {
    step_ = "WebSocket handshake with " + url_.HostHeader();
    // From here on the WebSocket layer keeps its own time limits: the
    // handshake (and later the closing handshake) is bounded, an idle
    // connection is not, since heartbeats watch the connection.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = timeout_;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    auto self = this->shared_from_this();
    // Target() already holds a query, hence the "&": path "/" gives
    // "/?v=10&encoding=json&compress=zlib-stream".
    const std::string target = url_.Target() + (inflate_ ? "&compress=zlib-stream" : "");
    ws_.async_handshake(url_.HostHeader(), target, [self, done = std::move(done)](error_code ec) {
      if (!ec) self->step_ = "gateway connection to " + self->url_.HostHeader();
      done(ec);
    });
  }

  tcp::resolver resolver_;
  websocket::stream<NextLayer> ws_;
  Received receiver_;
  beast::flat_buffer buffer_;            // the read under way
  beast::flat_buffer spare_;             // the message being handled, or empty
  std::unique_ptr<ZlibStream> inflate_;  // with compress=zlib-stream: this connection's context
  // Copied from Connect's arguments, as the later steps run after Connect has returned.
  GatewayUrl url_;
  std::chrono::milliseconds timeout_{};
  std::string step_;
};

// A named deleter lets the header return a unique_ptr with only a forward declaration of the
// context.
void DeleteContext(asio::ssl::context* ctx) { delete ctx; }

}  // namespace

std::shared_ptr<Transport> MakeTransport(const asio::any_io_executor& executor, const GatewayUrl& url,
                                         asio::ssl::context* ssl, std::size_t max_message_bytes, bool zlib_stream) {
  if (url.tls) {
    return std::make_shared<WsTransport<beast::ssl_stream<beast::tcp_stream>>>(executor, max_message_bytes, zlib_stream,
                                                                               *ssl);
  }
  return std::make_shared<WsTransport<ReadAheadStream>>(executor, max_message_bytes, zlib_stream);
}

std::unique_ptr<asio::ssl::context, void (*)(asio::ssl::context*)> MakeClientTlsContext() {
  auto* ctx = new asio::ssl::context(asio::ssl::context::tls_client);
  ctx->set_default_verify_paths();
  ctx->set_verify_mode(asio::ssl::verify_peer);
  // Leaves TLS 1.2 and newer.
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  return {ctx, &DeleteContext};
}

}  // namespace halcy::discord::gateway::detail
