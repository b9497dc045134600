// Gateway frames into the state cache. The input is a run of frames, one per
// line, read as the shard reads a frame (a JSON object with "op", "s", "t",
// "d"); every dispatch goes through StateCache::Apply on a cache of this input
// alone, and the cache is read back after each. Checks: a payload the cache
// refuses changes none of its counts; a channel never holds more messages
// than the ring keeps; whatever a lookup returns is the object asked for; the
// member request payload built from outside text is JSON that reads back to
// that text; the gateway decoder reads every frame as json::parse does, in an
// arena and through a shard's decoder (whose kept values stay intact).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "discord/cache/state_cache.hpp"
#include "discord/gateway/decode.hpp"
#include "discord/gateway/payloads.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

namespace json = boost::json;
using halcy::discord::Snowflake;

constexpr std::size_t kRing = 3;

bool SameCounts(const halcy::discord::StateCacheStats& a, const halcy::discord::StateCacheStats& b) {
  return a.Guilds == b.Guilds && a.Channels == b.Channels && a.Members == b.Members && a.Users == b.Users &&
         a.Messages == b.Messages;
}

std::optional<std::int64_t> IntegerField(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->as_uint64());
  return std::nullopt;
}

// Every ID-looking field of the payload, one level down: the objects a
// lookup may be asked for after this event.
std::vector<Snowflake> IdsIn(const json::value& data) {
  std::vector<Snowflake> ids;
  if (!data.is_object()) return ids;
  for (const auto& [key, value] : data.as_object()) {
    if (key.ends_with("id")) {
      if (auto id = Snowflake::FromJson(value)) ids.push_back(*id);
    }
    if (value.is_object()) {
      if (const json::value* inner = value.as_object().if_contains("id"))
        if (auto id = Snowflake::FromJson(*inner)) ids.push_back(*id);
    }
  }
  return ids;
}

void ReadBack(const halcy::discord::StateCache& cache, const std::vector<Snowflake>& ids) {
  for (Snowflake a : ids) {
    if (auto guild = cache.GetGuild(a)) {
      FUZZ_CHECK(guild->ID == a);
      auto roles = cache.GetRoles(a);
      FUZZ_CHECK(roles.has_value());
      for (const auto& role : *roles) {
        auto one = cache.GetRole(a, role.ID);
        FUZZ_CHECK(one.has_value() && one->ID == role.ID);
      }
    }
    if (auto channel = cache.GetChannel(a)) FUZZ_CHECK(channel->ID == a);
    if (auto user = cache.GetUser(a)) FUZZ_CHECK(user->ID == a);
    const auto messages = cache.GetMessages(a);
    FUZZ_CHECK(messages.size() <= kRing);
    for (const auto& m : messages) {
      auto again = cache.GetMessage(a, m.ID);
      FUZZ_CHECK(again.has_value() && again->ID == m.ID);
    }
    for (Snowflake b : ids) {
      if (auto member = cache.GetMember(a, b))
        FUZZ_CHECK(member->User && member->User->ID == b && member->GuildID == a);
      (void)cache.DisplayColour(a, b);
    }
  }
  (void)cache.GetReadyUser();
}

// Outside text (a member's query, a nonce) in a member request: the payload
// is JSON and carries the text unchanged. The text comes from a parsed frame,
// so it is valid UTF-8.
void CheckMemberRequest(std::string_view text) {
  halcy::discord::gateway::MemberRequest request;
  request.guild_id = "1";
  request.query = std::string(text);
  if (text.size() <= 32) request.nonce = std::string(text);
  json::error_code ec;
  json::value back = json::parse(halcy::discord::gateway::MemberRequestPayload(request), ec);
  FUZZ_CHECK(!ec && back.is_object());
  const json::value* d = back.as_object().if_contains("d");
  FUZZ_CHECK(d && d->is_object());
  const json::value* query = d->as_object().if_contains("query");
  FUZZ_CHECK(query && query->is_string() && query->as_string() == text);
  if (!request.nonce.empty()) {
    const json::value* nonce = d->as_object().if_contains("nonce");
    FUZZ_CHECK(nonce && nonce->is_string() && nonce->as_string() == text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  halcy::discord::StateCache cache(halcy::discord::StateCacheOptions{.MessagesPerChannel = kRing});
  std::optional<std::int64_t> seq;
  // A shard's decoder with a small block, every other value kept: each reads
  // as json::parse does, and the kept ones still do at the end.
  halcy::discord::gateway::Decoder decoder({.block_bytes = 256});
  std::vector<std::pair<std::string_view, json::value>> kept;
  bool keep = false;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

    // Every frame through the gateway decoder's arena, as a large message
    // goes: it reads as json::parse does.
    json::error_code ec;
    json::value parsed = halcy::discord::gateway::DecodeMessage(line, ec, {.arena_from_bytes = 0});
    {
      json::error_code plain_ec, decoder_ec;
      FUZZ_CHECK(json::parse(line, plain_ec) == parsed && plain_ec == ec);
      json::value decoded = decoder.Decode(line, decoder_ec);
      FUZZ_CHECK(decoded == parsed && decoder_ec == ec);
      if ((keep = !keep)) kept.emplace_back(line, std::move(decoded));
    }
    if (ec || !parsed.is_object()) continue;
    json::object& payload = parsed.as_object();
    if (IntegerField(payload, "op") != 0) continue;
    if (auto s = IntegerField(payload, "s")) {
      if (seq && *s <= *seq) continue;  // a duplicate, as the shard drops it
      seq = s;
    }
    const json::value* t = payload.if_contains("t");
    if (!t || !t->is_string()) continue;
    const std::string type(t->as_string());
    json::value d;
    if (json::value* found = payload.if_contains("d")) d = std::move(*found);

    const auto before = cache.Stats();
    auto applied = cache.Apply(type, d);
    if (!applied) {
      FUZZ_CHECK(!applied.error().text().empty());
      FUZZ_CHECK(SameCounts(before, cache.Stats()));
    }
    ReadBack(cache, IdsIn(d));
    if (d.is_object()) {
      if (const json::value* query = d.as_object().if_contains("query"); query && query->is_string())
        CheckMemberRequest(query->as_string());
    }
  }
  for (const auto& [line, value] : kept) {
    json::error_code ec;
    FUZZ_CHECK(json::parse(line, ec) == value);
  }
  return 0;
}
