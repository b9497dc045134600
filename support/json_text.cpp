/*
 * Serializes a tree of Boost.JSON values by recursive descent into one growing string. Write
 * appends scalars itself and calls itself for array elements and object members, while string
 * values and keys go through AppendJsonString, which repairs the bytes before it escapes them. The
 * layout decides the separators and the form of floating-point numbers, and is passed down
 * unchanged so that a document has one style throughout.
 */
#include "support/json_text.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "support/utf8.hpp"

namespace halcy {
namespace {

// Appends to `out` and never clears it, which lets nested calls share one buffer. The recursion
// goes as deep as the value nests.
void Write(std::string& out, const boost::json::value& value, JsonLayout layout) {
  const char* member_separator = layout == JsonLayout::kDiscord ? ", " : ",";
  const char* key_separator = layout == JsonLayout::kDiscord ? ": " : ":";
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out += std::to_string(value.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(value.get_uint64());
      break;
    case boost::json::kind::double_:
      // 1.5 is written as 1.5 for kDiscord and as 1.5E0 by Boost.JSON. fmt picks the shortest
      // digits that read back as the same double.
      out += layout == JsonLayout::kDiscord ? fmt::format("{}", value.get_double()) : boost::json::serialize(value);
      break;
    case boost::json::kind::string:
      AppendJsonString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        // The separator goes before each element but the first, so none trails the last and an
        // empty array is "[]".
        if (!first) out += member_separator;
        first = false;
        Write(out, element, layout);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& entry : value.get_object()) {
        if (!first) out += member_separator;
        first = false;
        AppendJsonString(out, entry.key());
        out += key_separator;
        Write(out, entry.value(), layout);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string repaired;
  std::string_view text = raw;
  // `repaired` lives outside this statement because `text` views it until the loop ends. Valid
  // input, the usual case, is not copied.
  if (!IsValidUtf8(raw)) text = repaired = ToValidUtf8(raw);
  out.push_back('"');
  // Going byte by byte cannot split a character: each byte of a multi-byte UTF-8 sequence is 0x80
  // or above, so it matches no case below and is copied unchanged.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string WriteJson(const boost::json::value& value, JsonLayout layout) {
  std::string out;
  Write(out, value, layout);
  return out;
}

}  // namespace halcy
