/*
 * Request bodies are written compact through WriteJson, leaving escaping to support/json_text.hpp.
 */
#include "discord/http/json_text.hpp"

#include "support/json_text.hpp"

namespace halcy::discord::http {

std::string SerializeBody(const boost::json::value& body) { return WriteJson(body, JsonLayout::kCompact); }

}  // namespace halcy::discord::http
