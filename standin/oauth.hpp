#pragma once
// Discord's OAuth2 authorization code grant, as the stand-in plays it:
//
//   GET  /oauth2/authorize   Discord's consent page: which of the world's
//                            people approves (a form; the chosen one is
//                            preselected)
//   POST /oauth2/authorize   the approval: 302 to the redirect URI with a
//                            code and the state, or with error=access_denied
//   POST /api/oauth2/token   (also under /api/v10) the code for an access
//                            token: form-encoded, the client authenticated by
//                            HTTP Basic or client_id and client_secret in the
//                            form; a code is good once, for its redirect URI,
//                            for ten minutes (invalid_grant otherwise)
//   GET  /api/v10/users/@me, /users/@me/guilds  with "Bearer <token>"
//
// The client is the world's application: the bot's ID as client ID and the
// secret set here.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/world.hpp"

namespace halcy::standin {

struct PlainRequest;
struct PlainAnswer;

class OAuthService {
 public:
  explicit OAuthService(World& world);

  // The application's client secret (default "standin-client-secret").
  void SetClientSecret(std::string secret);
  const std::string& ClientSecret() const { return secret_; }
  // Whom the consent page preselects (a user ID; empty: the first person).
  void SetSignInUser(std::string user_id);

  // The answer when the request is one of the OAuth2 routes or a bearer
  // request; nothing otherwise.
  std::optional<PlainAnswer> Handle(const PlainRequest& request);

  // Counters for tests: codes issued and tokens handed out.
  std::size_t CodesIssued() const;

 private:
  struct Grant {
    std::string user_id;
    std::string redirect_uri;
    std::string scope;
    std::chrono::steady_clock::time_point expires;
  };

  PlainAnswer consentPage(const std::map<std::string, std::string>& query);
  PlainAnswer approve(const std::map<std::string, std::string>& form);
  PlainAnswer token(const PlainRequest& request, const std::map<std::string, std::string>& form);
  std::optional<PlainAnswer> bearer(const PlainRequest& request, const std::string& path);

  World& world_;
  mutable std::mutex mutex_;
  std::string secret_ = "standin-client-secret";
  std::string sign_in_user_;
  std::map<std::string, Grant> codes_;         // unused codes
  std::map<std::string, std::string> tokens_;  // access token -> user ID
  std::size_t issued_ = 0;
};

// Reads "a=1&b=x%20y" (application/x-www-form-urlencoded, also a query):
// '+' is a space, %XX a byte; a later repeat of a name wins.
std::map<std::string, std::string> ReadForm(std::string_view text);
// HTML-escapes & < > " '.
std::string HtmlEscape(std::string_view text);

}  // namespace halcy::standin
