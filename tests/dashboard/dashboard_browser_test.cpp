// The dashboard in a real browser: headless Chromium signs in through the
// stand-in's OAuth2 as the sandbox's people, changes settings that the chat
// commands then read, and tries what it must not be able to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "standin/sandbox_world.hpp"
#include "support/child_process.hpp"
#include "tests/dashboard/webdriver.hpp"
#include "tests/support/http_get.hpp"
#include "tests/e2e/bot_fixture.hpp"
#include "tests/support/test_mail_server.hpp"

namespace halcy::testing {
namespace {

namespace sandbox = standin::sandbox;

// Each test gets a bot with its dashboard on a port of its own, a registered guild and a browser.
// Most tests sign in with SignIn, work on the pages through the browser, and then compare what the
// pages say with the database, the chat or halcy-admin. PostForm sends what no page offers, to
// show that the server itself refuses it.
class DashboardBrowserTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    browser_ = Browser::Start();
    // The skip returns from SetUp before a bot is started. GoogleTest still calls TearDown, where
    // resetting an empty browser_ does nothing.
    if (!browser_) GTEST_SKIP() << "chromium and chromedriver are not installed";
    std::map<std::string, std::string> env = MoreSettings();
    // Port 0 lets the system pick a free port, so the real address is known only from the bot's
    // output below. Insert does not overwrite, so a key that MoreSettings already gave keeps its
    // value.
    env.insert({{"HALCY_DASHBOARD_ADDR", "127.0.0.1:0"},
                {"HALCY_DASHBOARD_CLIENT_ID", discord_->World().BotUserId()},
                {"HALCY_DASHBOARD_CLIENT_SECRET", discord_->Rest().oauth().ClientSecret()}});
    StartBot(env);
    ASSERT_TRUE(bot_->WaitForStdout("Serving the dashboard on ", 10s));
    for (const auto& line : bot_->Stdout()) {
      const auto at = line.find("Serving the dashboard on ");
      if (at != std::string::npos) url_ = line.substr(at + std::string("Serving the dashboard on ").size());
    }
    ASSERT_TRUE(url_.starts_with("http://127.0.0.1:")) << url_;
    // The bot made the schema; the guild and its people are registered.
    ProvisionGuild();
    // These three rows count in the totals of later tests: 600 more users make the 603 that the
    // cut list reports.
    for (const char* user : {sandbox::kTester, sandbox::kAlice, sandbox::kBob}) {
      db_->Exec(std::string("INSERT INTO users (id) VALUES ('") + user + "')");
    }
  }

  void TearDown() override {
    // The browser is closed first, while the bot it talks to is still there.
    browser_.reset();
    BotFixture::TearDown();
  }

  // Settings of the bot beside the dashboard's.
  virtual std::map<std::string, std::string> MoreSettings() { return {}; }

  // Signs in through the consent page as the user; the state the sign-in
  // carried.
  std::string SignIn(const std::string& user_id) {
    // The start page must offer the sign-in button, so the browser may hold no live session here.
    // A test that changes from one person to another calls DeleteCookies first.
    browser_->Go(url_ + "/");
    browser_->ClickToLoad("#sign-in");
    EXPECT_TRUE(browser_->WaitFor("#authorize")) << browser_->Source();
    // The state is read while the consent page is still open, as the click on authorize leaves
    // that page. If it is not a string, the result is empty, which the test of reused states
    // catches by its length.
    const auto state = browser_->Run("return document.querySelector('input[name=state]').value;");
    browser_->Click("#user option[value='" + user_id + "']");
    browser_->ClickToLoad("#authorize");
    EXPECT_TRUE(browser_->WaitFor("#sign-out")) << browser_->Source();
    return state.is_string() ? std::string(state.as_string()) : std::string();
  }

  std::string Csrf() {
    // This takes the token from the first form on the page now open, so the browser must be on a
    // page that has one. The token belongs to the session signed in at that moment; to use it in
    // another session's request, keep it before signing out of the first.
    auto token = browser_->Run("return document.querySelector('input[name=csrf]').value;");
    return token.is_string() ? std::string(token.as_string()) : std::string();
  }

  std::string GuildPage() const { return url_ + "/guilds/" + sandbox::kGuild; }

  void Shot(const std::string& name) {
    browser_->Screenshot(std::string(HALCY_ARTIFACTS_DIR) + "/dashboard/" + name + ".png");
  }

  std::string Stored(const std::string& column) const {
    // The column name is pasted into the statement. A setting that was never made is NULL and
    // reads as an empty string here, the same as one stored empty.
    return db_->Query("SELECT coalesce(" + column + ", '') FROM guilds WHERE id = '" + sandbox::kGuild + "'");
  }

  // The description of the embed the chat's reminders command answers the
  // member with.
  std::string ChatReminders(const std::string& user) {
    const std::string bot = discord_->World().BotUserId();
    // The raw messages are read because the list stands in an embed's description and not in the
    // message's text. The lambda fetches them anew at each call, so it can be used before and
    // after the post.
    auto mine = [&] {
      std::vector<boost::json::object> found;
      for (auto& message : discord_->World().ChannelMessages(sandbox::kGeneral)) {
        if (message.at("author").at("id").as_string() == bot) found.push_back(message);
      }
      return found;
    };
    const std::size_t before = mine().size();
    Post(user, "Hy.reminders");
    WaitForBotMessages(before + 1);
    // With n messages of the bot before the post, the answer is the one at index n. This holds
    // only while no other answer of the bot is still on its way to the channel.
    const auto after = mine();
    // The check guards the indexing below: with no new message, or one without an embed, the
    // failure is recorded and an empty text returned.
    if (after.size() <= before || after[before].at("embeds").as_array().empty()) {
      ADD_FAILURE() << "no list of reminders in the chat";
      return {};
    }
    return std::string(after[before].at("embeds").as_array()[0].at("description").as_string());
  }

