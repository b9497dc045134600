/*
 * Sends REST requests to Discord and turns their outcomes into JSON, text or an Error. A request
 * is first prepared into its HTTP form, then takes a ticket from the rate limiter, goes out
 * through the connection pool, and has its answer's rate limit figures fed back to the limiter
 * before anything else is decided about it. One loop, Conclude, does this for single requests and
 * for pairs, and retries rate limits, lost connections and passing server errors, each within a
 * limit from the options. Calls block the calling thread, backoff sleeps included. Error texts
 * made from an answer or a transport failure have the bot token taken out.
 */
#include "discord/http/client.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include <boost/beast/http/status.hpp>
#include <boost/json/parse.hpp>

#include "discord/http/json_text.hpp"
#include "discord/model/message_body.hpp"
#include "discord/model/parse_buffer.hpp"
#include "metrics/metrics.hpp"
#include "support/console.hpp"

namespace halcy::discord::http {
namespace {

// Discord's limit on the X-Audit-Log-Reason header, in characters.
constexpr std::size_t kAuditLogReasonMax = 512;

// Reads the number at the start of the text and ignores what follows it. Empty, malformed,
// out-of-range and infinite or NaN input all give nullopt, so a header without a usable value
// counts as absent.
std::optional<double> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> Integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Removes every occurrence of the token from a text bound for an error.
std::string WithoutToken(std::string text, const std::string& token) {
  // An empty token would be found at every position, and the loop would never run out of matches.
  if (token.empty()) return text;
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), "[token]");
  }
  return text;
}

// The cast to unsigned char matters: std::isspace is undefined for negative values, which bytes of
// UTF-8 text become where char is signed.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Gathers what one answer says about rate limits, for any status. Headers that are missing or
// unreadable leave their field without a value rather than as zero, so that "not told" stays
// distinct from "none remaining".
RateLimitAnswer ReadRateLimitAnswer(const HttpResponse& response) {
  RateLimitAnswer answer;
  answer.status = response.status;
  if (response.HasHeader("x-ratelimit-bucket")) {
    answer.bucket = std::string(response.Header("x-ratelimit-bucket"));
  }
  answer.limit = Integer(response.Header("x-ratelimit-limit"));
  answer.remaining = Integer(response.Header("x-ratelimit-remaining"));
  answer.reset = Number(response.Header("x-ratelimit-reset"));
  answer.reset_after = Number(response.Header("x-ratelimit-reset-after"));
  answer.scope = std::string(response.Header("x-ratelimit-scope"));
  const auto global = response.Header("x-ratelimit-global");
  answer.global = global == "true" || global == "True";
  // A 429 also carries its wait in the JSON body, which is preferred; the retry-after header
  // serves when the body is not a JSON object or holds no such number. The body can turn the
  // global flag on but does not turn off what the header said.
  if (response.status == 429) {
    boost::system::error_code ec;
    const auto body = boost::json::parse(response.body, ec);
    if (!ec && body.is_object()) {
      const auto& object = body.get_object();
      if (const auto* retry = object.if_contains("retry_after"); retry && retry->is_number()) {
        answer.retry_after = retry->to_number<double>();
      }
      if (const auto* g = object.if_contains("global"); g && g->is_bool() && g->get_bool()) {
        answer.global = true;
      }
    }
    if (!answer.retry_after) answer.retry_after = Number(response.Header("retry-after"));
  }
  return answer;
}

// Builds text such as "HTTP 404 Not Found, {...}" from a failed answer. A body that is not a JSON
// object is left out, so an HTML page from a proxy does not end up in the error.
Error HttpError(const HttpResponse& response) {
  std::string text = "HTTP " + std::to_string(response.status);
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  if (!reason.empty() && reason != "<unknown-status>") {
    text += ' ';
    text += std::string_view(reason.data(), reason.size());
  }
  std::string code;
  boost::system::error_code ec;
  const auto body = boost::json::parse(response.body, ec);
  if (!ec && body.is_object()) {
    // Discord's JSON error as it sent it, so its message and code read as
    // the documentation shows them.
    std::string shown = ToValidUtf8(Trimmed(response.body));
    if (shown.size() > 2000) shown = shown.substr(0, 2000) + "...";
    text += ", ";
    text += shown;
    // Only an integer code is taken: {"code": 50001} gives "50001", while a string or a missing
    // code leaves it empty.
    if (const auto* c = body.get_object().if_contains("code"); c && c->is_int64()) {
      code = std::to_string(c->get_int64());
    }
  }
  return Error(ErrorSource::DiscordRest, std::move(text), response.status, std::move(code));
}

