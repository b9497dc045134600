#pragma once
// Strings and snowflakes read from a simdjson On-Demand document as a
// Boost.JSON tree holds them, without simdjson's string buffer: the buffer
// keeps every string read (get_string, unescaped_key) until the document is
// done, which for a big guild's GUILD_CREATE would be megabytes. A string
// without escapes is a view into the document; one with escapes is
// unescaped by Boost.JSON into `scratch`.
//
// The document must be JSON already checked (CheckJson): the text between
// the quotes is taken as it stands.
#include <string>
#include <string_view>

#include <simdjson.h>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {

// The text of the JSON string whose raw form starts at `raw` (just after its
// opening quote, as simdjson's raw_json_string::raw gives it).
std::string_view JsonStringText(const char* raw, std::string& scratch);

inline std::string_view JsonStringText(simdjson::ondemand::raw_json_string raw, std::string& scratch) {
  return JsonStringText(raw.raw(), scratch);
}

// A string value's text; none when the value is not a string.
simdjson::simdjson_result<std::string_view> StringText(simdjson::ondemand::value& value, std::string& scratch);

// As Snowflake::FromJson: a string of digits, or a whole number from 0 to
// 2^64 - 1 written without fraction or exponent.
[[nodiscard]] Result<Snowflake> ReadSnowflake(simdjson::ondemand::value& value, std::string& scratch);

}  // namespace halcy::discord
