#pragma once
// JSON text the way Discord's API writes it: ", " between members and ": "
// after keys, e.g. {"message": "Unknown Channel", "code": 10003}.
#include <string>

#include <boost/json/value.hpp>

namespace halcy::standin {

// Invalid UTF-8 in a string comes out as U+FFFD, so an answer is always valid.
std::string DiscordJson(const boost::json::value& value);

}  // namespace halcy::standin
