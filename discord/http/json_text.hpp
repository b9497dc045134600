#pragma once
// The text of every JSON body the client sends.
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "support/utf8.hpp"

namespace halcy::discord::http {

// Invalid UTF-8 in outgoing text becomes U+FFFD (support/utf8.hpp).
using halcy::ToValidUtf8;

// Serialises a JSON value as a request body, compact, with every string (and
// every object key) escaped by halcy::AppendJsonString (support/json_text.hpp),
// which repairs invalid UTF-8: the body is always valid JSON in UTF-8,
// whatever bytes the caller's text held.
std::string SerializeBody(const boost::json::value& body);

}  // namespace halcy::discord::http
