#include "discord/http/route.hpp"

#include "discord/http/url.hpp"

namespace halcy::discord::http {

std::string_view MethodName(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
  }
  return "GET";
}

bool SafeToRepeat(Method method) {
  // PUT and DELETE are idempotent at Discord (a second ban, role add or
  // removal changes nothing); POST and PATCH are not repeated.
  return method == Method::kGet || method == Method::kPut || method == Method::kDelete;
}

std::string RouteId(const Route& route) {
  std::string id(MethodName(route.method));
  id += ' ';
  id += route.path;
  return id;
}

[[nodiscard]] Result<FilledRoute> FillRoute(const Route& route, std::span<const std::string> params) {
  FilledRoute out;
  std::size_t next = 0;
  std::string_view path = route.path;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] != '{') {
      out.path.push_back(path[i++]);
      continue;
    }
    const auto close = path.find('}', i);
    const std::string_view name = path.substr(i + 1, close - i - 1);
    if (next >= params.size()) {
      return Fail("route " + RouteId(route) + " needs more parameters");
    }
    const std::string& value = params[next++];
    if (value.empty() || value == "." || value == "..") {
      return Fail("invalid value for " + std::string(name) + ": \"" + value + "\"");
    }
    out.path += PercentEncode(value);
    if (name == route.major) out.major_value = value;
    i = close + 1;
  }
  if (next != params.size()) return Fail("route " + RouteId(route) + " takes fewer parameters");
  return out;
}

}  // namespace halcy::discord::http
