/*
 * Plays an authorization server in memory: it shows a consent form, turns the approval into a
 * one-time code, swaps the code for an access token and answers requests made with that token.
 * Handle picks the step from path, method and Authorization header. The steps are linked only by
 * what the client brings back: approve files a Grant in codes_, token moves its user into tokens_,
 * and bearer looks the user up there. The methods here that touch the secret, the preselected
 * user, the maps or the counter hold mutex_ while they do.
 */
#include "standin/oauth.hpp"

#include <cctype>
#include <random>

#include <boost/json.hpp>

#include "standin/api_routes.hpp"
#include "standin/rest_service.hpp"
#include "support/base64.hpp"
#include "support/url.hpp"

namespace halcy::standin {

namespace json = boost::json;

namespace {

// Measured on the steady clock, so a change of the system time neither shortens nor extends a
// code's life.
constexpr std::chrono::minutes kCodeLifetime{10};

// The modulus 62 is the number of characters in kDigits, so the index runs from 0 to 61 and the
// closing null is never picked. Codes, access tokens and refresh tokens all come from here.
std::string randomToken() {
  std::random_device random;
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (int i = 0; i < 30; ++i) out += kDigits[random() % 62];
  return out;
}

// Sets no Content-Type: the REST server adds application/json to an answer that has a body but
// names no type.
PlainAnswer jsonAnswer(int status, const json::object& body) {
  PlainAnswer answer;
  answer.status = status;
  answer.body = json::serialize(body);
  return answer;
}

PlainAnswer oauthError(int status, std::string_view error) {
  return jsonAnswer(status, json::object{{"error", error}});
}

// Names are passed in lower case, the form in which the REST server stores them. A missing header
// reads as empty, so callers can test prefixes without a separate check.
std::string headerOf(const PlainRequest& request, const char* name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

}  // namespace

// A form body or query string, as the stand-in's REST server reads queries.
std::map<std::string, std::string> ReadForm(std::string_view text) { return ParseQuery(text); }

// Works in one pass over the input, so the ampersands it writes are not escaped again: "<&"
// becomes "&lt;&amp;". Both kinds of quote are covered because consentPage puts the result inside
// attribute values.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

OAuthService::OAuthService(World& world) : world_(world) {}

void OAuthService::SetClientSecret(std::string secret) {
  std::lock_guard lock(mutex_);
  secret_ = std::move(secret);
}

void OAuthService::SetSignInUser(std::string user_id) {
  std::lock_guard lock(mutex_);
  sign_in_user_ = std::move(user_id);
}

// Counts approvals that led to a code. Spending a code does not lower it.
std::size_t OAuthService::CodesIssued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

// Nothing means the request belongs to the caller's other routes. The OAuth2 paths are tested
// first, so they are served whatever the Authorization header says; on other paths a bearer header
// is enough to claim the request, and an unknown path then gets a 404 from bearer.
std::optional<PlainAnswer> OAuthService::Handle(const PlainRequest& request) {
  const auto mark = request.target.find('?');
  const std::string path = request.target.substr(0, mark);
  const std::string query = mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
  if (path == "/oauth2/authorize") {
    if (request.method == "GET") return consentPage(ReadForm(query));
    if (request.method == "POST") return approve(ReadForm(request.body));
    return oauthError(405, "method_not_allowed");
  }
  if (path == "/api/oauth2/token" || path == "/api/v10/oauth2/token") {
    if (request.method != "POST") return oauthError(405, "method_not_allowed");
    return token(request, ReadForm(request.body));
  }
  if (headerOf(request, "authorization").starts_with("Bearer ")) return bearer(request, path);
  return std::nullopt;
}

PlainAnswer OAuthService::consentPage(const std::map<std::string, std::string>& query) {
  // Missing and empty parameters look the same from here on, so the check below refuses both.
  auto get = [&](const char* name) {
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
  };
  if (get("client_id") != world_.BotUserId() || get("response_type") != "code" || get("redirect_uri").empty()) {
    PlainAnswer answer;
    answer.status = 400;
    answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    answer.body = "Invalid OAuth2 request\n";
    return answer;
  }
  std::string chosen;
  {
    // Copies the choice and lets go of the lock, so the page is built without holding it.
    std::lock_guard lock(mutex_);
    chosen = sign_in_user_;
  }
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Discord stand-in: authorize</title></head><body>"
      "<h1>Sign in to " +
      HtmlEscape(world_.BotUser().at("username").as_string()) +
      "</h1>"
      "<p>Scopes: " +
      HtmlEscape(get("scope")) +
      "</p>"
      "<form method=\"post\" action=\"/oauth2/authorize\">";
  // The service stores nothing about a consent page it has shown. These hidden fields carry the
  // request over to the POST, where approve reads them again.
  for (const char* name : {"client_id", "redirect_uri", "scope", "state"}) {
    page += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + HtmlEscape(get(name)) + "\">";
  }
  page += "<label>Sign in as <select name=\"user_id\" id=\"user\">";
  for (const auto& [id, name] : world_.People()) {
    // When chosen is empty or matches no one, no option is marked and a browser selects the first.
    page += "<option value=\"" + HtmlEscape(id) + "\"" + (id == chosen ? " selected" : "") + ">" + HtmlEscape(name) +
            "</option>";
  }
  page +=
      "</select></label> <button type=\"submit\" name=\"approve\" value=\"yes\" id=\"authorize\">Authorize</button>"
      " <button type=\"submit\" name=\"approve\" value=\"no\" id=\"cancel\">Cancel</button></form></body></html>";
  PlainAnswer answer;
  answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  answer.body = std::move(page);
  return answer;
}

PlainAnswer OAuthService::approve(const std::map<std::string, std::string>& form) {
  auto get = [&](const char* name) {
    auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
  };
  const std::string redirect = get("redirect_uri");
  // Without a valid client and a redirect URI there is nowhere to send the browser, so this is a
  // direct 400 and not a redirect with an error.
  if (get("client_id") != world_.BotUserId() || redirect.empty()) return oauthError(400, "invalid_request");
  // A redirect URI may already have a query: "/cb" gets "?code=...", while "/cb?x=1" gets
  // "&code=...".
  const std::string join = redirect.find('?') == std::string::npos ? "?" : "&";
  std::string location;
  // The Cancel button sends approve=no. A user ID the world does not know is treated as the same
  // refusal.
  if (get("approve") != "yes" || !world_.UserObject(get("user_id"))) {
    location = redirect + join + "error=access_denied";
  } else {
    const std::string code = randomToken();
    {
      std::lock_guard lock(mutex_);
      // The redirect URI is kept because token requires the same one again when the code is
      // exchanged.
      codes_[code] = Grant{.user_id = get("user_id"),
                           .redirect_uri = redirect,
                           .scope = get("scope"),
                           .expires = std::chrono::steady_clock::now() + kCodeLifetime};
      ++issued_;
    }
    location = redirect + join + "code=" + code;
  }
  // ReadForm has decoded the state, so it is encoded again. "&" fits in both cases, since error or
  // code already stands in the query.
  if (form.contains("state")) location += "&state=" + FormEncode(get("state"));
  PlainAnswer answer;
  answer.status = 302;
  answer.headers = {{"Location", location}};
  return answer;
}

PlainAnswer OAuthService::token(const PlainRequest& request, const std::map<std::string, std::string>& form) {
  auto get = [&](const char* name) {
    auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
  };
  // Only the start is compared, so a parameter such as "; charset=utf-8" may follow.
  if (!headerOf(request, "content-type").starts_with("application/x-www-form-urlencoded")) {
    return oauthError(400, "invalid_request");
  }
  std::string client_id = get("client_id"), client_secret = get("client_secret");
  // Basic credentials replace those of the form; if the decoded text has no colon, the form's
  // values stand. The split comes before the percent-decoding, so a %3A inside the ID is not taken
  // for the separator.
  if (const std::string authorization = headerOf(request, "authorization"); authorization.starts_with("Basic ")) {
    const std::string pair = Base64Decode(std::string_view(authorization).substr(6));
    const auto colon = pair.find(':');
    if (colon != std::string::npos) {
      client_id = PercentDecode(pair.substr(0, colon), true);
      client_secret = PercentDecode(pair.substr(colon + 1), true);
    }
  }
  // Held to the end, so finding, spending and exchanging a code are one step: of two requests with
  // the same code, only one gets a token. The mutex is not recursive, so nothing called below may
  // lock it.
  std::lock_guard lock(mutex_);
  // Client and grant type are checked before the code is looked up, so a request that fails here
  // leaves the code unspent.
  if (client_id != world_.BotUserId() || client_secret != secret_) return oauthError(401, "invalid_client");
  if (get("grant_type") != "authorization_code") return oauthError(400, "unsupported_grant_type");
  // A code is spent by its first use, good or not.
  auto found = codes_.find(get("code"));
  if (found == codes_.end()) return oauthError(400, "invalid_grant");
  // Copied, because the erase invalidates found.
  const Grant grant = found->second;
  codes_.erase(found);
  if (grant.redirect_uri != get("redirect_uri") || std::chrono::steady_clock::now() > grant.expires) {
    return oauthError(400, "invalid_grant");
  }
  const std::string access = randomToken();
  tokens_[access] = grant.user_id;
  return jsonAnswer(200, json::object{{"access_token", access},
                                      {"token_type", "Bearer"},
                                      {"expires_in", 604800},
                                      {"refresh_token", randomToken()},
                                      {"scope", grant.scope}});
}

// Relies on Handle having seen the "Bearer " prefix, whose 7 characters are cut off here; substr
// would throw on a shorter header.
std::optional<PlainAnswer> OAuthService::bearer(const PlainRequest& request, const std::string& path) {
  const std::string access = headerOf(request, "authorization").substr(7);
  std::string user_id;
  {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find(access);
    if (found != tokens_.end()) user_id = found->second;
  }
  // Empty stands for an unknown token: approve issues codes only for users the world knows.
  if (user_id.empty()) return jsonAnswer(401, json::object{{"message", "401: Unauthorized"}, {"code", 0}});
  if (request.method == "GET" && path == "/api/v10/users/@me") {
    if (auto user = world_.UserObject(user_id)) {
      // The account's own view adds what only its owner sees.
      (*user)["mfa_enabled"] = false;
      (*user)["locale"] = "en-US";
      return jsonAnswer(200, *user);
    }
    return jsonAnswer(401, json::object{{"message", "401: Unauthorized"}, {"code", 0}});
  }
  if (request.method == "GET" && path == "/api/v10/users/@me/guilds") {
    json::array guilds;
    for (auto& guild : world_.GuildsOf(user_id)) guilds.push_back(std::move(guild));
    // jsonAnswer takes only objects, so the array is serialized here and the status stays at
    // PlainAnswer's default.
    PlainAnswer answer;
    answer.body = json::serialize(guilds);
    return answer;
  }
  return jsonAnswer(404, json::object{{"message", "404: Not Found"}, {"code", 0}});
}

}  // namespace halcy::standin
