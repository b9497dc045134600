#pragma once
// A plain HTTP/1.1 client for tests: one request on a connection of its own,
// the whole answer read.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace halcy::testing {

struct HttpAnswer {
  int status = 0;                              // 0: no answer (the connection failed)
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

HttpAnswer HttpFetch(const std::string& host, std::uint16_t port, const std::string& target,
                     const std::string& method = "GET");

// A request with a body and header lines of the test's own.
HttpAnswer HttpSend(const std::string& host, std::uint16_t port, const std::string& method, const std::string& target,
                    const std::map<std::string, std::string>& headers, const std::string& body);

// The same against "host:port".
HttpAnswer HttpFetch(const std::string& address, const std::string& target, const std::string& method = "GET");

// Percent-encodes a query parameter's value.
std::string QueryEscape(const std::string& value);

}  // namespace halcy::testing
