#pragma once
// The text of every JSON body the client sends.
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace halcy::discord::http {

// Returns text with each invalid UTF-8 sequence replaced by U+FFFD, the way
// Discord shows such bytes. Valid text comes back unchanged. Overlong forms,
// surrogates (U+D800..U+DFFF) and code points above U+10FFFF are invalid; a
// truncated sequence counts as one invalid sequence (the maximal subpart rule
// of Unicode, chapter 3).
std::string ToValidUtf8(std::string_view text);

// Serialises a JSON value as a request body. Every string (and every object
// key) holding invalid UTF-8 is repaired with ToValidUtf8 on the way, so the
// body is always valid JSON in UTF-8, whatever bytes the caller's text held.
std::string SerializeBody(const boost::json::value& body);

}  // namespace halcy::discord::http
