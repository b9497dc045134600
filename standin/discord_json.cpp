#include "standin/discord_json.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace halcy::standin {
namespace {

void WriteString(std::string& out, std::string_view raw) {
  // Invalid UTF-8 comes out as U+FFFD, so an answer is always valid.
  std::string repaired;
  std::string_view text = raw;
  if (!halcy::IsValidUtf8(raw)) text = repaired = halcy::ToValidUtf8(raw);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void Write(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(value.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(value.get_uint64()); break;
    case boost::json::kind::double_: out += fmt::format("{}", value.get_double()); break;
    case boost::json::kind::string: WriteString(out, value.get_string()); break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ", ";
        first = false;
        Write(out, element);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& entry : value.get_object()) {
        if (!first) out += ", ";
        first = false;
        WriteString(out, entry.key());
        out += ": ";
        Write(out, entry.value());
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string DiscordJson(const boost::json::value& value) {
  std::string out;
  Write(out, value);
  return out;
}

}  // namespace halcy::standin
