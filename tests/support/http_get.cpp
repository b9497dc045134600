/*
 * Sends one HTTP request over a fresh connection with blocking Boost.Asio and Beast calls and
 * gives back the parsed answer. Both HttpFetch forms end in HttpSend, which turns an exception
 * from resolving, connecting, writing or reading into status 0. QueryEscape stands apart and
 * prepares values for a target.
 */
#include "tests/support/http_get.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cctype>

namespace halcy::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;

HttpAnswer HttpFetch(const std::string& host, std::uint16_t port, const std::string& target,
                     const std::string& method) {
  return HttpSend(host, port, method, target, {}, {});
}

HttpAnswer HttpSend(const std::string& host, std::uint16_t port, const std::string& method, const std::string& target,
                    const std::map<std::string, std::string>& headers, const std::string& body) {
  HttpAnswer answer;
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::socket socket(io);
    asio::connect(socket, resolver.resolve(host, std::to_string(port)));
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, host);
    // set replaces a field of the same name, so a test can override the Host line above by passing
    // its own.
    for (const auto& [name, value] : headers) request.set(name, value);
    request.keep_alive(false);
    // prepare_payload adds the Content-Length that tells the server where the body ends.
    if (!body.empty()) {
      request.body() = body;
      request.prepare_payload();
    }
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The limit is 64 MiB; a longer body makes read throw, which ends as status 0.
    parser.body_limit(64u << 20);
    // An answer to HEAD may state a Content-Length yet brings no body. Without skip the parser
    // would wait for those bytes.
    if (method == "HEAD") parser.skip(true);
    http::read(socket, buffer, parser);
    const auto& response = parser.get();
    answer.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Of several fields with the same name, the last one read stays in the map.
      answer.headers[name] = std::string(field.value());
    }
    answer.body = response.body();
  } catch (const std::exception&) {
    answer.status = 0;
  }
  return answer;
}

HttpAnswer HttpFetch(const std::string& address, const std::string& target, const std::string& method) {
  // The port follows the last colon. The address must end in a number, because stoi throws
  // otherwise, and here that is outside HttpSend's try block.
  const auto colon = address.rfind(':');
  return HttpFetch(address.substr(0, colon), static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))), target,
                   method);
}

std::string QueryEscape(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Going through unsigned char keeps bytes from 0x80 up positive, as isalnum and the shift to a
  // table index need. A blank, 0x20, becomes %20, and a two-byte UTF-8 character becomes two
  // escapes.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace halcy::testing
