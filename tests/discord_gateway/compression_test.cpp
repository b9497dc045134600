// zlib-stream transport compression: the inflater on its own, and a shard
// that asks for it from the stand-in.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "discord/gateway/inflate.hpp"
#include "tests/discord_gateway/harness.hpp"

namespace halcy::testing {
namespace {
namespace json = boost::json;
using Kind = ClientEvent::Kind;
using Fed = gw::ZlibStream::Fed;

// The sending side: one deflate stream, flushed after every message.
class Deflater {
 public:
  // deflateInit writes nothing itself; the two-byte zlib header comes out with the first Message
  // and is not repeated, which ties every later message to the same stream.
  Deflater() { deflateInit(&z_, Z_BEST_COMPRESSION); }
  ~Deflater() { deflateEnd(&z_); }
  std::string Message(const std::string& text) {
    // One deflate call must take in the whole text, so the buffer has 1024 bytes beyond the text's
    // length for the header, block overhead and flush marker.
    std::string out(text.size() + 1024, '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends the output on a byte boundary with the marker 00 00 ff ff but keeps the
    // window, so later messages can refer back to earlier text.
    deflate(&z_, Z_SYNC_FLUSH);
    out.resize(out.size() - z_.avail_out);
    return out;
  }

 private:
  // Zeroed because deflateInit reads the allocator fields; null there selects zlib's own
  // allocator.
  z_stream z_{};
};

std::string Payload(int i) {
  return R"({"op":0,"s":)" + std::to_string(i) + R"(,"t":"MESSAGE_CREATE","d":{"content":")" +
         std::string(200 + i, 'a' + i % 26) + R"("}})";
}

TEST(ZlibStream, InflatesMessagesOfOneContextWholeOrInPieces) {
  Deflater deflater;
  gw::ZlibStream stream(1 << 20);
  for (int i = 1; i <= 6; ++i) {
    const std::string packed = deflater.Message(Payload(i));
    // The explicit length 4 is needed because the literal starts with a NUL, which would otherwise
    // give an empty string that every message ends with.
    ASSERT_TRUE(packed.ends_with(std::string("\x00\x00\xff\xff", 4)));
    // Odd messages whole; even ones in pieces of 5 bytes, as the gateway may split them.
    const std::size_t piece = i % 2 ? packed.size() : 5;
    for (std::size_t at = 0; at < packed.size(); at += piece) {
      // With 23 packed bytes the pieces start at 0, 5, 10, 15 and 20, and only the one at 20 is
      // last. The marker at bytes 19 to 22 is then split over two pieces, so it has to be
      // recognised across calls.
      const bool last = at + piece >= packed.size();
      ASSERT_EQ(stream.Feed(std::string_view(packed).substr(at, piece)), last ? Fed::Message : Fed::Incomplete)
          << "message " << i << " at byte " << at;
    }
    EXPECT_EQ(stream.Text(), Payload(i)) << "message " << i;
  }
}

TEST(ZlibStream, CorruptDataAndOversizedMessagesEndTheStream) {
  {
    gw::ZlibStream stream(1 << 20);
    EXPECT_EQ(stream.Feed(std::string("not zlib at all\x00\x00\xff\xff", 19)), Fed::Corrupt);
    Deflater deflater;
    EXPECT_EQ(stream.Feed(deflater.Message(Payload(1))), Fed::Corrupt);  // stays unusable
  }
  {
    Deflater deflater;
    gw::ZlibStream stream(100);
    EXPECT_EQ(stream.Feed(deflater.Message(std::string(60, 'x'))), Fed::Message);
    // The limit counts inflated bytes: 101 equal letters pack into far fewer than 100. The short
    // message after it still gets TooLarge, as the state sticks.
    EXPECT_EQ(stream.Feed(deflater.Message(std::string(101, 'y'))), Fed::TooLarge);
    EXPECT_EQ(stream.Feed(deflater.Message(std::string(10, 'z'))), Fed::TooLarge);
  }
  {
    // A message that needs the earlier ones' context cannot be read by a
    // fresh stream: each connection has its own.
    Deflater deflater;
    (void)deflater.Message(Payload(1));
    gw::ZlibStream fresh(1 << 20);
    EXPECT_EQ(fresh.Feed(deflater.Message(Payload(2))), Fed::Corrupt);
  }
}

TEST(ShardCompression, ZlibStreamDeliversEventsAndStartsAfreshOnANewConnection) {
  auto options = Harness::FastServer();
  options.heartbeat_interval = 30s;
  options.compressed_frame_bytes = 1000;  // messages split over WebSocket messages
  Harness h(options);
  json::object big = GuildCreate("200000000000000009", "Big");
  json::array members;
  for (int i = 0; i < 2000; ++i)
    members.push_back(MemberObject(std::to_string(500000000000000000 + i), "m" + std::to_string(i)));
  big["members"] = std::move(members);
  // Added before the shard connects, since this write does not take the lock under which the
  // server's hook reads guilds.
  h.guilds.push_back(big);

  gw::ShardSettings settings = h.Settings();
  settings.compression = gw::GatewayCompression::ZlibStream;
  h.OpenShard(settings);
  ASSERT_TRUE(h.recorder().WaitForType("GUILD_CREATE", 3));
  EXPECT_EQ(h.recorder().Dispatches().back().data.at("members").as_array().size(), 2000u);

  const std::string guild = "200000000000000001";
  h.server().Dispatch("MESSAGE_CREATE", Message("10", guild, "before"));
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 1));
  h.server().DropConnections();
  // Waiting for the resume makes "after" travel on the second connection, where an inflater still
  // holding the first one's context would fail.
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
  h.server().Dispatch("MESSAGE_CREATE", Message("11", guild, "after"));
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 2));
  EXPECT_EQ(h.recorder().Dispatches().back().data.at("content"), "after");

  std::vector<ClientEvent> connected = h.Of(Kind::Connected);
  ASSERT_EQ(connected.size(), 2u);
  for (const ClientEvent& c : connected) EXPECT_EQ(c.raw, "/?v=10&encoding=json&compress=zlib-stream");
}

TEST(ShardCompression, NoneAsksForNoCompression) {
  Harness h;
  h.OpenShard();
  ASSERT_EQ(h.Of(Kind::Connected).size(), 1u);
  EXPECT_EQ(h.Of(Kind::Connected).front().raw, "/?v=10&encoding=json");
}

}  // namespace
}  // namespace halcy::testing
