#include "discord/http/json_text.hpp"

#include <boost/json/serialize.hpp>

namespace halcy::discord::http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes
// there are not one. *consumed receives how many bytes an invalid sequence
// covers (its maximal subpart, at least one byte).
std::size_t ValidSequence(std::string_view text, std::size_t i, std::size_t* consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  *consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char c = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    *consumed = k + 1;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t consumed = 0;
    const std::size_t n = ValidSequence(text, i, &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void Repair(boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string: {
      auto& s = value.get_string();
      if (!IsValidUtf8(s)) s = ToValidUtf8(s);
      break;
    }
    case boost::json::kind::array:
      for (auto& element : value.get_array()) Repair(element);
      break;
    case boost::json::kind::object: {
      auto& object = value.get_object();
      bool keys_valid = true;
      for (auto& entry : object) {
        if (!IsValidUtf8(entry.key())) keys_valid = false;
        Repair(entry.value());
      }
      if (!keys_valid) {
        boost::json::object repaired;
        for (auto& entry : object) repaired[ToValidUtf8(entry.key())] = std::move(entry.value());
        object = std::move(repaired);
      }
      break;
    }
    default:
      break;
  }
}

bool NeedsRepair(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return !IsValidUtf8(value.get_string());
    case boost::json::kind::array:
      for (const auto& element : value.get_array()) {
        if (NeedsRepair(element)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& entry : value.get_object()) {
        if (!IsValidUtf8(entry.key()) || NeedsRepair(entry.value())) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t consumed = 0;
    const std::size_t n = ValidSequence(text, i, &consumed);
    if (n == 0) {
      out += kReplacement;
      i += consumed;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string SerializeBody(const boost::json::value& body) {
  if (!NeedsRepair(body)) return boost::json::serialize(body);
  boost::json::value copy = body;
  Repair(copy);
  return boost::json::serialize(copy);
}

}  // namespace halcy::discord::http
