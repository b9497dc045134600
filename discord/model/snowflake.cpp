/*
 * Turns Discord IDs from decimal text or JSON into a 64-bit value and back. FromJson passes
 * strings to Parse and takes integers directly.
 */
#include "discord/model/snowflake.hpp"

#include <charconv>

#include <boost/json/value.hpp>

namespace halcy::discord {

Result<Snowflake> Snowflake::Parse(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits.
  if (text.empty() || text.size() > 20)
    return Fail(ErrorSource::Parse, "invalid snowflake \"" + std::string(text.substr(0, 40)) + "\"");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // ec catches 20-digit values beyond 64 bits, such as 99999999999999999999; the end check catches
  // "12a", where reading stops after "12".
  if (ec != std::errc() || end != text.data() + text.size() || text.front() < '0' || text.front() > '9') {
    return Fail(ErrorSource::Parse, "invalid snowflake \"" + std::string(text) + "\"");
  }
  return Snowflake(value);
}

Result<Snowflake> Snowflake::FromJson(const boost::json::value& value) {
  if (const auto* text = value.if_string()) return Parse(std::string_view(*text));
  if (const auto* number = value.if_uint64()) return Snowflake(*number);
  // Boost.JSON parses integers that fit as int64, so ordinary numeric IDs arrive here.
  if (const auto* number = value.if_int64(); number && *number >= 0) {
    return Snowflake(static_cast<std::uint64_t>(*number));
  }
  return Fail(ErrorSource::Parse, "invalid snowflake: not a string of digits");
}

std::string Snowflake::ToString() const { return std::to_string(value_); }

}  // namespace halcy::discord
