#pragma once
// A TCP stream that reads ahead, under the WebSocket layer of a gateway
// connection without TLS.
//
// The WebSocket layer reads a frame's header into a small buffer of its own
// and then exactly the rest of the frame. Each of those reads fills the
// buffer it was given, so the socket cannot tell that it was emptied, and the
// read of the next message is first tried at once and finds nothing: three
// reads for every message. Here a read from the socket asks for all that has
// arrived (up to 64 KiB), and the WebSocket layer's reads are served from
// that first; a read that comes back short has emptied the socket, so the
// next one waits for the socket to be readable instead of trying. One read
// for each message that arrives alone. (Over TLS the TLS layer reads ahead
// in the same way already.)
#include <cstddef>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace halcy::discord::gateway::detail {

class ReadAheadStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit ReadAheadStream(const boost::asio::any_io_executor& executor) : next_(executor) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, next_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  static constexpr std::size_t kReadAhead = 64 * 1024;

  template <class MutableBuffers>
  struct ReadOp {
    ReadAheadStream& stream;
    MutableBuffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t read = 0) {
      if (!started) {
        started = true;
        if (stream.ahead_.size() == 0 && boost::asio::buffer_size(buffers) > 0) {
          stream.next_.async_read_some(stream.ahead_.prepare(kReadAhead), std::move(self));
          return;
        }
        // Served from what was read ahead: no I/O, and so completed through
        // the executor rather than inside the call.
        boost::asio::post(stream.next_.get_executor(), std::move(self));
        return;
      }
      stream.ahead_.commit(read);
      const std::size_t copied = boost::asio::buffer_copy(buffers, stream.ahead_.data());
      stream.ahead_.consume(copied);
      self.complete(copied > 0 ? boost::system::error_code() : ec, copied);
    }
  };

  next_layer_type next_;
  boost::beast::flat_buffer ahead_;  // read from the socket, not yet taken
};

// The WebSocket closing handshake ends the TCP stream underneath.
inline void teardown(boost::beast::role_type role, ReadAheadStream& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, ReadAheadStream& stream, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace halcy::discord::gateway::detail
