// What one command's messages cost the bot in time and heap allocations:
// a MESSAGE_CREATE frame from the gateway's text to the Message the
// handlers get (decode, the frame's fields, the state cache's Apply, the
// shared record handed to the handlers), and the answer to Create Message
// from its body to the Message. Allocations are counted by the operator new
// of this program (every allocation of the code measured goes through it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "discord/cache/state_cache.hpp"
#include "discord/gateway/decode.hpp"
#include "discord/http/client.hpp"
#include "discord/model/message.hpp"
#include "discord/model/record_reader.hpp"
#include "bench/discord_cache/synthetic.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> allocated_bytes{0};

// Out of line, so that the compiler never pairs an inlined new with free.
[[gnu::noinline]] void* Allocate(std::size_t size, std::size_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  void* p = align <= alignof(std::max_align_t) ? std::malloc(size ? size : 1)
                                               : std::aligned_alloc(align, (size + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  return p;
}
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) { return Allocate(size, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return Allocate(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

namespace halcy::discord::bench {
namespace {

namespace json = boost::json;

constexpr std::uint64_t kGuild = 100000000000000000ULL;
constexpr std::uint64_t kChannel = kGuild + 1;
constexpr std::uint64_t kAuthor = Synthetic::kFirstUser + 7;

// A member's command as Discord sends it (the fields of API v10's message
// object, the author's member data, the frame around it).
std::string CommandFrame(std::uint64_t sequence, std::uint64_t id) {
  return R"({"t":"MESSAGE_CREATE","s":)" + std::to_string(sequence) +
         R"(,"op":0,"d":{"type":0,"tts":false,)"
         R"("timestamp":"2026-12-21T09:30:07.123000+00:00","pinned":false,"nonce":"1320012345678901248",)"
         R"("mentions":[],"mention_roles":[],"mention_everyone":false,)"
         R"("member":{"roles":["200000000000000003"],"premium_since":null,"pending":false,"nick":null,)"
         R"("mute":false,"joined_at":"2021-03-04T05:06:07.123000+00:00","flags":0,"deaf":false,)"
         R"("communication_disabled_until":null,"banner":null,"avatar":null},)"
         R"("id":")" +
         std::to_string(id) +
         R"(","flags":0,"embeds":[],"edited_timestamp":null,)"
         R"("content":"Hy.solve 41 + 1","components":[],"channel_id":")" +
         std::to_string(kChannel) +
         R"(",)"
         R"("author":{"username":"tester","public_flags":0,"id":")" +
         std::to_string(kAuthor) +
         R"(",)"
         R"("global_name":"Tester","discriminator":"0","clan":null,"avatar_decoration_data":null,)"
         R"("avatar":"8342729096ea3675442027381ff50dfe"},"attachments":[],"guild_id":")" +
         std::to_string(kGuild) + R"("}})";
}

// Discord's answer to the bot's Create Message: the message, without the
// guild and member fields of the gateway's form.
std::string CreateMessageAnswer() {
  return R"({"type":0,"channel_id":")" + std::to_string(kChannel) +
         R"(","content":"The result is: 42",)"
         R"("attachments":[],"embeds":[],"timestamp":"2026-12-21T09:30:07.245000+00:00","edited_timestamp":null,)"
         R"("flags":0,"components":[],"id":"1320012345901234176",)"
         R"("author":{"id":"1100000000000000001","username":"Halcy","avatar":null,"discriminator":"0",)"
         R"("public_flags":0,"flags":0,"bot":true,"banner":null,"accent_color":null,"global_name":null,)"
         R"("avatar_decoration_data":null,"banner_color":null,"clan":null},)"
         R"("mentions":[],"mention_roles":[],"pinned":false,"mention_everyone":false,"tts":false,)"
         R"("nonce":"1320012345678901248","enforce_nonce":true})";
}

// A cache holding the guild (200 members, 20 channels), as the bot has it,
// and frames of new messages: each frame taken gets the next message ID
// (written over the digits of its "id", which keep their width).
constexpr std::size_t kFrames = 64;
constexpr std::uint64_t kFirstMessage = 1320012345678901248ULL;

struct World {
  StateCache cache;
  std::vector<std::string> frames;
  std::vector<std::size_t> id_at;  // where the message ID's digits start in each frame
  std::uint64_t next_id = kFirstMessage;

  World() {
    Synthetic synthetic(kGuild);
    (void)cache.Apply("GUILD_CREATE", synthetic.GuildCreate(200, 20));
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      frames.push_back(CommandFrame(i + 1, kFirstMessage));
      id_at.push_back(frames.back().find(R"("id":")" + std::to_string(kFirstMessage)) + 6);
    }
  }

