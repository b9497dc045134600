/*
 * Runs the sign-in and session operations of WebSessionsStore against a scratch database. A
 * sign-in is begun with a state, a browser value and a lifetime, and finishing it uses it up
 * whether or not the browser matches. A session is created under a digest, looked up by it and
 * ended by it. Lifetimes of 0s stand in for expiry, so no test has to sleep.
 */
#include <chrono>
#include <string>

#include "internal/postgres/web_sessions_store.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using namespace std::chrono_literals;

class WebSessions : public ScratchPool {
 protected:
  // Sets up the tables before a test body runs, and expects a fresh setup to print nothing on
  // either stream.
  WebSessions() {
    Output o = Capture([this] { InitializeDatabase(*pool); });
    EXPECT_EQ(o.out + o.err, "");
  }
  WebSessionsStore store{*pool};
  const std::string state = std::string(64, 's');
  const std::string browser = std::string(64, 'b');
};

TEST_F(WebSessions, ASignInFinishesOnceAndOnlyForTheBrowserThatBeganIt) {
  ASSERT_TRUE(store.BeginSignIn(state, browser, 600s));
  // Another browser with the same state: refused, and the state is spent.
  EXPECT_EQ(store.FinishSignIn(state, std::string(64, 'x')), false);
  EXPECT_EQ(store.FinishSignIn(state, browser), false);

  ASSERT_TRUE(store.BeginSignIn(state, browser, 600s));
  EXPECT_EQ(store.FinishSignIn(state, browser), true);
  EXPECT_EQ(store.FinishSignIn(state, browser), false);                 // never twice
  EXPECT_EQ(store.FinishSignIn(std::string(64, 'f'), browser), false);  // never begun
}

TEST_F(WebSessions, ExpiredSignInsAndSessionsCountForNothingAndAreRemoved) {
  ASSERT_TRUE(store.BeginSignIn(state, browser, 0s));
  EXPECT_EQ(store.FinishSignIn(state, browser), false);
  ASSERT_TRUE(store.BeginSignIn(std::string(64, 't'), browser, 0s));
  ASSERT_TRUE(store.CreateSession(std::string(64, 'e'), discord::Snowflake{42}, "old", std::string(64, 'c'), 0s));
  ASSERT_TRUE(store.CreateSession(std::string(64, 'l'), discord::Snowflake{43}, "live", std::string(64, 'c'), 3600s));
  auto expired = store.FindSession(std::string(64, 'e'));
  ASSERT_TRUE(expired);
  EXPECT_FALSE(*expired);
  // The first sign-in was already used up by the failed finish above, so two expired rows are
  // left: the sign-in under 't' and the session under 'e'. The live session must survive, hence
  // the count of 1 below.
  EXPECT_EQ(store.RemoveExpired(), 2);
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM web_sessions"), "1");
}

TEST_F(WebSessions, ASessionIsFoundByItsDigestUntilItEnds) {
  const std::string digest(64, 'd');
  ASSERT_TRUE(
      store.CreateSession(digest, discord::Snowflake{500000000000000002}, "tester <b>", std::string(64, 'c'), 3600s));
  auto found = store.FindSession(digest);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->UserID, discord::Snowflake{500000000000000002});
  EXPECT_EQ((*found)->UserName, "tester <b>");
  EXPECT_EQ((*found)->CsrfToken, std::string(64, 'c'));
  ASSERT_TRUE(store.EndSession(digest));
  // The outer value says the lookup itself worked, the inner one whether there is a session; an
  // ended session is an empty answer, not an error.
  found = store.FindSession(digest);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
}

}  // namespace
}  // namespace halcy::postgres::test
