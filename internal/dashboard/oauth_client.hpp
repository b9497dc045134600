#pragma once
// The dashboard's side of Discord's OAuth2 authorization code grant: where
// the browser is sent to sign in, and the exchange of the code it brings
// back for the signed-in user. The access token is used for one request
// (/users/@me) and then forgotten: the dashboard keeps no Discord token.
#include <memory>
#include <string>
#include <string_view>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord::http {
class ConnectionPool;
}

namespace halcy::dashboard {

struct OAuthSettings {
  std::string ClientID;
  std::string ClientSecret;  // never printed
  // Discord's API base ("https://discord.com/api/v10"): the token endpoint
  // is <base without the version>/oauth2/token, the consent page
  // <origin>/oauth2/authorize.
  std::string ApiBase;
  // Where Discord sends the browser back (<public address>/auth/callback).
  std::string RedirectURI;
};

struct SignedInUser {
  discord::Snowflake ID;
  std::string Name;
};

class OAuthClient {
 public:
  static Result<std::unique_ptr<OAuthClient>> Create(OAuthSettings settings);
  ~OAuthClient();

  // The consent page's address for a sign-in with this state.
  std::string AuthorizeURL(std::string_view state) const;
  // Trades the code for a token, reads the user with it and drops it.
  Result<SignedInUser> Exchange(std::string_view code) const;

 private:
  OAuthClient(OAuthSettings settings, std::string origin, std::string api_path, std::string version_path,
              std::unique_ptr<discord::http::ConnectionPool> pool);

  OAuthSettings settings_;
  std::string origin_;        // "https://discord.com"
  std::string api_path_;      // "/api"
  std::string version_path_;  // "/api/v10"
  std::unique_ptr<discord::http::ConnectionPool> pool_;
};

}  // namespace halcy::dashboard
