#pragma once
// The REST routes the stand-in serves, and matching a request path to one.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halcy::standin {

struct ApiRoute {
  std::string_view method;
  std::string_view path;   // Discord's template, e.g. "/channels/{channel_id}"
  std::string_view major;  // the parameter that splits its rate limit, or empty
};

std::span<const ApiRoute> ApiRoutes();

struct RouteMatch {
  const ApiRoute* route = nullptr;            // null: the path matched, not the method
  std::map<std::string, std::string> params;  // decoded
};

// Matches a path below the API prefix ("/channels/1/messages"). None: no
// route has that path at all.
std::optional<RouteMatch> MatchRoute(std::string_view method, std::string_view path);

// Decodes %XX escapes (and '+' as a blank when plus_is_space, for queries).
std::string PercentDecode(std::string_view text, bool plus_is_space = false);

// Splits "a=1&b=2" into decoded pairs.
std::map<std::string, std::string> ParseQuery(std::string_view query);

}  // namespace halcy::standin
