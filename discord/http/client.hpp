#pragma once
// The REST client: one object per bot token, shared by every thread.
//
// Send takes a route and its parameters, waits for the rate limiter, sends the
// request over a pooled keep-alive connection (written and read on the
// caller's own thread, which blocks meanwhile) and returns Discord's JSON answer (null for
// 204 No Content). 429 answers are waited out and the
// request sent again; 500, 502, 503 and 504 answers are retried a bounded
// number of times with backoff, and so are lost connections when the request
// is safe to repeat. A failed
// request gives an Error whose text is "HTTP <status> <reason>" followed by
// Discord's JSON error body, whose status is the HTTP status and whose code is
// Discord's JSON error code. The token never appears in any error text.
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "discord/http/connection_pool.hpp"
#include "discord/http/rate_limiter.hpp"
#include "discord/http/route.hpp"
#include "support/error.hpp"

namespace halcy::metrics {
class Metrics;
}

namespace halcy::discord::http {

inline constexpr const char* kDefaultBaseUrl = "https://discord.com/api/v10";

struct ClientOptions {
  std::string token;                       // the bot token, without "Bot "
  std::string base_url = kDefaultBaseUrl;  // http:// for the stand-in on loopback
  int global_limit_per_second = 50;        // raise only when Discord granted more
  // Connections kept open: the number of requests under way at once (twice
  // the session's workers, for SendBoth), so that none waits for a connection.
  std::size_t max_connections = 32;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};
  int max_retries = 3;                           // 5xx, or a lost connection of a repeatable request
  std::chrono::milliseconds retry_backoff{200};  // doubled at each retry
  int max_rate_limit_retries = 20;               // 429 answers waited out per request
  std::string library_url = "https://github.com/halcy-bot/halcy";
  std::string library_version = "1.0";
  // Where requests, 429s, retries and bucket waits are counted; none: not.
  metrics::Metrics* metrics = nullptr;
};

struct Request {
  Route route;
  std::vector<std::string> params{};                         // placeholders, in order
  std::vector<std::pair<std::string, std::string>> query{};  // percent-encoded on sending
  std::optional<boost::json::value> body{};                  // JSON body, if any
  std::string audit_log_reason{};                            // X-Audit-Log-Reason when set, cut to 512 characters
  // Sending it twice does no harm although the method is not idempotent
  // (Create Message with an enforced nonce): a lost connection is retried.
  bool repeatable = false;
  // Background: it leaves a share of the global limit to the others.
  Priority priority = Priority::Interactive;
};

// Room kept after a successful answer's body in its buffer (SendText), for
// a JSON reader that reads past the end of its text (kJsonPadding).
inline constexpr std::size_t kAnswerPadding = 64;

// A successful answer's body as Discord sent it (empty for 204 No Content);
// its buffer goes on for at least kAnswerPadding bytes after it, all zeros.
struct TextAnswer {
  std::string body;
};

class Client {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Client>> Create(ClientOptions options);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] Result<boost::json::value> Send(const Request& request);
  // The same, with the answer's text left for the caller to read:
  // AnswerJson(request.route, answer) is what Send gives.
  [[nodiscard]] Result<TextAnswer> SendText(const Request& request);
  // Two requests sent at once, over two connections (see
  // ConnectionPool::SendBoth), each then waited out, retried and answered
  // as SendText does; the answers in the requests' order.
  [[nodiscard]] std::pair<Result<TextAnswer>, Result<TextAnswer>> SendBothText(const Request& first,
                                                                               const Request& second);

  // The User-Agent this client sends: "DiscordBot (<url>, <version>)".
  const std::string& UserAgent() const { return user_agent_; }
  std::size_t ConnectionsOpened() const { return pool_.ConnectionsOpened(); }
  std::size_t HostResolutions() const { return pool_.Resolutions(); }
  std::size_t OpenConnections() const { return pool_.OpenConnections(); }
  const RateLimiter& Limiter() const { return limiter_; }

 private:
  struct Prepared;
  // A request's first try, made beside another's.
  struct FirstTry {
    RateLimiter::Ticket ticket;
    std::expected<HttpResponse, TransportError> answer;
  };
  Client(ClientOptions options, BaseUrl base);
  [[nodiscard]] Result<Prepared> Prepare(const Request& request) const;
  // Sends (unless first_try holds the first answer), waits out 429s, retries
  // and gives the answer's text.
  [[nodiscard]] Result<TextAnswer> Conclude(const Prepared& prepared, std::optional<FirstTry> first_try);

  ClientOptions options_;
  BaseUrl base_;
  std::string authorization_;
  std::string user_agent_;
  ConnectionPool pool_;
  RateLimiter limiter_;
};

// A successful answer's body as JSON, parsed as boost::json::parse does,
// into one block of memory sized for it that goes with the value (see
// discord/model/parse_buffer.hpp).
boost::json::value ParseAnswer(std::string_view body, boost::system::error_code& ec);

// A successful answer as Send gives it: null when the body is empty, an
// error naming the route when it is not JSON.
[[nodiscard]] Result<boost::json::value> AnswerJson(const Route& route, const TextAnswer& answer);

// The rate-limit facts of an answer: headers, and for a 429 its JSON body.
RateLimitAnswer ReadRateLimitAnswer(const HttpResponse& response);

// "HTTP 404 Not Found, {"message": "Unknown Channel", "code": 10003}" and
// the code 10003, from an answer that is not a success.
Error HttpError(const HttpResponse& response);

}  // namespace halcy::discord::http
