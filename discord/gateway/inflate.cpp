#include "discord/gateway/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace halcy::discord::gateway {

namespace {

constexpr std::string_view kFlushSuffix("\x00\x00\xff\xff", 4);
// The output grows from this size; a message buffer larger than kKeepBytes
// is let go once its message was handed on.
constexpr std::size_t kFirstRoom = std::size_t{16} << 10;
constexpr std::size_t kKeepBytes = std::size_t{256} << 10;

class StreamCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zlib-stream"; }
  std::string message(int) const override { return "the gateway's zlib-stream data is corrupt"; }
};

}  // namespace

struct ZlibStream::State {
  z_stream z{};
  bool open = false;
  Fed failed = Fed::Incomplete;  // Corrupt or TooLarge once the stream is unusable
};

boost::system::error_code CorruptStreamError() {
  static const StreamCategory category;
  return {1, category};
}

ZlibStream::ZlibStream(std::size_t max_message_bytes)
    : state_(std::make_unique<State>()), max_message_bytes_(max_message_bytes) {
  state_->open = inflateInit(&state_->z) == Z_OK;
  if (!state_->open) state_->failed = Fed::Corrupt;
}

ZlibStream::~ZlibStream() {
  if (state_->open) inflateEnd(&state_->z);
}

void ZlibStream::Release() {
  if (!complete_) return;
  complete_ = false;
  tail_.clear();
  if (text_.Capacity() > kKeepBytes)
    text_.Release();
  else
    text_.Clear();
}

ZlibStream::Fed ZlibStream::Feed(std::string_view bytes) {
  State& s = *state_;
  if (s.failed != Fed::Incomplete) return s.failed;
  Release();
  const auto fail = [&](Fed why) {
    s.failed = why;
    text_.Release();
    return why;
  };
  // The last four bytes of the stream so far, across WebSocket messages.
  tail_.append(bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), kFlushSuffix.size())));
  if (tail_.size() > kFlushSuffix.size()) tail_.erase(0, tail_.size() - kFlushSuffix.size());
  const bool ends_message = tail_ == kFlushSuffix;

  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), UINT_MAX);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.z.avail_in = static_cast<uInt>(chunk);
    do {
      const std::size_t used = text_.Size();
      // One byte past the limit is room enough to see the limit passed.
      const std::size_t room =
          std::min({std::max(used, kFirstRoom), max_message_bytes_ + 1 - used, std::size_t{UINT_MAX}});
      s.z.next_out = reinterpret_cast<Bytef*>(text_.Prepare(room));
      s.z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&s.z, Z_SYNC_FLUSH);
      text_.Commit(room - s.z.avail_out);
      // Discord's stream never ends: an end of stream is not one of its.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(Fed::Corrupt);
      if (text_.Size() > max_message_bytes_) return fail(Fed::TooLarge);
      if (rc == Z_BUF_ERROR && s.z.avail_out > 0) break;  // nothing more to do with this input
      // A full output may leave more behind in zlib: go round again.
    } while (s.z.avail_in > 0 || s.z.avail_out == 0);
    if (s.z.avail_in > 0) return fail(Fed::Corrupt);
    bytes.remove_prefix(chunk);
  }
  if (!ends_message) return Fed::Incomplete;
  complete_ = true;
  return Fed::Message;
}

}  // namespace halcy::discord::gateway
