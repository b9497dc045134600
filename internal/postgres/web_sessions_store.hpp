#pragma once
// The dashboard's sign-ins and sessions: web_sign_ins holds a sign-in that
// went to Discord and has not come back (its OAuth2 state and the browser it
// belongs to), web_sessions a signed-in browser. Both keep only SHA-256
// digests of the secrets the browser holds, never the secrets, and both rows
// expire.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

struct WebSession {
  discord::Snowflake UserID;
  std::string UserName;   // as Discord gave it at sign-in
  std::string CsrfToken;  // the token every form of this session carries
};

class WebSessionsStore {
 public:
  explicit WebSessionsStore(Pool& db) : db_(db) {}

  // Records a sign-in on its way to Discord: the digest of its state and of
  // the browser's pre-session secret, valid for `lifetime`.
  [[nodiscard]] Status BeginSignIn(std::string_view state_digest, std::string_view browser_digest,
                                   std::chrono::seconds lifetime) const;
  // Takes the sign-in back, once: true when a live one with this state was
  // begun by this browser; it is gone afterwards whatever the answer (a
  // state is never good twice).
  [[nodiscard]] Result<bool> FinishSignIn(std::string_view state_digest, std::string_view browser_digest) const;

  [[nodiscard]] Status CreateSession(std::string_view session_digest, discord::Snowflake user_id,
                                     std::string_view user_name, std::string_view csrf_token,
                                     std::chrono::seconds lifetime) const;
  // The live session of this digest; nothing when there is none or it expired.
  [[nodiscard]] Result<std::optional<WebSession>> FindSession(std::string_view session_digest) const;
  [[nodiscard]] Status EndSession(std::string_view session_digest) const;
  // Removes expired sign-ins and sessions; the number removed.
  [[nodiscard]] Result<std::int64_t> RemoveExpired() const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
