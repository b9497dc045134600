/*
 * Signs a user in through Discord's OAuth2 code flow over HTTP. Create splits the configured API
 * base into an origin and two paths, and every later address is built from these. AuthorizeURL
 * gives the address the browser is sent to; Exchange then takes the code that comes back, posts it
 * for an access token and reads the user with that token. Both steps of Exchange pass their
 * answers through objectOf, so a bad status or a body that is no JSON object ends the sign-in with
 * an error naming the step.
 */
#include "internal/dashboard/oauth_client.hpp"

#include <boost/json.hpp>

#include "discord/http/connection_pool.hpp"
#include "discord/http/url.hpp"
#include "internal/dashboard/web_types.hpp"
#include "support/base64.hpp"
#include "support/url.hpp"

namespace halcy::dashboard {

namespace json = boost::json;

namespace {

// The answer's JSON object, or an error naming the step (never the body of
// a token answer, which holds the token).
Result<json::object> objectOf(const discord::http::HttpResponse& response, std::string_view step) {
  // Of a refused request only the string field "error" is quoted, as in "the token request: HTTP
  // 400 invalid_grant". A body that does not parse just leaves the status on its own.
  if (response.status != 200) {
    std::string error;
    boost::system::error_code ec;
    auto parsed = json::parse(response.body, ec);
    if (!ec && parsed.is_object()) {
      if (auto* code = parsed.as_object().if_contains("error"); code && code->is_string()) {
        error = std::string(code->get_string());
      }
    }
    return Fail(std::string(step) + ": HTTP " + std::to_string(response.status) + (error.empty() ? "" : " " + error));
  }
  boost::system::error_code ec;
  auto parsed = json::parse(response.body, ec);
  if (ec || !parsed.is_object()) return Fail(std::string(step) + ": not a JSON object");
  return std::move(parsed.as_object());
}

// A missing field, a null and a value of another type all read as the empty string, so callers
// need only test for empty.
std::string text(const json::object& object, std::string_view name) {
  auto* value = object.if_contains(name);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

Result<std::unique_ptr<OAuthClient>> OAuthClient::Create(OAuthSettings settings) {
  auto base = discord::http::ParseBaseUrl(settings.ApiBase);
  if (!base) return std::unexpected(base.error());
  const bool default_port = base->port == (base->tls ? 443 : 80);
  std::string origin = std::string(base->tls ? "https://" : "http://") +
                       (base->host.find(':') != std::string::npos ? "[" + base->host + "]" : base->host) +
                       (default_port ? "" : ":" + std::to_string(base->port));
  // "/api/v10" -> "/api": the token endpoint is not versioned.
  std::string version_path = base->path;
  std::string api_path = version_path;
  // Only a last segment starting with "v" is cut; a base path of "/api" stays whole and then
  // serves both kinds of request.
  if (auto slash = api_path.rfind('/'); slash != std::string::npos && api_path.substr(slash + 1).starts_with("v")) {
    api_path.resize(slash);
  }
  auto pool = std::make_unique<discord::http::ConnectionPool>(*base, discord::http::PoolOptions{.max_connections = 4});
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<OAuthClient>(new OAuthClient(std::move(settings), std::move(origin), std::move(api_path),
                                                      std::move(version_path), std::move(pool)));
}

OAuthClient::OAuthClient(OAuthSettings settings, std::string origin, std::string api_path, std::string version_path,
                         std::unique_ptr<discord::http::ConnectionPool> pool)
    : settings_(std::move(settings)),
      origin_(std::move(origin)),
      api_path_(std::move(api_path)),
      version_path_(std::move(version_path)),
      pool_(std::move(pool)) {}

// Defined here because the header only forward-declares ConnectionPool, and unique_ptr needs the
// complete type to delete it.
OAuthClient::~OAuthClient() = default;

std::string OAuthClient::AuthorizeURL(std::string_view state) const {
  // The redirect address must be the same one Exchange sends, since the token endpoint compares
  // the two.
  return origin_ + "/oauth2/authorize?response_type=code&client_id=" + FormEncode(settings_.ClientID) +
         "&scope=" + FormEncode("identify guilds") + "&state=" + FormEncode(state) +
         "&redirect_uri=" + FormEncode(settings_.RedirectURI) + "&prompt=consent";
}

Result<SignedInUser> OAuthClient::Exchange(std::string_view code) const {
  // ID and secret are form-encoded before they are joined, so a colon inside either cannot be
  // taken for the separator.
  discord::http::HttpRequest token_request{
      .method = "POST",
      .target = api_path_ + "/oauth2/token",
      .headers = {{"Authorization",
                   "Basic " + Base64Encode(FormEncode(settings_.ClientID) + ":" + FormEncode(settings_.ClientSecret))},
                  {"Accept", "application/json"}},
      .body = "grant_type=authorization_code&code=" + FormEncode(code) +
              "&redirect_uri=" + FormEncode(settings_.RedirectURI),
      .content_type = "application/x-www-form-urlencoded"};
  auto answered = pool_->Send(token_request);
  if (!answered) return Fail("the token request failed: " + answered.error().text);
  auto token = objectOf(*answered, "the token request");
  if (!token) return std::unexpected(token.error());
  std::string access = text(*token, "access_token");
  if (access.empty()) return Fail("the token answer holds no access token");

  discord::http::HttpRequest me_request{
      .method = "GET", .target = version_path_ + "/users/@me", .headers = {{"Authorization", "Bearer " + access}}};
  auto me_answer = pool_->Send(me_request);
  // The token has served its one purpose.
  std::fill(access.begin(), access.end(), '\0');
  if (!me_answer) return Fail("the user request failed: " + me_answer.error().text);
  auto me = objectOf(*me_answer, "the user request");
  if (!me) return std::unexpected(me.error());
  auto id = discord::Snowflake::Parse(text(*me, "id"));
  // A missing id arrives here as an empty string; a parsed ID that tests false is refused as well.
  if (!id || !*id) return Fail("the user answer holds no ID");
  // The display name may be null or absent, and then the username stands in. With neither, the
  // sign-in still succeeds with an empty Name.
  std::string name = text(*me, "global_name");
  if (name.empty()) name = text(*me, "username");
  return SignedInUser{.ID = *id, .Name = std::move(name)};
}

}  // namespace halcy::dashboard
