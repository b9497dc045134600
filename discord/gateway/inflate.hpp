#pragma once
// Discord's zlib-stream transport compression, the receiving side.
//
// With compress=zlib-stream the gateway sends every message of a connection
// through one zlib stream, flushed (Z_SYNC_FLUSH) at the end of each
// message, so that a message ends with the bytes 00 00 ff ff; a message may
// come in more than one WebSocket message (the suffix is looked for at the
// end of the stream so far, so it may even be split between two). One ZlibStream per connection
// reads them: the compression context carries over from message to message
// (later messages refer back to earlier ones) and starts afresh with a new
// connection.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "discord/model/padded_text.hpp"

namespace halcy::discord::gateway {

class ZlibStream {
 public:
  enum class Fed {
    Incomplete,  // more of the message is to come
    Message,     // Text() holds a whole message
    Corrupt,     // not a zlib stream; the connection cannot go on
    TooLarge,    // the message inflates past max_message_bytes
  };

  explicit ZlibStream(std::size_t max_message_bytes);
  ~ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // Inflates one WebSocket message's bytes. After Corrupt or TooLarge the
  // stream is unusable (every later call fails the same way).
  Fed Feed(std::string_view bytes);

  // The message completed by the last Feed; valid until the next Feed or
  // Release.
  std::string_view Text() const { return text_.View(); }
  // The same, with the room after it that simdjson reads past the end.
  PaddedView Padded() const { return text_.Padded(); }

  // Done with Text(): its buffer goes at once when it is large, so that one
  // big GUILD_CREATE does not pin its size until the next message.
  void Release();

 private:
  struct State;
  std::unique_ptr<State> state_;
  PaddedText text_;   // written by zlib in place, never zero-filled ahead
  std::string tail_;  // the stream's last bytes, for the end-of-message suffix
  bool complete_ = false;
  std::size_t max_message_bytes_;
};

// The error a transport reports for a corrupt zlib stream.
boost::system::error_code CorruptStreamError();

}  // namespace halcy::discord::gateway