boost::json::value ParseAnswer(std::string_view body, boost::system::error_code& ec) {
  // The tree of an answer takes about twice its text; a block past this size
  // would come from mmap and cost system calls, and the rest of a larger
  // tree comes from the heap.
  constexpr std::size_t kLargestBlock = std::size_t{64} << 10;
  // A body of 1000 bytes gets a block of 2512; from 32512 bytes on, the block stays at 64 KiB.
  ParseBuffer buffer(std::min(body.size() * 2 + 512, kLargestBlock));
  return buffer.Parse(body, ec);
}

Result<std::unique_ptr<Client>> Client::Create(ClientOptions options) {
  auto base = ParseBaseUrl(options.base_url);
  if (!base) return std::unexpected(base.error());
  if (options.token.empty()) return Fail("the Discord bot token is empty");
  // The token becomes part of the Authorization header, where a line break would end the header
  // and start another. The User-Agent's parts are checked below for the same reason.
  if (options.token.find_first_of("\r\n") != std::string::npos) {
    return Fail("the Discord bot token holds a line break");
  }
  if ((options.library_url + options.library_version).find_first_of("\r\n") != std::string::npos) {
    return Fail("the User-Agent's address or version holds a line break");
  }
  return std::unique_ptr<Client>(new Client(std::move(options), std::move(*base)));
}

// The initializers read options_, not the parameter, which has been moved from by then. Members
// are initialized in the order of their declaration, so options_ must be declared ahead of those
// built from it.
Client::Client(ClientOptions options, BaseUrl base)
    : options_(std::move(options)),
      base_(base),
      authorization_("Bot " + options_.token),
      user_agent_("DiscordBot (" + options_.library_url + ", " + options_.library_version + ")"),
      pool_(base_, PoolOptions{.max_connections = options_.max_connections,
                               .connect_timeout = options_.connect_timeout,
                               .request_timeout = options_.request_timeout}),
      limiter_(options_.global_limit_per_second) {}

Result<boost::json::value> AnswerJson(const Route& route, const TextAnswer& answer) {
  // A success without content, such as a 204, becomes JSON null instead of a parse error.
  if (answer.body.empty()) return boost::json::value(nullptr);
  boost::system::error_code ec;
  auto value = ParseAnswer(answer.body, ec);
  if (ec) return Fail(ErrorSource::DiscordRest, "Discord sent an answer to " + RouteId(route) + " that is not JSON");
  return value;
}

// A request made ready for the wire: its route filled in, its HTTP form.
struct Client::Prepared {
  std::string route_id;
  std::string major;
  Method method = Method::kGet;
  bool in_order = false;
  // The caller's word that sending the request twice does no harm, even with a method that is not
  // otherwise repeated after a lost connection.
  bool repeatable = false;
  Priority priority = Priority::Interactive;
  HttpRequest http;
};

// Does all the work that can fail without the network, so a bad route parameter is reported before
// a ticket is taken. The result is not changed by sending, and every retry uses it again.
Result<Client::Prepared> Client::Prepare(const Request& request) const {
  auto filled = FillRoute(request.route, request.params);
  if (!filled) return std::unexpected(filled.error());
  Prepared prepared;
  prepared.route_id = RouteId(request.route);
  prepared.major = std::move(filled->major_value);
  prepared.method = request.route.method;
  prepared.in_order = request.route.in_order;
  prepared.repeatable = request.repeatable;
  prepared.priority = request.priority;

  HttpRequest& http = prepared.http;
  http.method = MethodName(prepared.method);
  http.target = base_.path + filled->path;
  // The first pair opens the query and the others extend it: limit=50 and after=7 give
  // "?limit=50&after=7". Names and values are encoded separately, so an "&" or "=" inside a value
  // does not split it.
  for (std::size_t i = 0; i < request.query.size(); ++i) {
    http.target += i == 0 ? '?' : '&';
    http.target += PercentEncode(request.query[i].first);
    http.target += '=';
    http.target += PercentEncode(request.query[i].second);
  }
  http.headers = {{"Authorization", authorization_}, {"User-Agent", user_agent_}};
  if (!request.audit_log_reason.empty()) {
    // Discord refuses a reason longer than 512 characters in the header; the
    // reason is cut to fit (whole characters, "…" last) rather than failing
    // the kick or ban it explains.
    http.headers.emplace_back("X-Audit-Log-Reason",
                              PercentEncode(CutText(request.audit_log_reason, kAuditLogReasonMax)));
  }
  if (request.body) {
    http.body = SerializeBody(*request.body);
    http.has_body = true;
  }
  return prepared;
}

