/*
 * Takes one parsed HTTP request to one answer without touching a socket. Handle opens a log entry,
 * has Answer decide the reply, then records what was sent. Answer is a chain of gates: OAuth
 * pages, prefix, bot token, route, planned faults, the global limit and the route's bucket, and
 * then the world. A request turned away at one gate does not reach the next, so a 401 or 404 uses
 * up no bucket. The log, its numbering and the 429 counts share log_mutex_, which Handle takes
 * only after the answer exists.
 */
#include "standin/rest_service.hpp"

#include <cmath>
#include <cstdlib>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "standin/api_routes.hpp"
#include "standin/discord_json.hpp"
#include "standin/world.hpp"
#include "standin/world_state.hpp"

namespace halcy::standin {
namespace {

namespace json = boost::json;

// Discord's limit on the X-Audit-Log-Reason header, in characters once
// decoded.
constexpr std::size_t kAuditLogReasonMax = 512;

// A null body leaves the text empty instead of writing "null", which is how a 204 goes out without
// content.
PlainAnswer JsonAnswer(int status, const json::value& body) {
  PlainAnswer answer;
  answer.status = status;
  if (!body.is_null()) answer.body = DiscordJson(body);
  return answer;
}

// A stable bucket hash per route, as Discord hands out opaque ones.
std::string BucketHash(std::string_view method, std::string_view route) {
  // Works in the manner of FNV-1a: xor a byte in, then multiply, with the product wrapping modulo
  // 2^64 as unsigned arithmetic allows. No seed or address enters, so a route keeps its bucket
  // name from run to run.
  std::uint64_t hash = 1469598103934665603ull;
  for (std::string_view part : {method, std::string_view(" "), route}) {
    for (unsigned char c : part) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  }
  // Padded with zeros to 16 hex digits, so a small hash is as long as a large one.
  return fmt::format("{:016x}", hash);
}

// Three decimals, so 1.5 becomes "1.500".
std::string Seconds(double value) { return fmt::format("{:.3f}", value); }

// Discord's own 429s come through its proxy and say so; clients tell them
// from a ban of the address (Cloudflare's, without it) by this header.
constexpr const char* kVia = "1.1 google";

}  // namespace

namespace {
// The option wins over the environment variable. getenv returns null for an unset variable, and
// std::string must not be built from null, hence the test.
std::string AnswerLogFolder(const RestServerOptions& options) {
  if (!options.answer_log.empty()) return options.answer_log;
  const char* folder = std::getenv("HALCY_STANDIN_ANSWER_LOG");
  return folder == nullptr ? std::string() : std::string(folder);
}
}  // namespace

// answers_ is built from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before answers_ in the class, since members are initialized in
// declaration order.
RestService::RestService(World& world, RestServerOptions options)
    : world_(world), options_(std::move(options)), oauth_(world), answers_(AnswerLogFolder(options_)) {}

PlainAnswer RestService::Handle(const PlainRequest& request) {
  LoggedRequest entry;
  entry.method = request.method;
  entry.target = request.target;
  // Without a '?' find returns npos, and substr then keeps the whole target.
  entry.path = request.target.substr(0, request.target.find('?'));
  entry.headers = request.headers;
  entry.body = request.body;
  entry.connection = request.connection;
  entry.received = std::chrono::steady_clock::now();
  // Runs without log_mutex_, so readers of the log do not wait for a request being served. It also
  // fills in entry.route once a route has matched.
  PlainAnswer answer = Answer(request, entry);
  // Status 0 in the log marks a connection that was closed without an answer.
  entry.status = answer.drop ? 0 : answer.status;
  for (const auto& [name, value] : answer.headers) entry.answer_headers[name] = value;
  if (!answer.drop && entry.path.starts_with(options_.api_prefix + "/")) {
    const auto query_at = request.target.find('?');
    // Paths are recorded without the prefix: "/api/v10/users/@me" becomes "/users/@me". The views
    // point into entry and request, so this has to come before entry is moved into the log.
    answers_.Record(
        entry.method, std::string_view(entry.path).substr(options_.api_prefix.size()),
        query_at == std::string::npos ? std::string_view() : std::string_view(request.target).substr(query_at + 1),
        answer.status, answer.body);
  }
  std::lock_guard lock(log_mutex_);
  // The global header alone tells the two scopes apart; a 429 without it counts as "user", also
  // when a planned failure produced it.
  if (answer.status == 429 && !answer.drop) {
    bool global = false;
    for (const auto& [name, value] : answer.headers) {
      if (name == "X-RateLimit-Global") global = true;
    }
    ++too_many_[global ? "global" : "user"];
  }
  // Entries are added once answered, so the log is in order of completion; `received` holds the
  // arrival time.
  log_.push_back(std::move(entry));
  // One entry came in, so dropping one is enough. first_ moves along with it to keep first_ plus
  // the index equal to an entry's number: with a limit of 3, the fourth request drops entry 0 and
  // first_ goes from 0 to 1.
  if (options_.request_log_limit > 0 && log_.size() > options_.request_log_limit) {
    log_.pop_front();
    ++first_;
  }
  return answer;
}

// Needs entry.path filled in by the caller. The order of the steps decides which error wins and
// what a refused request uses up.
PlainAnswer RestService::Answer(const PlainRequest& request, LoggedRequest& entry) {
  // Discord's OAuth2 pages and the requests made with a user's bearer token.
  if (auto answered = oauth_.Handle(request)) return std::move(*answered);
  const std::string& prefix = options_.api_prefix;
  // The added slash keeps "/api/v100/x" from passing as "/api/v10".
  if (!entry.path.starts_with(prefix + "/")) {
    return JsonAnswer(404, json::object{{"message", "404: Not Found"}, {"code", 0}});
  }
  const std::string path = entry.path.substr(prefix.size());

  // Names must be given in lower case, as the request's map holds them. A missing header reads as
  // empty text.
  auto header = [&](const char* name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
  };
  const std::string authorization = header("authorization");
  // starts_with is tested first, so substr(4) cannot run past the end of a short header.
  if (!authorization.starts_with("Bot ") || !world_.TokenValid(authorization.substr(4))) {
    return JsonAnswer(401, json::object{{"message", "401: Unauthorized"}, {"code", 0}});
  }

  auto match = MatchRoute(request.method, path);
  if (!match) return JsonAnswer(404, json::object{{"message", "404: Not Found"}, {"code", 0}});
  // A match without a route becomes 405, while no match at all became 404 above.
  if (match->route == nullptr) {
    return JsonAnswer(405, json::object{{"message", "405: Method Not Allowed"}, {"code", 0}});
  }
  const ApiRoute& route = *match->route;
  entry.route = std::string(route.path);
  const std::string method(route.method);
  const std::string template_path(route.path);

  // Taken before the delay and the limits, so a dropped request uses up neither.
  if (faults_.TakeDrop(method, template_path)) {
    PlainAnswer dropped;
    dropped.drop = true;
    return dropped;
  }
  // Taken ahead of the limits so that the 429 answers below are delayed as well.
  const auto delay = faults_.TakeDelay(method, template_path);

  // There is a global limit only while a fault sets one. The single key "global" makes all routes
  // draw on the same window.
  if (auto global = faults_.GlobalLimit()) {
    const auto outcome = global_.Take("global", global->limit, global->window);
    if (!outcome.allowed) {
      PlainAnswer answer = JsonAnswer(429, json::object{{"message", "You are being rate limited."},
                                                        {"retry_after", outcome.reset_after},
                                                        {"global", true},
                                                        {"code", 0}});
      // The header has whole seconds, rounded up: 0.35 left gives "1". Rounding down would send
      // the client back too early. The body keeps the fraction.
      answer.headers = {{"Retry-After", std::to_string(static_cast<int>(std::ceil(outcome.reset_after)))},
                        {"X-RateLimit-Global", "true"},
                        {"X-RateLimit-Scope", "global"},
                        {"Via", kVia}};
      answer.delay = delay;
      return answer;
    }
  }

  // The route's bucket, split by its major parameter.
  const auto limit = faults_.BucketLimit(method, template_path);
  const std::string hash = BucketHash(method, template_path);
  std::string major;
  // Reads match->params, so it must stay ahead of the move into call.params. A route without a
  // major parameter has one bucket, under the hash and an empty suffix.
  if (!route.major.empty()) major = match->params[std::string(route.major)];
  const auto outcome = buckets_.Take(hash + ":" + major, limit ? limit->limit : options_.default_bucket_limit,
                                     limit ? limit->window : options_.default_bucket_window);
  // The bucket name sent is the hash without the major parameter: two channels on one route see
  // the same name but are counted apart.
  std::vector<std::pair<std::string, std::string>> rate_headers = {
      {"X-RateLimit-Limit", std::to_string(outcome.limit)},
      {"X-RateLimit-Remaining", std::to_string(outcome.remaining)},
      {"X-RateLimit-Reset", Seconds(outcome.reset)},
      {"X-RateLimit-Reset-After", Seconds(outcome.reset_after)},
      {"X-RateLimit-Bucket", hash}};
  if (!outcome.allowed) {
    PlainAnswer answer = JsonAnswer(429, json::object{{"message", "You are being rate limited."},
                                                      {"retry_after", outcome.reset_after},
                                                      {"global", false},
                                                      {"code", 0}});
    answer.headers = std::move(rate_headers);
    answer.headers.emplace_back("Retry-After", std::to_string(static_cast<int>(std::ceil(outcome.reset_after))));
    answer.headers.emplace_back("X-RateLimit-Scope", "user");
    answer.headers.emplace_back("Via", kVia);
    answer.delay = delay;
    return answer;
  }

  PlainAnswer answer;
  // A planned failure replaces the call, so the world stays unchanged, though the bucket has
  // already been charged.
  if (auto failure = faults_.TakeFailure(method, template_path)) {
    answer = JsonAnswer(failure->status, failure->body);
    for (const auto& [name, value] : failure->headers) answer.headers.emplace_back(name, value);
  } else {
    ApiCall call;
    call.method = method;
    call.route = template_path;
    call.params = std::move(match->params);
    const auto query_at = request.target.find('?');
    if (query_at != std::string::npos) call.query = ParseQuery(request.target.substr(query_at + 1));
    call.audit_log_reason = PercentDecode(header("x-audit-log-reason"));
    bool readable = true;
    // The content type matters only when there is a body, so a bare GET or DELETE needs none.
    if (!request.body.empty()) {
      boost::system::error_code ec;
      auto body = json::parse(request.body, ec);  // strict: UTF-8 must be valid
      const std::string type = header("content-type");
      if (ec || !type.starts_with("application/json")) {
        readable = false;
      } else {
        call.body = std::move(body);
      }
    }
    if (!readable) {
      answer = JsonAnswer(400, json::object{{"message", "The request body contains invalid JSON."}, {"code", 50109}});
    } else if (CodePoints(call.audit_log_reason) > kAuditLogReasonMax) {
      json::object errors;
      errors["audit_log_reason"] = FieldErrors("BASE_TYPE_MAX_LENGTH", "Must be 512 or fewer in length.");
      const ApiReply refused = FormErrorReply(std::move(errors));
      answer = JsonAnswer(refused.status, refused.body);
    } else {
      const ApiReply reply = world_.Serve(call);
      answer = JsonAnswer(reply.status, reply.body);
      // The world has already changed here: the client is told of an error for a call that took
      // effect.
      if (auto failure = faults_.TakeFailureAfterServing(method, template_path)) {
        answer = JsonAnswer(failure->status, failure->body);
      }
    }
  }
  // Put in front of a planned failure's own headers, so failures report the bucket too.
  answer.headers.insert(answer.headers.begin(), rate_headers.begin(), rate_headers.end());
  answer.delay = delay;
  return answer;
}

// Returns a copy made under the lock, so the caller can go through it while new requests are
// logged.
std::vector<LoggedRequest> RestService::Requests() const {
  std::lock_guard lock(log_mutex_);
  return {log_.begin(), log_.end()};
}

// With entries 5, 6 and 7 kept (first_ is 5) and a cursor of 3, reading starts at 5, missed is 2
// and next is 8. Calling again with 8 returns nothing until another request is logged.
RequestLogPage RestService::RequestsSince(std::size_t cursor) const {
  std::lock_guard lock(log_mutex_);
  RequestLogPage page;
  const std::size_t from = std::max(cursor, first_);
  page.missed = from - cursor;
  page.next = first_ + log_.size();
  // The comparison keeps the iterator inside the deque when the cursor is at or past the end.
  if (from < page.next) page.entries.assign(log_.begin() + static_cast<std::ptrdiff_t>(from - first_), log_.end());
  return page;
}

void RestService::ClearRequests() {
  std::lock_guard lock(log_mutex_);
  // Cursors go on counting: what is logged next is new to every reader.
  first_ += log_.size();
  log_.clear();
  // The 429 counts do start over, unlike the cursors.
  too_many_.clear();
}

std::map<std::string, int> RestService::TooManyRequestsSent() const {
  std::lock_guard lock(log_mutex_);
  return too_many_;
}

}  // namespace halcy::standin
