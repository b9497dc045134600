/*
 * Walks a message's top-level object twice with simdjson's on-demand parser. The first pass parses
 * the small fields into Boost.JSON values and counts the "d" keys; the second stops at the last
 * "d" and takes its text unparsed. RawText gives both passes a value's source text. Data points
 * into the message's own buffer, not the local parser's, so it stays valid after the return for as
 * long as that buffer does.
 */
#include "discord/gateway/envelope.hpp"

#include <cstddef>
#include <string>

#include <boost/json/parse.hpp>
#include <simdjson.h>

namespace halcy::discord::gateway {
namespace json = boost::json;
namespace ondemand = simdjson::ondemand;

namespace {

std::unexpected<Error> ReadError(simdjson::error_code error) {
  return Fail(ErrorSource::Parse, std::string("gateway payload: ") + simdjson::error_message(error));
}

// The text of one value: a container's whole text (consumed), a scalar's token.
simdjson::error_code RawText(ondemand::value& value, std::string_view& text) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == ondemand::json_type::object) {
    ondemand::object object;
    if (auto error = value.get_object().get(object)) return error;
    return object.raw_json().get(text);
  }
  if (type == ondemand::json_type::array) {
    ondemand::array array;
    if (auto error = value.get_array().get(array)) return error;
    return array.raw_json().get(text);
  }
  // The token may include whitespace that follows the scalar; json::parse accepts that.
  text = value.raw_json_token();
  return simdjson::SUCCESS;
}

}  // namespace

Result<Envelope> ReadEnvelope(PaddedView message) {
  ondemand::parser parser;
  ondemand::document doc;
  // simdjson loads whole blocks and so reads past the end of the text: it must be told how much
  // memory is readable there.
  const simdjson::padded_string_view padded(message.Text().data(), message.Text().size(), message.Capacity());
  if (auto error = parser.iterate(padded).get(doc)) return ReadError(error);
  ondemand::object object;
  if (doc.get_object().get(object)) return Fail(ErrorSource::Parse, "gateway payload: not an object");

  Envelope envelope;
  std::size_t data_keys = 0;
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return ReadError(error);
    if (key == "d") {
      // Which "d" is the last shows only at the end of the object, so this pass just counts them.
      ++data_keys;
      continue;  // the loop skips the value
    }
    if (key != "op" && key != "s" && key != "t") continue;
    const std::string name(key);
    ondemand::value value;
    if (auto error = field.value().get(value)) return ReadError(error);
    // Read as a tree reads it.
    std::string_view token;
    if (auto error = RawText(value, token)) return ReadError(error);
    boost::system::error_code ec;
    json::value parsed = json::parse(token, ec);
    if (ec) return Fail(ErrorSource::Parse, "gateway payload: " + ec.message());
    envelope.Fields.insert_or_assign(name, std::move(parsed));
  }
  if (data_keys == 0) return envelope;

  // Again from the start, to the last "d".
  doc.rewind();
  if (doc.get_object().get(object)) return Fail(ErrorSource::Parse, "gateway payload: not an object");
  std::size_t seen = 0;
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return ReadError(error);
    // Only a "d" raises seen. With two of them, the first makes seen 1, below data_keys, and is
    // passed over; the second makes it 2 and is read.
    if (key != "d" || ++seen < data_keys) continue;
    ondemand::value value;
    std::string_view text;
    if (auto error = field.value().get(value)) return ReadError(error);
    if (auto error = RawText(value, text)) return ReadError(error);
    envelope.Data = text;
    break;
  }
  return envelope;
}

}  // namespace halcy::discord::gateway