namespace {

// Requests under way, for the in-flight gauge.
struct InFlight {
  metrics::Metrics* metrics;
  int count;
  InFlight(metrics::Metrics* m, int n) : metrics(m), count(n) {
    if (metrics)
      for (int i = 0; i < count; ++i) metrics->RestStarted();
  }
  ~InFlight() {
    if (metrics)
      for (int i = 0; i < count; ++i) metrics->RestEnded();
  }
  // A copy would report the same requests as ended a second time when it is destroyed.
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

}  // namespace

Result<boost::json::value> Client::Send(const Request& request) {
  auto answer = SendText(request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return AnswerJson(request.route, *answer);
}

Result<TextAnswer> Client::SendText(const Request& request) {
  auto prepared = Prepare(request);
  if (!prepared) return std::unexpected(prepared.error());
  // Counted only once the request is ready, and until Conclude returns, so retries and the sleeps
  // between them belong to one request under way.
  const InFlight in_flight(options_.metrics, 1);
  return Conclude(*prepared, std::nullopt);
}

// Sends two requests side by side through the pool, then lets Conclude judge each answer as if it
// had been sent alone. Only the first try is shared: a request that needs a retry repeats on its
// own.
std::pair<Result<TextAnswer>, Result<TextAnswer>> Client::SendBothText(const Request& first, const Request& second) {
  auto one = Prepare(first);
  auto two = Prepare(second);
  if (!one || !two) {
    // One bad request does not hold back the other. Both take the single path, one after the
    // other, where the bad one yields its own error and the good one is still sent.
    auto answer = SendText(first);
    return {std::move(answer), SendText(second)};
  }
  metrics::Metrics* const metrics = options_.metrics;
  const InFlight in_flight(metrics, 2);
  const auto asked = std::chrono::steady_clock::now();
  FirstTry first_try{.ticket = limiter_.Acquire(one->route_id, one->major, false, one->in_order, one->priority),
                     .answer = {}};
  FirstTry second_try{.ticket = limiter_.Acquire(two->route_id, two->major, false, two->in_order, two->priority),
                      .answer = {}};
  if (metrics) {
    // Neither request leaves before both tickets are there, so each is charged the whole wait: 30
    // ms for the first ticket and 20 ms for the second count as 50 ms twice.
    const auto waited = std::chrono::steady_clock::now() - asked;
    metrics->BucketWaited(waited);
    metrics->BucketWaited(waited);
  }
  auto answers = pool_.SendBoth(one->http, two->http);
  first_try.answer = std::move(answers.first);
  second_try.answer = std::move(answers.second);
  auto answer = Conclude(*one, std::move(first_try));
  return {std::move(answer), Conclude(*two, std::move(second_try))};
}

// Runs a prepared request to its final result. Given a first try, the first pass judges that
// answer instead of sending. Rate limits and failures are counted apart, so waiting out a 429 does
// not use up a retry meant for errors.
Result<TextAnswer> Client::Conclude(const Prepared& prepared, std::optional<FirstTry> first_try) {
  const std::string& route_id = prepared.route_id;
  const Method method = prepared.method;
  metrics::Metrics* const metrics = options_.metrics;
  int failures = 0;
  int limited = 0;
  for (;;) {
    std::optional<RateLimiter::Ticket> ticket;
    std::expected<HttpResponse, TransportError> answer;
    if (first_try) {
      // Sent already, beside another request.
      ticket = std::move(first_try->ticket);
      answer = std::move(first_try->answer);
      // Emptied so that the next pass takes a ticket and sends; left set, it would have the loop
      // judge a moved-from answer.
      first_try.reset();
    } else {
      const auto asked = std::chrono::steady_clock::now();
      ticket = limiter_.Acquire(route_id, prepared.major, limited > 0 || (prepared.in_order && failures > 0),
                                prepared.in_order, prepared.priority);
      if (metrics) metrics->BucketWaited(std::chrono::steady_clock::now() - asked);
      answer = pool_.Send(prepared.http);
    }
    if (metrics) metrics->RestAnswered(route_id, answer ? answer->status : 0);
    if (!answer) {
      // The ticket is completed before any backoff sleep, so it is not held meanwhile. Without an
      // answer there are no figures to pass on.
      limiter_.Complete(*ticket, nullptr);
      // After a broken connection Discord may have carried out the request already. It is sent
      // again only if the method or the caller allows a repeat, or the transport knows it was not
      // processed.
      const bool may_repeat = SafeToRepeat(method) || prepared.repeatable || !answer.error().maybe_processed;
      if (may_repeat && failures < options_.max_retries) {
        // Quiet, as for server errors below: a request that finally fails
        // is reported once, by its caller.
        const auto wait = options_.retry_backoff * (1 << failures++);
        if (metrics) metrics->RestRetried("connection");
        std::this_thread::sleep_for(wait);
        continue;
      }
      return Fail(ErrorSource::DiscordRest,
                  WithoutToken("Discord request " + route_id + " failed: " + answer.error().text, options_.token));
    }
    const auto rate = ReadRateLimitAnswer(*answer);
    limiter_.Complete(*ticket, &rate);
    const int status = answer->status;
    // There is no sleep in this branch: Complete has just given the limiter the wait, and the next
    // pass goes back through Acquire. Once the retries are spent, the 429 falls through and is
    // returned as an HTTP error.
    if (status == 429 && limited < options_.max_rate_limit_retries) {
      ++limited;
      if (metrics) metrics->RateLimited(rate.global ? "global" : rate.scope.empty() ? "user" : rate.scope);
      LogF("Discord rate limit on {} (scope {}): waiting {:.3f} s", route_id,
           rate.scope.empty() ? std::string("user") : Escape(rate.scope), rate.retry_after.value_or(0.0));
      continue;
    }
    // Discord's passing server errors, for every method: a repeated Create
    // Message carries its nonce, which Discord answers with the first message.
    // Retries are quiet; a request that finally fails says so once, where
    // its caller reports the error.
    const bool passing = status == 500 || status == 502 || status == 503 || status == 504;
    if (passing && failures < options_.max_retries) {
      // The wait doubles with each failure, and connection failures share the count. With a
      // backoff of 250 ms and three retries, the waits are 250, 500 and 1000 ms, and a fourth
      // failure is final.
      const auto wait = options_.retry_backoff * (1 << failures++);
      if (metrics) metrics->RestRetried("server_error");
      std::this_thread::sleep_for(wait);
      continue;
    }
    if (status >= 200 && status < 300) {
      std::string& body = answer->body;
      // The reader sized the buffer for this room already when the answer
      // gave its length.
      if (body.capacity() - body.size() < kAnswerPadding) body.reserve(body.size() + kAnswerPadding);
      // The room after the text is read as the text's padding: written once
      // (zeros) so that no byte of it is left as the heap had it.
      const std::size_t size = body.size();
      // Growing to the capacity writes the zeros, and shrinking back keeps the buffer: 200 bytes
      // of text in a capacity of 300 end with 100 zeroed bytes behind them and a size of 200.
      body.resize(body.capacity());
      body.resize(size);
      return TextAnswer{std::move(body)};
    }
    // The error text quotes the body, so the token is removed here as well as from transport
    // failures.
    const Error error = HttpError(*answer);
    return std::unexpected(error.WithText(WithoutToken(error.text(), options_.token)));
  }
}

}  // namespace halcy::discord::http
