#include "discord/http/json_text.hpp"

#include <boost/json/serialize.hpp>

#include "support/utf8.hpp"

namespace halcy::discord::http {
namespace {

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

std::string SerializeBody(const boost::json::value& body) {
  if (!NeedsRepair(body)) return boost::json::serialize(body);
  boost::json::value copy = body;
  Repair(copy);
  return boost::json::serialize(copy);
}

}  // namespace halcy::discord::http
