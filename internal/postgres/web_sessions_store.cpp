/*
 * Stores pending sign-ins and signed-in sessions as rows found by a digest the caller supplies;
 * nothing is hashed here. A sign-in is written by BeginSignIn and consumed by FinishSignIn, while
 * a session lives from CreateSession until EndSession or its expiry. Expiry is set and tested with
 * the database's now(), so the clocks of the processes play no part.
 */
#include "internal/postgres/web_sessions_store.hpp"

namespace halcy::postgres {

namespace {

constexpr std::string_view kBeginSignIn =
    "INSERT INTO web_sign_ins (state_digest, browser_digest, expires_at) "
    "VALUES ($1, $2, now() + make_interval(secs => $3))";
// WHERE names the state alone; browser and expiry are judged in RETURNING, after the row is chosen
// for deletion. A right state from the wrong browser thus yields false and still uses the sign-in
// up. Moving those tests into WHERE would leave the row in place.
constexpr std::string_view kFinishSignIn =
    "DELETE FROM web_sign_ins WHERE state_digest = $1 RETURNING browser_digest = $2 AND expires_at > now()";
constexpr std::string_view kCreateSession =
    "INSERT INTO web_sessions (session_digest, user_id, user_name, csrf_token, expires_at) "
    "VALUES ($1, $2, $3, $4, now() + make_interval(secs => $5))";
// Tests expiry itself, so an expired session is not found even before RemoveExpired has run, whose
// <= is the exact complement.
constexpr std::string_view kFindSession =
    "SELECT user_id, user_name, csrf_token FROM web_sessions WHERE session_digest = $1 AND expires_at > now()";
constexpr std::string_view kEndSession = "DELETE FROM web_sessions WHERE session_digest = $1";
// Each RETURNING 1 gives one row per deleted row to count: 3 sign-ins and 2 sessions yield 5.
// Being one statement, both deletes happen or neither does.
constexpr std::string_view kRemoveExpired =
    "WITH a AS (DELETE FROM web_sign_ins WHERE expires_at <= now() RETURNING 1), "
    "b AS (DELETE FROM web_sessions WHERE expires_at <= now() RETURNING 1) "
    "SELECT (SELECT count(*) FROM a) + (SELECT count(*) FROM b)";

}  // namespace

Status WebSessionsStore::BeginSignIn(std::string_view state_digest, std::string_view browser_digest,
                                     std::chrono::seconds lifetime) const {
  auto done = db_.Exec(kBeginSignIn, state_digest, browser_digest, static_cast<std::int64_t>(lifetime.count()));
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Result<bool> WebSessionsStore::FinishSignIn(std::string_view state_digest, std::string_view browser_digest) const {
  auto rows = db_.Query(kFinishSignIn, state_digest, browser_digest);
  if (!rows) return std::unexpected(rows.error());
  for (Row row : *rows) {
    auto good = row.Bool(0);
    // An unreadable answer counts as a refusal, not an error. An unknown state returns no row and
    // ends in the false below.
    return good && *good;
  }
  return false;
}

Status WebSessionsStore::CreateSession(std::string_view session_digest, discord::Snowflake user_id,
                                       std::string_view user_name, std::string_view csrf_token,
                                       std::chrono::seconds lifetime) const {
  auto done = db_.Exec(kCreateSession, session_digest, user_id, user_name, csrf_token,
                       static_cast<std::int64_t>(lifetime.count()));
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Result<std::optional<WebSession>> WebSessionsStore::FindSession(std::string_view session_digest) const {
  auto rows = db_.Query(kFindSession, session_digest);
  if (!rows) return std::unexpected(rows.error());
  for (Row row : *rows) {
    auto id = discord::Snowflake::Parse(row.Text(0));
    // An error rather than nullopt, so a damaged row is not mistaken for a missing session.
    if (!id) return Fail("web_sessions.user_id holds no ID");
    return WebSession{.UserID = *id, .UserName = std::string(row.Text(1)), .CsrfToken = std::string(row.Text(2))};
  }
  return std::nullopt;
}

Status WebSessionsStore::EndSession(std::string_view session_digest) const {
  // Ok does not tell whether a session with this digest existed.
  auto done = db_.Exec(kEndSession, session_digest);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Result<std::int64_t> WebSessionsStore::RemoveExpired() const {
  auto row = db_.QueryRow(kRemoveExpired);
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

}  // namespace halcy::postgres
