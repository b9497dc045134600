/*
 * Takes strings and IDs out of an On-Demand value by its raw form. StringText fetches the raw
 * string and JsonStringText finds its end; ReadSnowflake follows that path for strings and uses
 * the integer getters for numbers. A returned view may point into scratch, so the next escaped
 * string read with the same scratch overwrites it.
 */
#include "discord/model/ondemand_text.hpp"

#include <cstdint>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace halcy::discord {
namespace ondemand = simdjson::ondemand;

std::string_view JsonStringText(const char* raw, std::string& scratch) {
  const char* end = raw;
  bool escaped = false;
  while (*end != '"') {
    if (*end == '\\') {
      escaped = true;
      ++end;  // the escaped character is never the closing quote
    }
    ++end;
  }
  if (!escaped) return std::string_view(raw, static_cast<std::size_t>(end - raw));
  // The quotes around it are part of the same checked text.
  boost::system::error_code ec;
  // Both quotes count in the length: for the raw text a\nb, end - raw is 4 and the parser gets 6
  // characters.
  const boost::json::value text =
      boost::json::parse(std::string_view(raw - 1, static_cast<std::size_t>(end - raw) + 2), ec);
  // The parsed value is a string only on success, so ec decides before get_string; a failed parse
  // gives empty text.
  scratch.assign(ec ? std::string_view() : std::string_view(text.get_string()));
  return scratch;
}

simdjson::simdjson_result<std::string_view> StringText(ondemand::value& value, std::string& scratch) {
  ondemand::raw_json_string raw;
  if (auto error = value.get_raw_json_string().get(raw)) return error;
  return JsonStringText(raw, scratch);
}

Result<Snowflake> ReadSnowflake(ondemand::value& value, std::string& scratch) {
  ondemand::json_type type;
  if (!value.type().get(type)) {
    if (type == ondemand::json_type::string) {
      std::string_view text;
      if (!StringText(value, scratch).get(text)) return Snowflake::Parse(text);
    } else if (type == ondemand::json_type::number) {
      std::uint64_t number = 0;
      if (!value.get_uint64().get(number)) return Snowflake(number);
      // "-0" is the integer 0 to a tree as well.
      std::int64_t signed_number = 0;
      if (!value.get_int64().get(signed_number) && signed_number >= 0) {
        return Snowflake(static_cast<std::uint64_t>(signed_number));
      }
    }
  }
  return Fail(ErrorSource::Parse, "invalid snowflake: not a string of digits");
}

}  // namespace halcy::discord
