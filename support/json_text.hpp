#pragma once
// JSON text written from Boost.JSON values, with every string (and every
// object key) escaped by one escaper that also repairs invalid UTF-8 to
// U+FFFD (support/utf8.hpp): whatever bytes a text held, the result is valid
// JSON in UTF-8.
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace halcy {

// How members are separated and numbers written.
enum class JsonLayout {
  kCompact,  // {"a":1,"b":[1.5E0]}: Boost.JSON's own layout and number forms
  kDiscord,  // {"a": 1, "b": [1.5]}: the layout of Discord's API answers
};

// Appends the text as a JSON string literal: quotes, backslashes and control
// characters escaped (\b \f \n \r \t, others as \u00XX), invalid UTF-8
// replaced with U+FFFD, everything else as it stands.
void AppendJsonString(std::string& out, std::string_view text);

std::string WriteJson(const boost::json::value& value, JsonLayout layout = JsonLayout::kCompact);

}  // namespace halcy