  const std::string& Next() {
    const std::size_t at = next_id % kFrames;
    std::string& frame = frames[at];
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, next_id++).ptr;
    frame.replace(id_at[at], static_cast<std::size_t>(end - digits), digits, static_cast<std::size_t>(end - digits));
    return frame;
  }
};

// What the loop cost per message in heap allocations and their bytes.
class PerMessage {
 public:
  PerMessage() : allocations_(allocations.load()), bytes_(allocated_bytes.load()) {}

  void Report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/msg"] = static_cast<double>(allocations.load() - allocations_) / n;
    state.counters["bytes/msg"] = static_cast<double>(allocated_bytes.load() - bytes_) / n;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  }

 private:
  std::uint64_t allocations_, bytes_;
};

// The frame's text into its JSON value, through the heap (DecodeMessage) and
// through the shard's decoder, whose block is carved again for every frame.
void BM_GatewayDecodeHeap(benchmark::State& state) {
  World world;
  const PerMessage cost;
  for (auto _ : state) {
    boost::system::error_code ec;
    json::value frame = gateway::DecodeMessage(world.Next(), ec);
    benchmark::DoNotOptimize(frame);
  }
  cost.Report(state);
}
BENCHMARK(BM_GatewayDecodeHeap);

void BM_GatewayDecode(benchmark::State& state) {
  World world;
  gateway::Decoder decoder;
  const PerMessage cost;
  for (auto _ : state) {
    boost::system::error_code ec;
    json::value frame = decoder.Decode(world.Next(), ec);
    benchmark::DoNotOptimize(frame);
  }
  cost.Report(state);
}
BENCHMARK(BM_GatewayDecode);

// The whole MESSAGE_CREATE as the gateway thread and the handler pay it:
// decode, the frame's op, sequence, type and data, the cache's Apply (the
// author's member refreshed, the message kept in its channel's ring) and the
// Message moved into the shared record the handlers read, then freed.
void BM_GatewayMessageCreate(benchmark::State& state) {
  World world;
  gateway::Decoder decoder;
  const PerMessage cost;
  for (auto _ : state) {
    boost::system::error_code ec;
    json::value parsed = decoder.Decode(world.Next(), ec);
    json::object& frame = parsed.as_object();
    benchmark::DoNotOptimize(frame.if_contains("op"));
    benchmark::DoNotOptimize(frame.if_contains("s"));
    std::string_view type(frame.at("t").as_string());
    json::value data(std::move(frame.at("d")));
    auto applied = world.cache.Apply(type, data);
    auto* message = std::get_if<Message>(&*applied);
    auto shared = std::make_shared<const Message>(std::move(*message));
    benchmark::DoNotOptimize(shared);
  }
  cost.Report(state);
}
BENCHMARK(BM_GatewayMessageCreate);

// The answer to Create Message, from its body to the Message.
void BM_CreateMessageAnswer(benchmark::State& state) {
  const std::string body = CreateMessageAnswer();
  const PerMessage cost;
  for (auto _ : state) {
    boost::system::error_code ec;
    json::value answer = http::ParseAnswer(body, ec);
    auto message = ParseMessage(answer);
    benchmark::DoNotOptimize(message);
  }
  cost.Report(state);
}
BENCHMARK(BM_CreateMessageAnswer);

// The same two read straight into their records, as the bot reads them now:
// the frame's head, its data into the Message, the cache's
// ApplyMessageCreate, the shared record; the answer's body (with the room
// after it that the REST client leaves) into the Message.
void BM_GatewayMessageCreateText(benchmark::State& state) {
  World world;
  RecordReader frames;
  RecordReader records;
  for (auto& frame : world.frames) frame.reserve(frame.size() + kJsonPadding);
  const PerMessage cost;
  for (auto _ : state) {
    const std::string& text = world.Next();
    auto head = frames.ReadDispatchHead(PaddedView(text, text.capacity()));
    auto message = records.ReadMessage(head->Data);
    world.cache.ApplyMessageCreate(*message);
    auto shared = std::make_shared<const Message>(std::move(*message));
    benchmark::DoNotOptimize(shared);
  }
  cost.Report(state);
}
BENCHMARK(BM_GatewayMessageCreateText);

void BM_CreateMessageAnswerText(benchmark::State& state) {
  std::string body = CreateMessageAnswer();
  body.reserve(body.size() + kJsonPadding);
  RecordReader records;
  const PerMessage cost;
  for (auto _ : state) {
    auto message = records.ReadMessage(PaddedView(body, body.capacity()));
    benchmark::DoNotOptimize(message);
  }
  cost.Report(state);
}
BENCHMARK(BM_CreateMessageAnswerText);

}  // namespace
}  // namespace halcy::discord::bench

BENCHMARK_MAIN();