  // The highest ID is that of the reminder made last, so this must be called right after the
  // command that made it and before anyone makes another.
  std::string LatestTaskID() const { return db_->Query("SELECT max(id)::text FROM tasks"); }

  // halcy-admin's output for the arguments, or its error.
  std::string Admin(const std::vector<std::string>& args) const {
    // env sets DATABASE_URL for this one process and then runs halcy-admin in its place, so the
    // test's own environment stays as it is.
    std::vector<std::string> argv{"/usr/bin/env", "DATABASE_URL=" + db_->Conninfo(), HALCY_ADMIN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = RunAndCapture(argv);
    // A failure comes back as text too, so the comparison in the test fails and shows the reason.
    return ran ? *ran : "failed: " + ran.error().text();
  }

  // Posts the message until the bot answers it, for at most ten seconds: a
  // prefix reaches the bot through a notification sent at its commit.
  std::string AnswerOnceItArrives(const std::string& content) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The message is posted anew in each round, because one sent before the prefix is known gets
    // no answer later. A round waits up to 500 ms and gives the first message that is new since
    // its own post.
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t before = BotMessages().size();
      Post(sandbox::kTester, content);
      auto messages = WaitForBotMessages(before + 1, sandbox::kGeneral, 500ms);
      if (messages.size() > before) return messages[before];
    }
    return "no answer to " + content;
  }

  std::unique_ptr<Browser> browser_;
  std::string url_;
};

