#pragma once
// One request to the dashboard and its answer, apart from the sockets, and
// the reading of what a browser sends: cookies, forms, queries.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halcy::dashboard {

struct WebRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(std::string_view lower_name) const;
  // The named cookie's value; empty when the browser sent none.
  std::string Cookie(std::string_view name) const;
};

struct WebResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// "a=1&b=x%20y" (application/x-www-form-urlencoded, also a query): '+' is a
// space, %XX a byte; a later repeat of a name wins.
std::map<std::string, std::string> ReadForm(std::string_view text);

}  // namespace halcy::dashboard
