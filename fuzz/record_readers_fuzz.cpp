// The readers that fill records straight from the text
// (discord/model/record_reader.hpp) against the tree readers they stand in
// for. The first byte picks the reader, the rest is the text. Checks:
// whatever the text reader accepts, json::parse and the tree reader
// (ParseMessage, ParseInteraction, ParseChannel, ParseGuild) accept too, with
// the same record; a document the tree reader accepts, written out again by
// json::serialize, is accepted by the text reader with the same record when
// it holds nothing the text reader leaves to the tree (a number with a
// fraction, deep nesting), so the plain documents do take the fast road; the
// author ID the echo check reads first is the one of the message read. A
// gateway frame's head: what the head reader accepts is, when the frame is
// JSON, a dispatch (op 0) with the sequence number, name and data the shard
// reads from its tree; when the frame is not JSON, the data's readers refuse
// the data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "discord/model/channel.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/interaction.hpp"
#include "discord/model/message.hpp"
#include "discord/model/record_reader.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

namespace json = boost::json;
namespace discord = halcy::discord;

// The text in a buffer with the reader's padding after it.
std::string Padded(std::string_view text) {
  std::string padded;
  padded.reserve(text.size() + discord::kJsonPadding);
  padded.assign(text);
  return padded;
}

// Whether the value holds only what the text reader takes on: no number with
// a fraction or an exponent, nesting well inside its depth limit.
bool Plain(const json::value& value, int depth = 0) {
  if (depth > 24) return false;
  if (value.is_double()) return false;
  if (const auto* object = value.if_object()) {
    for (const auto& [key, inner] : *object) {
      if (!Plain(inner, depth + 1)) return false;
    }
  }
  if (const auto* array = value.if_array()) {
    for (const auto& inner : *array) {
      if (!Plain(inner, depth + 1)) return false;
    }
  }
  return true;
}

template <class Record>
using TreeReader = halcy::Result<Record> (*)(const json::value&);
template <class Record>
using TextReader = std::optional<Record> (discord::RecordReader::*)(discord::PaddedView);

template <class Record>
void Compare(discord::RecordReader& reader, std::string_view body, TreeReader<Record> tree, TextReader<Record> text) {
  const std::string padded = Padded(body);
  const std::optional<Record> fast = (reader.*text)(discord::PaddedView(padded, padded.capacity()));
  json::error_code ec;
  const json::value value = json::parse(body, ec);
  if (fast) {
    FUZZ_CHECK(!ec);
    halcy::Result<Record> slow = tree(value);
    FUZZ_CHECK(slow.has_value());
    FUZZ_CHECK(*slow == *fast);
  }
  if (ec || !Plain(value)) return;
  halcy::Result<Record> slow = tree(value);
  if (!slow) return;
  // The same document written plainly: the fast road takes it.
  const std::string written = Padded(json::serialize(value));
  const std::optional<Record> again = (reader.*text)(discord::PaddedView(written, written.capacity()));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *slow);
}

// The echo check's author ID is the message's, when the message reads.
void Author(discord::RecordReader& reader, std::string_view body) {
  const std::string padded = Padded(body);
  const discord::PaddedView text(padded, padded.capacity());
  const std::optional<discord::Snowflake> author = reader.ReadMessageAuthor(text);
  const std::optional<discord::Message> message = reader.ReadMessage(text);
  if (!message) return;
  if (author) {
    FUZZ_CHECK(*author == message->Author.ID);
  } else {
    FUZZ_CHECK(message->Author.ID.Empty());
  }
}

// The shard's reading of a frame's integer field (op, s) from its tree.
std::optional<std::int64_t> IntegerOf(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->as_uint64());
  return std::nullopt;
}

void Frame(discord::RecordReader& reader, std::string_view body) {
  const std::string padded = Padded(body);
  const std::optional<discord::DispatchHead> head =
      reader.ReadDispatchHead(discord::PaddedView(padded, padded.capacity()));
  if (!head) return;
  const std::string type(head->Type);
  // The data's text lies inside the frame: it keeps the frame's padding.
  FUZZ_CHECK(head->Data.Text().data() >= padded.data() &&
             head->Data.Text().data() + head->Data.Text().size() <= padded.data() + padded.size());
  json::error_code ec;
  const json::value frame = json::parse(body, ec);
  if (ec) {
    // Only the data can be at fault, and its readers find it.
    FUZZ_CHECK(!reader.ReadMessage(head->Data).has_value());
    FUZZ_CHECK(!reader.ReadInteraction(head->Data).has_value());
    return;
  }
  FUZZ_CHECK(frame.is_object());
  const json::object& payload = frame.as_object();
  FUZZ_CHECK(IntegerOf(payload.if_contains("op")) == 0);
  const json::value* s = payload.if_contains("s");
  if (head->Sequence) {
    FUZZ_CHECK(IntegerOf(s) == head->Sequence);
  } else {
    FUZZ_CHECK(!s || s->is_null());
  }
  const json::value* t = payload.if_contains("t");
  FUZZ_CHECK(t && t->is_string() && t->as_string() == type);
  const json::value* d = payload.if_contains("d");
  json::error_code data_ec;
  const json::value data = json::parse(head->Data.Text(), data_ec);
  FUZZ_CHECK(!data_ec && d && data == *d);
  // The data as the session reads it.
  if (auto message = reader.ReadMessage(head->Data)) {
    auto slow = discord::ParseMessage(*d);
    FUZZ_CHECK(slow.has_value() && *slow == *message);
  }
  if (auto interaction = reader.ReadInteraction(head->Data)) {
    auto slow = discord::ParseInteraction(*d);
    FUZZ_CHECK(slow.has_value() && *slow == *interaction);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static discord::RecordReader reader;  // reused, as a session reuses its readers
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      Compare<discord::Message>(reader, body, discord::ParseMessage, &discord::RecordReader::ReadMessage);
      Author(reader, body);
      break;
    case 1:
      Compare<discord::Interaction>(reader, body, discord::ParseInteraction, &discord::RecordReader::ReadInteraction);
      break;
    case 2:
      Compare<discord::Channel>(reader, body, discord::ParseChannel, &discord::RecordReader::ReadChannel);
      break;
    case 3:
      Compare<discord::Guild>(reader, body, discord::ParseGuild, &discord::RecordReader::ReadGuild);
      break;
    case 4:
      Frame(reader, body);
      break;
  }
  return 0;
}