TEST_F(DashboardBrowserTest, AnAdminChangesEachSettingAndTheChatCommandsReadIt) {
  SignIn(sandbox::kTester);
  const auto cookie = browser_->Cookie("halcy_session");
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(cookie->http_only);
  EXPECT_EQ(cookie->same_site, "Lax");
  EXPECT_FALSE(cookie->secure);  // the public address is http here
  EXPECT_EQ(cookie->value.size(), 64u);
  // Only its digest is stored.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM web_sessions WHERE session_digest = '" + cookie->value + "'"), "0");
  // This count gives the one above its meaning: with an empty table, a search for the cookie's
  // value would find nothing either.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM web_sessions"), "1");
  Shot("guilds");

  browser_->ClickToLoad("a[href='/guilds/" + std::string(sandbox::kGuild) + "']");
  ASSERT_TRUE(browser_->WaitFor("#guild-name"));
  EXPECT_EQ(browser_->Text("#guild-name"), "Sandbox");
  // The key picks the controls on the page (#choose-welcome and #save-welcome for "welcome"), the
  // value is the option chosen, and the reply is the page's answer. The last two are a chat
  // command and what it must say once the setting is stored.
  struct Case {
    std::string key, value, reply, command, answer;
  };
  // The order matters for the last case: it clears the welcome channel that the second case set,
  // so the chat's answer has to change from the channel to disabled.
  const std::vector<Case> cases = {
      {"logging", sandbox::kLogs, "Logging Channel Updated.", "Hy.glc",
       std::string("The logging channel is currently <#") + sandbox::kLogs + ">"},
      {"welcome", sandbox::kGeneral, "Welcome Channel Updated.", "Hy.gwc",
       std::string("The welcome channel is currently <#") + sandbox::kGeneral + ">"},
      {"puzzle", sandbox::kPuzzles, "Puzzle Channel Updated.", "Hy.gpc",
       std::string("The puzzle channel is currently <#") + sandbox::kPuzzles + ">"},
      {"puzzle-role", sandbox::kRedRole, "Puzzle Role Updated.", "Hy.gpr",
       std::string("The puzzle role is currently <@&") + sandbox::kRedRole + ">"},
      {"welcome", "", "Welcomer Disabled.", "Hy.gwc", "The welcomer is disabled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    browser_->Click("#choose-" + c.key + " option[value='" + c.value + "']");
    browser_->ClickToLoad("#save-" + c.key);
    ASSERT_TRUE(browser_->WaitFor("#outcome")) << browser_->Source();
    EXPECT_EQ(browser_->Text("#outcome"), c.reply);
    // The answer comes from the running bot over the chat, so it proves that the saved value
    // reached the commands and not just the page.
    EXPECT_EQ(Ask(sandbox::kTester, c.command), c.answer);
  }
  Shot("guild");
}

TEST_F(DashboardBrowserTest, AMemberWithoutThePermissionIsRefusedAndNothingIsStored) {
  SignIn(sandbox::kBob);
  browser_->Go(GuildPage());
  EXPECT_EQ(browser_->Text("#member-name"), "bob");
  EXPECT_FALSE(browser_->Has("#save-logging"));  // no form is offered
  // The form, made up by hand with bob's own token, is refused all the same.
  const std::string csrf = Csrf();
  // A token of full length rules out a missing one as the reason for the refusals below: what is
  // left is the permission.
  ASSERT_EQ(csrf.size(), 64u);
  for (const std::string setting : {"logging", "welcome", "puzzle", "puzzle-role"}) {
    SCOPED_TRACE(setting);
    // Each setting gets a role or channel that an admin could choose, so the value cannot be the
    // cause of the refusal either.
    const std::string value = setting == "puzzle-role" ? sandbox::kRedRole : sandbox::kLogs;
    auto [status, body] = browser_->PostForm("/guilds/" + std::string(sandbox::kGuild) + "/settings",
                                             "csrf=" + csrf + "&setting=" + setting + "&value=" + value);
    EXPECT_EQ(status, 403);
    EXPECT_NE(body.find("You don&apos;t have the correct permissions to run this command."), std::string::npos) << body;
  }
  EXPECT_EQ(Stored("logging_channel"), "");
  EXPECT_EQ(Stored("welcome_channel"), "");
  EXPECT_EQ(Stored("puzzle_channel"), "");
  EXPECT_EQ(Stored("puzzle_role"), "");
  // Nor does the page of a server bob is not in.
  browser_->Go(url_ + "/guilds/200000000000000999");
  EXPECT_NE(browser_->Text("#message").find("not a member"), std::string::npos);
}

TEST_F(DashboardBrowserTest, AdminsMarkRolesAndMembersTakeAndGiveUpTheirOwn) {
  const std::string red = sandbox::kRedRole;
  const std::string path = "/guilds/" + std::string(sandbox::kGuild) + "/roles";
  // bob may not mark a role: nothing offered, a made-up form refused, no row.
  SignIn(sandbox::kBob);
  browser_->Go(GuildPage());
  EXPECT_FALSE(browser_->Has("#mark-" + red));
  // The token is bob's own and the path is the one the real form uses, so only the missing
  // permission can stop this.
  auto [status, body] = browser_->PostForm(path, "csrf=" + Csrf() + "&action=mark&role=" + red);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(db_->Query("SELECT count(*) FROM roles WHERE id = '" + red + "'"), "0");
  browser_->DeleteCookies();

  SignIn(sandbox::kTester);
  browser_->Go(GuildPage());
  browser_->ClickToLoad("#mark-" + red);
  ASSERT_TRUE(browser_->WaitFor("#outcome"));
  EXPECT_EQ(browser_->Text("#outcome"), "Red is now self assignable");
  EXPECT_EQ(browser_->Text("#assignable-" + red), "self-assignable");
  browser_->DeleteCookies();

  SignIn(sandbox::kBob);
  browser_->Go(GuildPage());
  browser_->ClickToLoad("#take-" + red);
  ASSERT_TRUE(browser_->WaitFor("#outcome"));
  EXPECT_EQ(browser_->Text("#outcome"), "Congratulations! The Red role has been added to your... Ummm... Thing.");
  // The page's word is checked against the member as the sandbox world holds it. The role list is
  // searched as JSON text, which finds the ID wherever it stands in the list.
  const auto member = discord_->World().MemberObject(sandbox::kGuild, sandbox::kBob);
  ASSERT_TRUE(member);
  EXPECT_NE(boost::json::serialize(member->at("roles")).find(red), std::string::npos);
  // The chat agrees: the role is bob's now.
  EXPECT_EQ(Ask(sandbox::kBob, "Hy.giverole Red"), "You already have the Red role silly...");
  Shot("roles");
}

TEST_F(DashboardBrowserTest, OnlyThoseWhoManageTheServerDeleteTags) {
  EXPECT_EQ(Ask(sandbox::kBob, "Hy.addtag doomed soon gone"), "Tag doomed added successfully.");
  const std::string path = "/guilds/" + std::string(sandbox::kGuild) + "/tags/delete";
  SignIn(sandbox::kBob);
  browser_->Go(GuildPage());
  EXPECT_NE(browser_->Text("#tags").find("soon gone"), std::string::npos);
  EXPECT_FALSE(browser_->Has(".delete-tag"));
  // bob made this tag himself, and on the dashboard even its creator may not delete it without
  // Manage Server. The chat below still finds the tag, so nothing was removed.
  auto [status, body] = browser_->PostForm(path, "csrf=" + Csrf() + "&name=doomed");
  EXPECT_EQ(status, 403);
  EXPECT_NE(body.find("Deleting tags needs the Manage Server permission."), std::string::npos);
  EXPECT_EQ(Ask(sandbox::kBob, "Hy.tag doomed"), "soon gone");
  browser_->DeleteCookies();

  SignIn(sandbox::kAlice);  // a moderator: Manage Server
  browser_->Go(GuildPage());
  // The guild has a single tag in this test, so the first delete button on the page is the one for
  // doomed.
  browser_->ClickToLoad(".delete-tag");
  EXPECT_EQ(browser_->Text("#outcome"), "Tag doomed deleted.");
  EXPECT_EQ(Ask(sandbox::kBob, "Hy.tag doomed"), "Tag doomed not found");
}

TEST_F(DashboardBrowserTest, APostWithoutTheSessionsOwnCsrfTokenIsRefused) {
  SignIn(sandbox::kBob);
  // Kept before the cookies go, as the token of a session that stays valid on the server. It is
  // the strongest of the three wrong tokens below: real, but another person's.
  const std::string bobs = Csrf();
  browser_->DeleteCookies();  // bob's session stays alive, in no browser
  SignIn(sandbox::kTester);
  browser_->Go(GuildPage());
  const std::string path = "/guilds/" + std::string(sandbox::kGuild) + "/settings";
  // The three forms carry no token, an empty one and bob's. Apart from that they equal the form
  // that succeeds at the end, so the token alone decides.
  for (const std::string& form : {"setting=logging&value=" + std::string(sandbox::kLogs),
                                  "csrf=&setting=logging&value=" + std::string(sandbox::kLogs),
                                  "csrf=" + bobs + "&setting=logging&value=" + std::string(sandbox::kLogs)}) {
    SCOPED_TRACE(form);
    auto [status, body] = browser_->PostForm(path, form);
    EXPECT_EQ(status, 403);
    EXPECT_NE(body.find("This form is not from your session"), std::string::npos);
  }
  EXPECT_EQ(Stored("logging_channel"), "");
  // Tester's own token works.
  auto [status, body] = browser_->PostForm(path, "csrf=" + Csrf() + "&setting=logging&value=" + sandbox::kLogs);
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(Stored("logging_channel"), sandbox::kLogs);
}

TEST_F(DashboardBrowserTest, AReusedOrForgedStateIsRefused) {
  const std::string state = SignIn(sandbox::kTester);
  ASSERT_EQ(state.size(), 64u);
  browser_->DeleteCookies();
  // The count is taken after the good sign-in, which needed a code of its own, so any increase
  // from here on comes from the refused attempts.
  const std::size_t codes = discord_->Rest().oauth().CodesIssued();
  // The same state again, from a browser that began a sign-in of its own.
  browser_->Go(url_ + "/signin");
  // The forged state has the length of a real one, so its length alone cannot give it away.
  const std::string forged(64, 'a');
  for (const std::string& used : {state, forged}) {
    SCOPED_TRACE(used);
    browser_->Go(url_ + "/auth/callback?code=whatever&state=" + used);
    EXPECT_EQ(browser_->Text("#message"), "This sign-in is not valid any more: start again.");
    EXPECT_FALSE(browser_->Cookie("halcy_session"));
  }
  // No code was asked for: the refusals came before Discord.
  EXPECT_EQ(discord_->Rest().oauth().CodesIssued(), codes);
  // The one row is the first sign-in's session: deleting the browser's cookies does not end it on
  // the server, and the refused callbacks added none.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM web_sessions"), "1");
}

TEST_F(DashboardBrowserTest, ScriptInATagOrAMemberNameIsShownAsText) {
  // The markup holds two traps: a script element, and an image whose load fails and so runs its
  // handler. The second can run where a script element put into a finished page would not.
  const std::string nasty = "<script>alert('x')</script><img src=x onerror=alert(1)>";
  SignIn(sandbox::kTester);
  browser_->Go(GuildPage());
  browser_->Type("#tag-name", "trap");
  browser_->Type("#tag-content", nasty);
  browser_->ClickToLoad("#add-tag");
  ASSERT_TRUE(browser_->WaitFor("#outcome"));
  EXPECT_EQ(browser_->Text("#outcome"), "Tag trap added successfully.");
  // Text gives what the page displays, so the tags can be found in it only if they were shown as
  // characters. Had the browser parsed them, they would be missing here.
  EXPECT_NE(browser_->Text("#tags").find(nasty), std::string::npos) << browser_->Source();
  EXPECT_FALSE(browser_->AlertText());
  // The chat returns the content unchanged, so it is stored as typed and escaped only when a page
  // is made from it.
  EXPECT_EQ(Ask(sandbox::kTester, "Hy.tag trap"), nasty);
  Shot("tags");

  // A member whose name is markup.
  const std::string mallory = "500000000000000099";
  // The user is made first, then joins the guild under the same ID.
  ASSERT_TRUE(discord_->World().AddUser({.id = mallory, .username = nasty}));
  ASSERT_TRUE(discord_->World().MemberJoin(sandbox::kGuild, {.user_id = mallory}));
  browser_->DeleteCookies();
  SignIn(mallory);
  EXPECT_EQ(browser_->Text("#user-name"), nasty);
  // The cache learns of the join from the gateway: the page opens once it has.
  for (int i = 0; i < 100 && !browser_->Has("#member-name"); ++i) {
    browser_->Go(GuildPage());
    if (!browser_->Has("#member-name")) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(browser_->Text("#member-name"), nasty);
  EXPECT_FALSE(browser_->AlertText());
}

TEST_F(DashboardBrowserTest, EveryAnswerForbidsFramingSniffingAndOutsideSources) {
  const std::string address = url_.substr(std::string("http://").size());
  // The paths take in a page, a stylesheet, an address that does not exist, the start of a sign-in
  // and a callback with a bad state, so the headers must come with error answers as well.
  for (const std::string path : {"/", "/style.css", "/nowhere", "/signin", "/auth/callback?state=x"}) {
    SCOPED_TRACE(path);
    auto answer = HttpFetch(address, path);
    EXPECT_EQ(answer.headers["content-security-policy"],
              "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
    EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(answer.headers["cache-control"], "no-store");
  }
  // A POST of nobody signed in changes nothing.
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  auto refused = HttpSend("127.0.0.1", port, "POST", "/guilds/" + std::string(sandbox::kGuild) + "/settings",
                          {{"Content-Type", "application/x-www-form-urlencoded"}},
                          "setting=logging&value=" + std::string(sandbox::kLogs));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Stored("logging_channel"), "");
}

TEST_F(DashboardBrowserTest, SignOutEndsTheSessionOnTheServer) {
  SignIn(sandbox::kAlice);
  const auto cookie = browser_->Cookie("halcy_session");
  ASSERT_TRUE(cookie);
  browser_->ClickToLoad("#sign-out");
  EXPECT_TRUE(browser_->WaitFor("#sign-in"));
  EXPECT_FALSE(browser_->Cookie("halcy_session"));
  // The row itself is gone, so signing out does more than clear the browser's cookie. The step
  // below depends on this: the old value has nothing left to match.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM web_sessions"), "0");
  // The old cookie, put back, opens nothing.
  browser_->SetCookie("halcy_session", cookie->value);
  browser_->Go(GuildPage());
  EXPECT_TRUE(browser_->Has("#sign-in"));
  EXPECT_FALSE(browser_->Has("#guild-name"));
}

TEST_F(DashboardBrowserTest, AMemberSeesTheirRemindersInTheirZoneAsTextAndCancelsOne) {
  // The zone is set before the reminders are made, so that "9am" is read as Tokyo time; both the
  // chat and the page then show 09:00:00 JST.
  EXPECT_TRUE(Ask(sandbox::kTester, "Hy.timezone Asia/Tokyo").starts_with("Your time zone is now Asia/Tokyo"));
  const std::string script = "<script>alert('x')</script>";
  EXPECT_NE(Ask(sandbox::kTester, "Hy.remind me tomorrow at 9am to stretch " + script).find("09:00:00 JST"),
            std::string::npos);
  const std::string stretch = LatestTaskID();
  Ask(sandbox::kTester, "Hy.remind me every day at 8pm to water");
  const std::string water = LatestTaskID();
  // bob's reminder is there to be missed: the page of another member must not contain it.
  Ask(sandbox::kBob, "Hy.remind me in 1 hour to eat");

  SignIn(sandbox::kTester);
  browser_->ClickToLoad("#nav-reminders");
  ASSERT_TRUE(browser_->WaitFor("#zone")) << browser_->Source();
  EXPECT_TRUE(browser_->Text("#zone").starts_with("Your time zone is Asia/Tokyo (it is ")) << browser_->Text("#zone");
  const std::string row = browser_->Text("#reminder-" + stretch);
  // The date depends on the day the test runs, so it is matched by its shape, while the time and
  // the zone are fixed.
  EXPECT_TRUE(std::regex_search(row, std::regex("\\w{3}, \\d{2} \\w{3} \\d{4} 09:00:00 JST"))) << row;
  EXPECT_NE(row.find("me to stretch " + script), std::string::npos) << row;
  const std::string daily = browser_->Text("#reminder-" + water);
  // The character between the time and the repeat is a middle dot, U+00B7.
  EXPECT_NE(daily.find("20:00:00 JST \u00b7 every day"), std::string::npos) << daily;
  EXPECT_EQ(browser_->Source().find("me to eat"), std::string::npos) << "another member's reminder is listed";
  EXPECT_FALSE(browser_->AlertText());
  Shot("reminders");

  browser_->ClickToLoad("#forget-" + stretch);
  ASSERT_TRUE(browser_->WaitFor("#outcome"));
  EXPECT_EQ(browser_->Text("#outcome"), "Reminder " + stretch + " cancelled.");
  // Only the cancelled reminder may leave the page; the repeating one beside it has to stay.
  EXPECT_FALSE(browser_->Has("#reminder-" + stretch));
  EXPECT_TRUE(browser_->Has("#reminder-" + water));
  // The chat agrees.
  const std::string listed = ChatReminders(sandbox::kTester);
  EXPECT_EQ(listed.find("me to stretch"), std::string::npos) << listed;
  EXPECT_NE(listed.find("me to water"), std::string::npos) << listed;
}

TEST_F(DashboardBrowserTest, NobodyCancelsAnotherMembersReminder) {
  Ask(sandbox::kTester, "Hy.remind me in 2 hours to stretch");
  const std::string stretch = LatestTaskID();
  SignIn(sandbox::kBob);
  browser_->Go(url_ + "/reminders");
  EXPECT_FALSE(browser_->Has("#forget-" + stretch));  // not offered
  EXPECT_NE(browser_->Text("main").find("You have no waiting reminders here."), std::string::npos);
  // Forms made up by hand with bob's own token.
  const std::string guild = sandbox::kGuild;
  struct Case {
    std::string form;
    int status;
    std::string answer;
  };
  // The second number is the first with a 0 added, so 7 becomes 70, a reminder that does not
  // exist. It gets the same answer as another member's real one, so the reply does not tell bob
  // which numbers are in use. The third is no valid number, and the last names a guild bob is not
  // in.
  const std::vector<Case> cases = {
      {"guild=" + guild + "&number=" + stretch, 403, "You have no waiting reminder " + stretch + " here."},
      {"guild=" + guild + "&number=" + stretch + "0", 403, "You have no waiting reminder " + stretch + "0 here."},
      {"guild=" + guild + "&number=-" + stretch, 403, "Give the number the reminders command shows: forget 12"},
      {"guild=200000000000000999&number=" + stretch, 404, "not a member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    auto [status, body] = browser_->PostForm("/reminders/forget", "csrf=" + Csrf() + "&" + c.form);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(body.find(c.answer), std::string::npos) << body;
  }
  // Nor without a token of bob's session.
  auto [status, body] = browser_->PostForm("/reminders/forget", "guild=" + guild + "&number=" + stretch);
  EXPECT_EQ(status, 403);
  // The booleans are joined as text: "false false" means that the reminder is neither done nor
  // being worked on, so it is still waiting.
  EXPECT_EQ(db_->Query("SELECT completed || ' ' || processing FROM tasks WHERE id = " + stretch), "false false");
  EXPECT_NE(ChatReminders(sandbox::kTester).find("me to stretch"), std::string::npos);
}

// The owner's page with the mail poller reading the private Dovecot.
class DashboardOwnerTest : public DashboardBrowserTest {
 protected:
  std::map<std::string, std::string> MoreSettings() override {
    // SetUp calls this before it starts the bot. The mailbox is a member and was built with the
    // fixture object, so its host, port and login are known by then.
    return {{"HALCY_IMAP_HOST", box_.Server().host},       {"HALCY_IMAP_PORT", std::to_string(box_.Server().port)},
            {"HALCY_IMAP_CA_FILE", box_.Server().ca_file}, {"HALCY_EMAIL_USERNAME", box_.User()},
            {"HALCY_EMAIL_PASSWORD", Mailbox::kPassword},  {"HALCY_EMAIL_POLL_PAUSE", "1"},
            {"HALCY_MAIL_AUTHSERV_ID", "mx.halcy.test"}};
  }
  Mailbox box_;
};

TEST_F(DashboardOwnerTest, TheOwnerSeesTheBotAndProvisionsWhatHalcyAdminAndTheBotRead) {
  const std::string guild = sandbox::kGuild;
  const std::string other = "200000000000000777";
  const std::string user = "500000000000000042";
  SignIn(sandbox::kTester);
  browser_->ClickToLoad("#owner-page");
  ASSERT_TRUE(browser_->WaitFor("#shards")) << browser_->Source();
  EXPECT_EQ(browser_->Text("#shard-0"), "live");
  // The poller's first cycle ends a moment after the start.
  for (int i = 0; i < 100 && !browser_->Text("#mail").starts_with("The last mail cycle ended"); ++i) {
    std::this_thread::sleep_for(100ms);
    browser_->Go(url_ + "/owner");
  }
  EXPECT_TRUE(std::regex_search(browser_->Text("#mail"),
                                std::regex("^The last mail cycle ended \\w{3}, .*: the mailbox was read, 0 new mail")))
      << browser_->Text("#mail");
  // The sandbox guild is listed with its prefixes.
  EXPECT_NE(browser_->Text("#guild-" + guild).find("Hy."), std::string::npos) << browser_->Text("#guild-" + guild);

  struct Step {
    std::string field, text, button, reply;
  };
  // A prefix field belongs to one guild, so its selectors begin with that guild's row; new guilds
  // and users have a single form each.
  const std::vector<Step> steps = {
      {"#new-guild", other, "#add-guild", "Guild " + other + " added."},
      {"#guild-" + guild + " .new-prefix", "!!", "#guild-" + guild + " .add-prefix",
       "Prefix \"!!\" added to guild " + guild + "."},
      {"#new-user", user, "#add-user", "User " + user + " added."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.reply);
    browser_->Type(step.field, step.text);
    browser_->ClickToLoad(step.button);
    ASSERT_TRUE(browser_->WaitFor("#outcome")) << browser_->Source();
    EXPECT_EQ(browser_->Text("#outcome"), step.reply);
  }
  Shot("owner");
  // halcy-admin and the bot read it.
  EXPECT_TRUE(Admin({"show-guild", other}).starts_with("guild " + other + "\n")) << Admin({"show-guild", other});
  // "Hy." and "hy." come from the fixture's provisioning. Only "!!" is new, and it sorts before
  // both.
  EXPECT_EQ(Admin({"list-prefixes", guild}), "!!\nHy.\nhy.\n");
  // The bot was not restarted since the prefix was added, so an answer shows that the running bot
  // took it up. It is polled for because the bot learns of the prefix a moment after the page has
  // answered.
  EXPECT_EQ(AnswerOnceItArrives("!!solve 1 + 1"), "The result is: 2");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM users WHERE id = '" + user + "'"), "1");
  // halcy-admin's own refusals, shown as such.
  auto [status, body] =
      browser_->PostForm("/owner", "csrf=" + Csrf() + "&action=add-prefix&guild=" + guild + "&prefix=%21%21");
  EXPECT_EQ(status, 403);
  EXPECT_NE(body.find("guild " + guild + " already has the prefix &quot;!!&quot;"), std::string::npos) << body;

  // And back; a guild's removal is confirmed on a page of its own.
  for (const std::vector<std::string>& clicks :
       {std::vector<std::string>{"#guild-" + guild + " form:has(input[value='!!']) .remove-prefix"},
        {"#guild-" + other + " .remove-guild", "#confirm-remove-guild"},
        {"#user-" + user + " .remove-user"}}) {
    SCOPED_TRACE(clicks.front());
    for (const auto& button : clicks) browser_->ClickToLoad(button);
    ASSERT_TRUE(browser_->WaitFor("#outcome")) << browser_->Source();
    EXPECT_NE(browser_->Text("#outcome").find(" removed"), std::string::npos) << browser_->Text("#outcome");
  }
  EXPECT_EQ(Admin({"list-prefixes", guild}), "Hy.\nhy.\n");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM guilds WHERE id = '" + other + "'"), "0");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM users WHERE id = '" + user + "'"), "0");
}

TEST_F(DashboardBrowserTest, AGuildTheBotIsInIsShownRegisteredBeyondTheFirstListedAndCutListsSaySo) {
  const std::string guild = sandbox::kGuild;
  // 600 guilds and users with lower IDs than the sandbox's.
  db_->Exec("INSERT INTO guilds (id) SELECT (1000 + g)::text FROM generate_series(0, 599) g");
  db_->Exec("INSERT INTO users (id) SELECT (1000 + g)::text FROM generate_series(0, 599) g");
  SignIn(sandbox::kTester);
  browser_->Go(url_ + "/owner");
  ASSERT_TRUE(browser_->WaitFor("#guilds")) << browser_->Source();
  EXPECT_EQ(browser_->Text(".guilds-cut"), "The first 500 of the 601 registered guilds are listed (the lowest IDs).");
  EXPECT_EQ(browser_->Text("#users-cut"), "The first 500 of the 603 registered users are listed (the lowest IDs).");
  EXPECT_TRUE(browser_->Has("#guild-1000"));
  // The first 500 IDs from 1000 on end with 1499, so 1500 is the first one left out.
  EXPECT_TRUE(browser_->Has("#guild-1499"));
  EXPECT_FALSE(browser_->Has("#guild-1500"));
  EXPECT_NE(browser_->Text("#guild-1000").find("no prefixes: no command works there"), std::string::npos);
  // The sandbox guild, 601st by ID, is the bot's and registered, with its prefixes.
  const std::string row = browser_->Text("#guild-" + guild);
  EXPECT_NE(row.find("Hy."), std::string::npos) << row;
  EXPECT_NE(row.find("hy."), std::string::npos) << row;
  EXPECT_EQ(row.find("not registered"), std::string::npos) << row;
  // A registered guild offers removal and not adding. The wrong pair of buttons would mean that a
  // guild beyond the cut was taken for an unregistered one.
  EXPECT_TRUE(browser_->Has("#guild-" + guild + " .remove-guild"));
  EXPECT_FALSE(browser_->Has("#guild-" + guild + " .add-guild"));
  Shot("owner-cut-lists");
}

TEST_F(DashboardBrowserTest, RemovingAGuildAsksFirstAndOnlyTheConfirmationRemovesIt) {
  const std::string guild = sandbox::kGuild;
  db_->Exec("INSERT INTO tags (tag, content, creator, guild_id) VALUES ('kept', 'c', '" + std::string(sandbox::kAlice) +
            "', '" + guild + "')");
  db_->Exec("UPDATE guilds SET logging_channel = '" + std::string(sandbox::kLogs) + "' WHERE id = '" + guild + "'");
  // The three numbers are the guild's row, its tags and its prefix links; "1 1 2" is one guild,
  // the tag made above and the prefixes Hy. and hy. It asks the database at each call, so the same
  // line serves before and after every step.
  auto held = [&] {
    return db_->Query("SELECT (SELECT count(*) FROM guilds WHERE id = '" + guild +
                      "') || ' ' || (SELECT count(*) FROM tags WHERE guild_id = '" + guild +
                      "') || ' ' || (SELECT count(*) FROM x_guilds_prefixes WHERE guild_id = '" + guild + "')");
  };
  ASSERT_EQ(held(), "1 1 2");
  SignIn(sandbox::kBob);
  const std::string bobs = Csrf();
  browser_->DeleteCookies();
  SignIn(sandbox::kTester);
  browser_->Go(url_ + "/owner");

  // The first step names the guild and what goes with it, and stores nothing.
  browser_->ClickToLoad("#guild-" + guild + " .remove-guild");
  ASSERT_TRUE(browser_->WaitFor("#confirm-removal")) << browser_->Source();
  EXPECT_EQ(browser_->Text("#removal-guild"),
            "Guild " + guild + " (Sandbox) is registered with Halcy. Removing it deletes, for this guild and at once:");
  const std::string deletes = browser_->Text("#removal-deletes");
  for (const std::string_view what :
       {"its settings: logging channel #logs, welcome channel not set,", "its command prefixes: Hy. hy.", "its tags",
        "its members' reminders", "its self-assignable roles", "its members' links to it", "its puzzle posts"}) {
    EXPECT_NE(deletes.find(what), std::string::npos) << what << " in " << deletes;
  }
  Shot("owner-remove-guild");
  EXPECT_EQ(held(), "1 1 2");
  // Keeping it goes back to the owner's page.
  browser_->ClickToLoad("#keep-guild");
  ASSERT_TRUE(browser_->WaitFor("#guild-" + guild)) << browser_->Source();
  EXPECT_EQ(held(), "1 1 2");

  // The confirmation needs this session's token, like every form.
  for (const std::string& token : {std::string("missing"), std::string(), bobs}) {
    SCOPED_TRACE(token);
    // The word "missing" is only a mark of the loop and is never sent: that round leaves the csrf
    // field out altogether, while the empty string sends the field without a value.
    const std::string form =
        (token == "missing" ? "" : "csrf=" + token + "&") + "action=confirm-remove-guild&guild=" + guild;
    auto [status, body] = browser_->PostForm("/owner", form);
    EXPECT_EQ(status, 403);
    EXPECT_NE(body.find("This form is not from your session"), std::string::npos) << body;
  }
  // The first step again, posted straight: still nothing removed.
  auto [asked, page] = browser_->PostForm("/owner", "csrf=" + Csrf() + "&action=remove-guild&guild=" + guild);
  EXPECT_EQ(asked, 200);
  EXPECT_NE(page.find("id=\"confirm-remove-guild\""), std::string::npos) << page;
  EXPECT_EQ(held(), "1 1 2");

  browser_->ClickToLoad("#guild-" + guild + " .remove-guild");
  browser_->ClickToLoad("#confirm-remove-guild");
  ASSERT_TRUE(browser_->WaitFor("#outcome")) << browser_->Source();
  EXPECT_EQ(browser_->Text("#outcome"), "Guild " + guild + " removed.");
  EXPECT_EQ(held(), "0 0 0");
  // An empty listing is a success with nothing on standard output, so the text is empty and does
  // not begin with "failed: ".
  EXPECT_EQ(Admin({"list-guilds"}), "");
  // Asking to remove it again answers as halcy-admin does.
  auto [status, body] = browser_->PostForm("/owner", "csrf=" + Csrf() + "&action=remove-guild&guild=" + guild);
  EXPECT_EQ(status, 403);
  EXPECT_NE(body.find("guild " + guild + " is not registered"), std::string::npos) << body;
}

TEST_F(DashboardBrowserTest, OnlyTheOwnerOpensTheOwnersPageAndNothingIsStoredForAnyoneElse) {
  const std::string guild = sandbox::kGuild;
  // All three totals are taken in one query and compared once at the end, so a row added or
  // removed by any of the forms of either member would show.
  auto counts = [&] {
    return db_->Query(
        "SELECT (SELECT count(*) FROM guilds) || ' ' || (SELECT count(*) FROM users) || ' ' || "
        "(SELECT count(*) FROM x_guilds_prefixes)");
  };
  const std::string before = counts();
  for (const char* member : {sandbox::kBob, sandbox::kAlice}) {  // alice manages the server: not enough
    SCOPED_TRACE(member);
    SignIn(member);
    EXPECT_FALSE(browser_->Has("#owner-page"));
    browser_->Go(url_ + "/owner");
    EXPECT_EQ(browser_->Text("#message"), "This page is for the bot's owner.");
    EXPECT_FALSE(browser_->Has("#shards"));
    // The refusal page still carries a token of the member's session. With it, the forms below
    // pass the token check and are refused for the person instead.
    const std::string csrf = Csrf();
    // Each action of the owner's page is tried with an ID or prefix of proper form, so that not
    // being the owner is what stops it.
    for (const std::string& form : std::vector<std::string>{
             "action=add-guild&guild=200000000000000777", "action=remove-guild&guild=" + guild,
             "action=confirm-remove-guild&guild=" + guild, "action=add-prefix&guild=" + guild + "&prefix=%21%21",
             "action=remove-prefix&guild=" + guild + "&prefix=Hy.", "action=add-user&user=500000000000000042",
             "action=remove-user&user=" + std::string(sandbox::kBob)}) {
      SCOPED_TRACE(form);
      auto [status, body] = browser_->PostForm("/owner", "csrf=" + csrf + "&" + form);
      EXPECT_EQ(status, 403);
      EXPECT_NE(body.find("This page is for the bot&apos;s owner."), std::string::npos) << body;
    }
    browser_->DeleteCookies();
  }
  EXPECT_EQ(counts(), before);
}

TEST_F(DashboardBrowserTest, TheOwnersFormsNeedTheSessionsOwnToken) {
  SignIn(sandbox::kBob);
  const std::string bobs = Csrf();
  browser_->DeleteCookies();
  SignIn(sandbox::kTester);
  browser_->Go(url_ + "/owner");
  const std::string user = "500000000000000042";
  // The rounds send no csrf field, an empty one and the token of bob's live session, in that
  // order. The word "missing" itself is not sent.
  for (const std::string& token : {std::string("missing"), std::string(), bobs}) {
    SCOPED_TRACE(token);
    const std::string form = (token == "missing" ? "" : "csrf=" + token + "&") + "action=add-user&user=" + user;
    auto [status, body] = browser_->PostForm("/owner", form);
    EXPECT_EQ(status, 403);
    EXPECT_NE(body.find("This form is not from your session"), std::string::npos) << body;
  }
  EXPECT_EQ(db_->Query("SELECT count(*) FROM users WHERE id = '" + user + "'"), "0");
  // The same form with the session's own token goes through, so the refusals above were about the
  // token and not about the user's ID.
  auto [status, body] = browser_->PostForm("/owner", "csrf=" + Csrf() + "&action=add-user&user=" + user);
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(db_->Query("SELECT count(*) FROM users WHERE id = '" + user + "'"), "1");
}

}  // namespace
}  // namespace halcy::testing
