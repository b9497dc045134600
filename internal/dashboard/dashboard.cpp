/*
 * Serves the bot's web dashboard: Dashboard::Answer takes one request, finds the session behind
 * its cookie, checks the form token of a POST and hands over to the Impl method for the path,
 * which returns a page or a redirect. Guilds, members, channels and roles come from the Discord
 * session's cache; settings, tags, reminders and sign-ins come from the stores. Settings, roles,
 * new tags and reminders are changed by running the bot's own chat commands through run(), and
 * provisioning goes through halcy::admin. What an action answered travels as an Outcome into the
 * page rendered next. Signing in takes two requests in order: signIn() stores what callback() must
 * match.
 */
#include "internal/dashboard/dashboard.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "internal/admin/admin.hpp"
#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "internal/dashboard/pages.hpp"
#include "internal/exts/reminder_text.hpp"
#include "internal/exts/reminders.hpp"
#include "internal/dashboard/secrets.hpp"
#include "internal/postgres/guild_settings_store.hpp"
#include "internal/postgres/provisioning_store.hpp"
#include "internal/postgres/reminders_store.hpp"
#include "internal/postgres/roles_store.hpp"
#include "internal/postgres/tags_store.hpp"
#include "internal/postgres/web_sessions_store.hpp"
#include "support/console.hpp"
#include "support/mail_cycles.hpp"
#include "tessara/checks.hpp"
#include "tessara/command_manager.hpp"

namespace halcy::dashboard {

namespace {

// Both cookies carry raw secrets of which the store is given only digests. The session cookie
// identifies a signed-in user; the sign-in cookie ties a browser to the sign-in it started and is
// cleared once callback() has ended in a session.
constexpr std::string_view kSessionCookie = "halcy_session";
constexpr std::string_view kSignInCookie = "halcy_signin";
// The limit passed to the tag search of a guild page; a member reaches further tags by narrowing
// the search with the q parameter.
constexpr std::int64_t kTagsShown = 200;
// Applies separately to the registered guilds, to the other guilds the bot is in and to the users,
// so the owner's page can hold up to 500 + 500 guild rows.
constexpr std::int64_t kProvisionedShown = 500;

// The guilds the bot is in that are not among those listed as registered:
// the first `limit` of them by ID, and how many there are.
struct CachedGuilds {
  std::vector<discord::Snowflake> Shown;
  // Counted before the cut to the limit, so a Total above Shown.size() means that some were left
  // out; ownerPage turns that into a note.
  std::size_t Total = 0;
};

// Takes `cached` by value because it is filtered and cut in place. With cached {9, 3, 7, 5},
// listed {7} and limit 2, the erase leaves {9, 3, 5}, Total becomes 3 and Shown ends as {3, 5}.
CachedGuilds OtherGuilds(std::vector<discord::Snowflake> cached, std::span<const discord::Snowflake> listed,
                         std::int64_t limit) {
  std::vector<discord::Snowflake> skipped(listed.begin(), listed.end());
  // binary_search needs sorted input; sorting a copy here keeps the result independent of the
  // caller's order.
  std::ranges::sort(skipped);
  std::erase_if(cached, [&](discord::Snowflake id) { return std::ranges::binary_search(skipped, id); });
  CachedGuilds others{.Shown = std::move(cached), .Total = 0};
  others.Total = others.Shown.size();
  // The smaller of the two keeps the middle iterator of partial_sort inside the vector when there
  // are fewer guilds than the limit.
  const auto shown = std::min(others.Shown.size(), static_cast<std::size_t>(limit));
  // Only the lowest `shown` IDs are put in order at the front; what follows is in unspecified
  // order and is dropped by the resize.
  std::ranges::partial_sort(others.Shown, others.Shown.begin() + static_cast<std::ptrdiff_t>(shown));
  others.Shown.resize(shown);
  return others;
}

// One setting of a server, the chat command that changes it and what it is
// chosen from.
struct SettingRow {
  // Sent back by the form as "setting" and compared with this table in guildAction, so it must be
  // unique among the rows.
  std::string_view key;
  std::string_view label;
  // Must be the name of a registered command: otherwise mayRun() answers false and run() answers
  // with a failure.
  std::string_view setter;  // the command's name
  bool role = false;        // chosen among roles, else among text channels
  // Which channel setting to read. Empty means that guildPage reads the puzzle role instead, so
  // another setting without a channel column needs its own way of being read there.
  std::optional<postgres::ChannelSetting> column;
};

// Shared by guildPage, which shows the rows in this order, and guildAction, which looks up the
// command to run. A row changed here changes both the display and the action.
constexpr std::array<SettingRow, 4> kSettings{{
    {"logging", "Logging channel", "set-logging-channel", false, postgres::ChannelSetting::Logging},
    {"welcome", "Welcome channel", "set-welcome-channel", false, postgres::ChannelSetting::Welcome},
    {"puzzle", "Puzzle channel", "set-puzzle-channel", false, postgres::ChannelSetting::Puzzle},
    {"puzzle-role", "Puzzle role", "set-puzzle-role", true, std::nullopt},
}};

// What a button of the roles list does, by the command that does it.
struct RoleAction {
  // Sent back by the form as "action". guildPage also compares it with "mark", "unmark" and "take"
  // and treats whatever is left as "drop", so a new action needs its own condition there.
  std::string_view action;
  std::string_view label;
  std::string_view command;
};

constexpr std::array<RoleAction, 4> kRoleActions{{
    {"mark", "Make self-assignable", "make-role-self-assignable"},
    {"unmark", "Remove self-assignability", "remove-self-assignable-role"},
    {"take", "Give it to me", "giverole"},
    {"drop", "Take it from me", "removerole"},
}};

// What a command run on the dashboard answered.
struct Outcome {
  // Both lists are shown on the page that follows. Whether Failures is empty also decides the HTTP
  // status: 200 without failures, 403 with at least one.
  std::vector<std::string> Replies;
  std::vector<std::string> Failures;
};

// Falls back from the server nickname to the global display name to the username, and to an empty
// string when the member carries no user.
std::string memberName(const discord::Member& member) {
  if (!member.Nick.empty()) return member.Nick;
  if (member.User && !member.User->GlobalName.empty()) return member.User->GlobalName;
  return member.User ? member.User->Username : std::string();
}

// With a session given, the page also gets the user's name and the form token, which a POST from
// that page has to send back.
WebResponse messagePage(int status, std::string_view title, std::string_view message,
                        const std::optional<postgres::WebSession>& session = std::nullopt) {
  PageData data;
  data.set("title", std::string(title));
  data.set("message", std::string(message));
  if (session) {
    data.set("user", session->UserName);
    data.set("csrf", session->CsrfToken);
  }
  return WebResponse{.status = status, .body = RenderPage(Page::Message, data)};
}

PageData outcomeData(const Outcome& outcome) {
  PageData shown;
  PageList replies, failures;
  for (const auto& text : outcome.Replies) replies.push_back(text);
  for (const auto& text : outcome.Failures) failures.push_back(text);
  shown.set("replies", replies);
  shown.set("failures", failures);
  return shown;
}

// 303 makes the browser follow with a GET whatever the method was, so reloading after a sign-out
// does not send the form again.
WebResponse redirect(std::string location) {
  return WebResponse{.status = 303, .headers = {{"Location", std::move(location)}}};
}

}  // namespace

// Holds what is fixed once Create has finished. The methods are const and get the request, session
// and outcome as arguments, so nothing of one request is kept here for the next.
struct Dashboard::Impl {
  DashboardSettings settings;
  DashboardServices services;
  // Set by Create after the Impl is built. signIn() and callback() dereference it without a check,
  // so no Dashboard may be handed out before it is set.
  std::unique_ptr<OAuthClient> oauth;
  // True when the public address is https. It adds the Secure attribute to the cookies, which a
  // browser would generally not accept or send back over plain http.
  bool secure = false;

  // The value is written as it is, so callers pass only RandomSecret() results or an empty string.
  // A max_age of zero makes the browser drop the cookie. SameSite=Lax still sends cookies when
  // another site navigates here with a GET, which the return from Discord to /auth/callback
  // depends on; Strict would withhold the sign-in cookie there.
  std::string cookie(std::string_view name, std::string_view value, std::chrono::seconds max_age) const {
    return std::string(name) + "=" + std::string(value) + "; Path=/; Max-Age=" + std::to_string(max_age.count()) +
           "; HttpOnly; SameSite=Lax" + (secure ? "; Secure" : "");
  }

  std::optional<postgres::WebSession> session(const WebRequest& request) const {
    const std::string id = request.Cookie(kSessionCookie);
    // A missing cookie or one of another length ends here without a query.
    if (id.size() != 64) return std::nullopt;
    auto found = services.Sessions.FindSession(Digest(id));
    if (!found) {
      // A failed read counts as not signed in: while the store cannot be read, users see the
      // sign-in page instead of an error, and the log holds the reason.
      Log("Dashboard: reading a session failed: " + Escape(found.error().text()));
      return std::nullopt;
    }
    return *found;
  }

  // The member's server-wide standing: a channel of the guild without
  // overwrites, for the framework's checks.
  static discord::Channel guildWide(discord::Snowflake guild_id) {
    discord::Channel channel;
    // run() gives its message the guild's ID as ChannelID too, so the message and this channel
    // agree.
    channel.ID = guild_id;
    channel.GuildID = guild_id;
    return channel;
  }

  // Decides only what a page offers. The action itself is judged again by RunChecked in run(), so
  // a button left visible on an old page grants nothing. A command that is not registered counts
  // as not allowed, and an owner-only command is refused before permissions are looked at.
  bool mayRun(std::string_view command_name, discord::Snowflake guild_id, discord::Snowflake user_id) const {
    auto found = services.Commands.Commands.find(std::string(command_name));
    if (found == services.Commands.Commands.end()) return false;
    const tessara::Command& command = *found->second;
    if (command.OwnerOnly && !services.Commands.IsOwner(user_id)) return false;
    return tessara::CheckPermissions(services.Session, user_id, guildWide(guild_id), command.RequiredPermissions);
  }

  // Unlike mayRun(), this is the deciding check as well as the one for display: no command stands
  // behind a tag deletion, so guildAction calls it right before deleting.
  bool mayDeleteTags(discord::Snowflake guild_id, discord::Snowflake user_id) const {
    return tessara::CheckPermissions(services.Session, user_id, guildWide(guild_id),
                                     static_cast<tessara::Permission>(discord::permission::ManageGuild));
  }

  // Runs the chat command as the member would in the guild, its replies and
  // failures kept for the page.
  Outcome run(std::string_view command_name, const discord::Guild& guild, const discord::Member& member,
              std::vector<std::string> words) const {
    Outcome outcome;
    auto found = services.Commands.Commands.find(std::string(command_name));
    // The member's user is needed as the author of the message built below, so a member without
    // one is refused like an unknown command.
    if (found == services.Commands.Commands.end() || !member.User) {
      outcome.Failures.push_back("That cannot be done here.");
      return outcome;
    }
    auto message = std::make_shared<discord::Message>();
    message->Author = *member.User;
    message->GuildID = guild.ID;
    message->ChannelID = guild.ID;
    // The member must be in the message before the context is filled, because context.Member
    // points at this copy.
    message->Member = member;
    tessara::Context context;
    context.Session = &services.Session;
    context.Channel = std::make_shared<const discord::Channel>(guildWide(guild.ID));
    context.Message = message;
    // The aliasing constructor: the pointer goes to the Author inside the message while ownership
    // is shared with the whole message. User and Member therefore stay valid for as long as a copy
    // of the context holds them, without copies of their own.
    context.User = std::shared_ptr<const discord::User>(message, &message->Author);
    context.Member = std::shared_ptr<const discord::Member>(message, &*message->Member);
    context.Guild = std::make_shared<const discord::Guild>(guild);
    context.Invoked = std::string(command_name);
    // These methods are const, while the context takes a non-const pointer to the manager.
    context.CommandManager = const_cast<tessara::CommandManager*>(&services.Commands);
    context.Captured = std::make_shared<tessara::CapturedReplies>();
    // A second owner, taken before the context is moved into RunChecked; afterwards
    // context.Captured could no longer be used to reach the replies. The call's own result is
    // dropped, since the page shows what was captured.
    const auto captured = context.Captured;
    (void)services.Commands.RunChecked(services.Session, *found->second, std::move(context), std::move(words));
    // The captured lists are shared with the context, so they are copied under their own mutex
    // instead of being read bare.
    std::lock_guard lock(captured->Mutex);
    outcome.Replies = captured->Replies;
    outcome.Failures = captured->Failures;
    return outcome;
  }

  // The one page that also answers without a session: it then offers the sign-in. Signed in, it
  // lists the cached guilds in which the cache knows the user as a member.
  WebResponse home(const std::optional<postgres::WebSession>& signed_in) const {
    PageData data;
    if (!signed_in) {
      data.set("title", "Sign in");
      return WebResponse{.body = RenderPage(Page::SignIn, data)};
    }
    data.set("title", "Your servers");
    data.set("user", signed_in->UserName);
    data.set("csrf", signed_in->CsrfToken);
    PageList list;
    const auto& cache = services.Session.State();
    for (const discord::Snowflake guild_id : cache.GuildIDs()) {
      if (!cache.GetMember(guild_id, signed_in->UserID)) continue;
      auto guild = cache.GetGuild(guild_id);
      // The membership and the guild are looked up separately, so the guild can be absent even
      // though the member was found.
      if (!guild) continue;
      PageData item;
      item.set("id", guild_id.ToString());
      item.set("name", guild->Name);
      // Judged by this one command as a hint for the list; guildPage judges each setting by its
      // own command.
      item.set("manage", mayRun("set-logging-channel", guild_id, signed_in->UserID));
      list.push_back(item);
    }
    // Either false or one object around the list, so the page can tell having no servers from
    // having some.
    if (!list.empty()) {
      PageData guilds;
      guilds.set("list", list);
      data.set("guilds", guilds);
    } else {
      data.set("guilds", false);
    }
    // Only tells the page whether the user is an owner; Answer judges /owner again on each
    // request.
    data.set("owner", services.Commands.IsOwner(signed_in->UserID));
    return WebResponse{.body = RenderPage(Page::Guilds, data)};
  }

  // Two independent secrets are made: the state travels through Discord in the address, the other
  // stays in this browser's cookie. callback() needs both, so a return address opened in another
  // browser does not finish the sign-in.
  WebResponse signIn() const {
    const std::string browser = RandomSecret();
    const std::string state = RandomSecret();
    // Stored before the redirect, so the sign-in is there when the browser returns. On failure no
    // cookie is set and nobody is sent to Discord.
    if (auto begun = services.Sessions.BeginSignIn(Digest(state), Digest(browser), settings.SignInLifetime); !begun) {
      Log("Dashboard: starting a sign-in failed: " + Escape(begun.error().text()));
      return messagePage(503, "Sign-in failed", "The sign-in cannot start right now; try again later.");
    }
    WebResponse response = redirect(oauth->AuthorizeURL(state));
    // The cookie lives as long as the stored sign-in, since either is useless without the other.
    response.headers.emplace_back("Set-Cookie", cookie(kSignInCookie, browser, settings.SignInLifetime));
    return response;
  }

  // Runs in a fixed order: check the cookie and state, spend the state, look at Discord's answer,
  // exchange the code, store a session. Each step returns at once on failure, so a session is
  // stored only after Discord has named the user.
  WebResponse callback(const WebRequest& request) const {
    const auto query = ReadForm(request.query);
    auto get = [&](const char* name) {
      auto found = query.find(name);
      return found == query.end() ? std::string() : found->second;
    };
    const std::string browser = request.Cookie(kSignInCookie);
    const std::string state = get("state");
    // Built up front because its header, which clears the sign-in cookie, is reused by the later
    // refusals.
    WebResponse refused = messagePage(400, "Sign-in refused", "This sign-in is not valid any more: start again.");
    refused.headers.emplace_back("Set-Cookie", cookie(kSignInCookie, "", std::chrono::seconds(0)));
    // Stops a request that cannot match before the store is asked.
    if (browser.size() != 64 || state.empty()) return refused;
    // The state is spent here, whatever follows.
    auto finished = services.Sessions.FinishSignIn(Digest(state), Digest(browser));
    if (!finished) {
      Log("Dashboard: finishing a sign-in failed: " + Escape(finished.error().text()));
      return messagePage(503, "Sign-in failed", "The sign-in cannot finish right now; try again later.");
    }
    // The store answered, but no sign-in matches this pair of state and browser; the user gets the
    // same page as for a missing cookie.
    if (!*finished) return refused;
    // OAuth2 returns an error instead of a code when the user declines. This is looked at only
    // after the state has matched, so the message goes only to a browser that really began a
    // sign-in.
    if (!get("error").empty() || get("code").empty()) {
      WebResponse cancelled = messagePage(400, "Sign-in cancelled", "Discord did not sign you in.");
      cancelled.headers = refused.headers;
      return cancelled;
    }
    auto user = oauth->Exchange(get("code"));
    if (!user) {
      Log("Dashboard: Discord's sign-in failed: " + Escape(user.error().text()));
      WebResponse failed = messagePage(502, "Sign-in failed", "Discord did not confirm who you are: start again.");
      failed.headers = refused.headers;
      return failed;
    }
    // A new secret, unrelated to those of the sign-in. The browser gets it raw in the cookie and
    // the store gets its digest; the other RandomSecret() below becomes the session's form token.
    const std::string id = RandomSecret();
    if (auto created =
            services.Sessions.CreateSession(Digest(id), user->ID, user->Name, RandomSecret(), settings.SessionLifetime);
        !created) {
      Log("Dashboard: storing a session failed: " + Escape(created.error().text()));
      return messagePage(503, "Sign-in failed", "The sign-in cannot finish right now; try again later.");
    }
    WebResponse response = redirect("/");
    // Two separate Set-Cookie headers: the first drops the spent sign-in cookie, the second starts
    // the session.
    response.headers.emplace_back("Set-Cookie", cookie(kSignInCookie, "", std::chrono::seconds(0)));
    response.headers.emplace_back("Set-Cookie", cookie(kSessionCookie, id, settings.SessionLifetime));
    return response;
  }

  // Reached only by a POST whose session and form token Answer has checked. The session is ended
  // in the store before the cookie is cleared: if ending it fails, the cookie stays and the user
  // can try again.
  WebResponse signOut(const WebRequest& request) const {
    const std::string id = request.Cookie(kSessionCookie);
    if (id.size() == 64) {
      if (auto ended = services.Sessions.EndSession(Digest(id)); !ended) {
        Log("Dashboard: ending a session failed: " + Escape(ended.error().text()));
        return messagePage(503, "Sign-out failed", "Signing out failed; try again.");
      }
    }
    WebResponse response = redirect("/");
    response.headers.emplace_back("Set-Cookie", cookie(kSessionCookie, "", std::chrono::seconds(0)));
    return response;
  }

  // Serves both the plain page and the answer to a form. guildAction passes the outcome of what it
  // ran together with the status; a null outcome means that nothing was run.
  WebResponse guildPage(const postgres::WebSession& signed_in, discord::Snowflake guild_id, std::string_view search,
                        const Outcome* outcome, int status = 200) const {
    const auto& cache = services.Session.State();
    auto guild = cache.GetGuild(guild_id);
    auto member = cache.GetMember(guild_id, signed_in.UserID);
    // One answer for both cases, so it does not tell a stranger whether the bot is in that server.
    if (!guild || !member) {
      return messagePage(404, "Not found", "No such server, or you are not a member of it.", signed_in);
    }
    PageData data;
    data.set("title", guild->Name);
    data.set("user", signed_in.UserName);
    data.set("csrf", signed_in.CsrfToken);
    data.set("guild", guild_id.ToString());
    data.set("name", guild->Name);
    data.set("member", memberName(*member));
    data.set("search", std::string(search));
    if (outcome) data.set("outcome", outcomeData(*outcome));

    // Set by a setting whose read returns an error. A setting that is readable but empty leaves it
    // false and shows as "not set".
    bool unregistered = false;
    // True when the member may change at least one setting, while each row carries its own answer.
    bool manage_any = false;
    PageList rows;
    for (const SettingRow& setting : kSettings) {
      PageData row;
      row.set("key", std::string(setting.key));
      row.set("label", std::string(setting.label));
      const bool manage = mayRun(setting.setter, guild_id, signed_in.UserID);
      manage_any = manage_any || manage;
      row.set("manage", manage);
      // Stays null when nothing is stored or the read failed; no choice is then marked as
      // selected.
      discord::Snowflake stored;
      if (setting.column) {
        auto value = services.GuildSettings.Channel(*setting.column, guild_id);
        if (value)
          stored = *value;
        else
          unregistered = true;
      } else {
        auto value = services.GuildSettings.PuzzleRole(guild_id);
        // Two layers: the outer one says whether the read worked, the inner one whether a role is
        // set. Only a failed read counts as unregistered.
        if (value && *value)
          stored = **value;
        else if (!value)
          unregistered = true;
      }
      // Also serves as a marker: names found below begin with "#" or "@", so if this text is still
      // there after the loop, the stored ID matched nothing in the cache. A stored 42 whose
      // channel was deleted becomes "42 (not in this server any more)".
      std::string current = "not set";
      PageList choices;
      if (setting.role) {
        for (const auto& role : guild->Roles) {
          // Discord gives the @everyone role the guild's own ID, so comparing the two is enough to
          // leave it out.
          if (role.ID == guild_id) continue;  // @everyone
          PageData choice;
          choice.set("id", role.ID.ToString());
          choice.set("name", "@" + role.Name);
          choice.set("selected", role.ID == stored);
          if (role.ID == stored) current = "@" + role.Name;
          choices.push_back(choice);
        }
      } else {
        for (const auto& channel : guild->Channels) {
          if (channel.Type != discord::channel_type::GuildText) continue;
          PageData choice;
          choice.set("id", channel.ID.ToString());
          choice.set("name", "#" + channel.Name);
          choice.set("selected", channel.ID == stored);
          if (channel.ID == stored) current = "#" + channel.Name;
          choices.push_back(choice);
        }
      }
      if (stored && current == "not set") current = stored.ToString() + " (not in this server any more)";
      row.set("current", current);
      row.set("choices", choices);
      rows.push_back(row);
    }
    data.set("settings", rows);
    data.set("manage", manage_any);
    data.set("unregistered", unregistered);

    // Deleting a tag has no chat command: it is for those who may manage
    // the server (Manage Server, judged as the commands judge it).
    const bool may_delete = mayDeleteTags(guild_id, signed_in.UserID);
    PageList tags;
    // A failed listing is logged and the page still renders, with no tags, so the settings and
    // roles stay usable.
    if (auto listed = services.Tags.List(guild_id, search, kTagsShown)) {
      for (const auto& tag : *listed) {
        PageData item;
        item.set("name", tag.Name);
        item.set("content", tag.Content);
        item.set("delete", may_delete);
        tags.push_back(item);
      }
    } else {
      Log("Dashboard: listing tags failed: " + Escape(listed.error().text()));
    }
    data.set("tags", tags);

    // Roles: marking needs what the marking commands need; taking and
    // giving up are offered for the marked roles (the commands decide).
    std::vector<discord::Snowflake> assignable;
    // When this fails the list stays empty: the page still renders, with each role shown as
    // unmarked.
    if (auto marked = services.Roles.SelfAssignableIn(guild_id)) {
      assignable = std::move(*marked);
    } else {
      Log("Dashboard: listing self-assignable roles failed: " + Escape(marked.error().text()));
    }
    const bool may_mark = mayRun("make-role-self-assignable", guild_id, signed_in.UserID);
    PageList roles;
    for (const auto& role : guild->Roles) {
      if (role.ID == guild_id) continue;  // @everyone
      const bool marked = std::find(assignable.begin(), assignable.end(), role.ID) != assignable.end();
      const bool held = std::find(member->Roles.begin(), member->Roles.end(), role.ID) != member->Roles.end();
      PageList actions;
      for (const RoleAction& action : kRoleActions) {
        // Each action depends on the role's mark and either the member's rights or the roles the
        // member holds. A marked role not held, seen by someone who may mark, offers "unmark" and
        // "take"; an unmarked role seen by someone who may not mark offers nothing.
        const bool offered = action.action == "mark"     ? may_mark && !marked
                             : action.action == "unmark" ? may_mark && marked
                             : action.action == "take"   ? marked && !held
                                                         : marked && held;
        if (!offered) continue;
        PageData item;
        item.set("action", std::string(action.action));
        item.set("label", std::string(action.label));
        actions.push_back(item);
      }
      PageData item;
      item.set("id", role.ID.ToString());
      item.set("name", role.Name);
      item.set("assignable", marked);
      item.set("actions", actions);
      roles.push_back(item);
    }
    data.set("roles", roles);
    return WebResponse{.status = status, .body = RenderPage(Page::Guild, data)};
  }

  // Carries out one form of the guild page and answers with that page again, including the
  // outcome. Answer lets through only "settings", "roles", "tags" and "tags/delete", so the last
  // branch here is reached for "tags" alone.
  WebResponse guildAction(const WebRequest& request, const postgres::WebSession& signed_in, discord::Snowflake guild_id,
                          std::string_view action) const {
    const auto form = ReadForm(request.body);
    auto get = [&](const char* name) {
      auto found = form.find(name);
      return found == form.end() ? std::string() : found->second;
    };
    // Every decision is taken again here, from the cache: the page the form
    // came from may be old, or made up.
    const auto& cache = services.Session.State();
    auto guild = cache.GetGuild(guild_id);
    auto member = cache.GetMember(guild_id, signed_in.UserID);
    // Both must exist before any branch, because run() is given the objects behind them.
    if (!guild || !member) {
      return messagePage(404, "Not found", "No such server, or you are not a member of it.", signed_in);
    }
    Outcome outcome;
    if (action == "settings") {
      const SettingRow* setting = nullptr;
      for (const auto& row : kSettings) {
        // The command to run is taken from the table row, not from the form, so a form can only
        // choose among the commands listed there.
        if (row.key == get("setting")) setting = &row;
      }
      if (!setting) return messagePage(400, "Bad request", "There is no such setting.", signed_in);
      std::vector<std::string> words;
      // An empty choice is passed on as no argument at all instead of an empty word, and the
      // command decides what that means.
      if (const std::string value = get("value"); !value.empty()) words.push_back(value);
      outcome = run(setting->setter, *guild, *member, std::move(words));
    } else if (action == "roles") {
      const RoleAction* chosen = nullptr;
      for (const auto& row : kRoleActions) {
        if (row.action == get("action")) chosen = &row;
      }
      if (!chosen) return messagePage(400, "Bad request", "There is no such action.", signed_in);
      std::vector<std::string> words;
      // An empty role is likewise left out, so the command answers for the missing argument
      // itself.
      if (const std::string role = get("role"); !role.empty()) words.push_back(role);
      outcome = run(chosen->command, *guild, *member, std::move(words));
    } else if (action == "tags/delete") {
      const std::string name = get("name");
      if (!mayDeleteTags(guild_id, signed_in.UserID)) {
        // The permission comes first, so someone without it does not learn whether a tag of that
        // name exists.
        outcome.Failures.push_back("Deleting tags needs the Manage Server permission.");
      } else if (auto deleted = services.Tags.Delete(guild_id, name); !deleted) {
        Log("Dashboard: deleting a tag failed: " + Escape(deleted.error().text()));
        outcome.Failures.push_back("Error Updating Database");
      } else if (!*deleted) {
        outcome.Failures.push_back("Tag " + name + " not found");
      } else {
        outcome.Replies.push_back("Tag " + name + " deleted.");
      }
    } else {
      std::vector<std::string> words;
      // The name is passed even when it is empty, as long as the field was sent. Left out, it
      // would let the content move into its place: name "" with content "hi" must stay {"", "hi"}
      // and not become {"hi"}.
      if (form.contains("name")) words.push_back(get("name"));
      if (const std::string content = get("content"); !content.empty()) words.push_back(content);
      outcome = run("addtag", *guild, *member, std::move(words));
    }
    // The page is rendered after the change, with an empty search, so it lists the tags as they
    // now stand.
    return guildPage(signed_in, guild_id, "", &outcome, outcome.Failures.empty() ? 200 : 403);
  }

  // The member's waiting reminders in each server they share with the bot,
  // listed as the reminders command lists them (times in their zone), and
  // their zone as the timezone command shows it.
  WebResponse remindersPage(const postgres::WebSession& signed_in, const Outcome* outcome, int status = 200) const {
    PageData data;
    data.set("title", "Your reminders");
    data.set("user", signed_in.UserName);
    data.set("csrf", signed_in.CsrfToken);
    if (outcome) data.set("outcome", outcomeData(*outcome));
    const auto now = std::chrono::floor<std::chrono::seconds>(services.Time.Now());
    if (auto stored = services.Reminders.MemberZone(signed_in.UserID)) {
      // No stored zone and a name that Named() does not accept both reach TimeZoneShown as an
      // empty optional; only a failed read takes the other branch.
      std::optional<dateparse::Zone> zone = *stored ? dateparse::Zone::Named(**stored) : std::nullopt;
      data.set("zone", exts::TimeZoneShown(zone, now));
    } else {
      Log("Dashboard: reading a time zone failed: " + Escape(stored.error().text()));
      data.set("zone", "Couldn't read your time zone");
    }
    PageList guilds;
    const auto& cache = services.Session.State();
    for (const discord::Snowflake guild_id : cache.GuildIDs()) {
      if (!cache.GetMember(guild_id, signed_in.UserID)) continue;
      auto guild = cache.GetGuild(guild_id);
      if (!guild) continue;
      PageData item;
      item.set("guild", guild_id.ToString());
      item.set("name", guild->Name);
      auto listed = exts::ListReminders(services.Reminders, guild_id, signed_in.UserID);
      // After a failed listing the server stays on the page without reminders and the remaining
      // servers are still listed; the reason goes to the log.
      if (!listed) {
        Log("Dashboard: listing reminders failed: " + Escape(listed.error().text()));
        item.set("reminders", false);
      } else if (listed->empty()) {
        item.set("reminders", false);
      } else {
        PageList list;
        for (const auto& reminder : *listed) {
          PageData row;
          row.set("number", std::to_string(reminder.Number));
          row.set("when", reminder.When);
          row.set("text", reminder.Text);
          if (reminder.Repeats.empty()) {
            row.set("repeats", false);  // an empty text would still open the section
          } else {
            row.set("repeats", reminder.Repeats);
          }
          list.push_back(row);
        }
        PageData reminders;
        reminders.set("list", list);
        item.set("reminders", reminders);
      }
      guilds.push_back(item);
    }
    if (guilds.empty()) {
      data.set("guilds", false);
    } else {
      data.set("guilds", guilds);
    }
    return WebResponse{.status = status, .body = RenderPage(Page::Reminders, data)};
  }

  // Cancels one of the member's reminders with the forget command. A number
  // not among the member's own waiting reminders of that server is refused
  // before the command runs; the command checks again in its own statement.
  WebResponse forgetReminder(const WebRequest& request, const postgres::WebSession& signed_in) const {
    const auto form = ReadForm(request.body);
    auto get = [&](const char* name) {
      auto found = form.find(name);
      return found == form.end() ? std::string() : found->second;
    };
    const auto& cache = services.Session.State();
    // Text that is no ID becomes the null ID, which the check below refuses along with unknown
    // servers.
    const auto guild_id = discord::Snowflake::Parse(get("guild")).value_or(discord::Snowflake());
    auto guild = cache.GetGuild(guild_id);
    auto member = cache.GetMember(guild_id, signed_in.UserID);
    if (!guild_id || !guild || !member) {
      return messagePage(404, "Not found", "No such server, or you are not a member of it.", signed_in);
    }
    const std::string word = get("number");
    Outcome outcome;
    // A word that is no number skips this check and goes to the command as typed, so the member
    // gets the command's own answer to it.
    if (const auto number = exts::PageNumber(word)) {
      auto listed = exts::ListReminders(services.Reminders, guild_id, signed_in.UserID);
      // If the reminders cannot be read, the failure recorded here also keeps the command from
      // running.
      if (!listed) {
        Log("Dashboard: listing reminders failed: " + Escape(listed.error().text()));
        outcome.Failures.push_back("Couldn't read your reminders");
      } else if (std::none_of(listed->begin(), listed->end(), [&](const exts::ListedReminder& r) {
                   return r.Number == static_cast<std::int64_t>(*number);
                 })) {
        outcome.Failures.push_back("You have no waiting reminder " + std::to_string(*number) + " here.");
      }
    }
    // Replaces the outcome with the command's. It runs only while no failure has been noted, so
    // the number has either been found in the list or was left for the command to judge.
    if (outcome.Failures.empty()) outcome = run("forget", *guild, *member, {word});
    return remindersPage(signed_in, &outcome, outcome.Failures.empty() ? 200 : 403);
  }

  // The owner's page: the shards, the mail poller's last cycle, and the
  // registered guilds (with those the bot serves unregistered) and users.
  WebResponse ownerPage(const postgres::WebSession& signed_in, const Outcome* outcome, int status = 200) const {
    PageData data;
    data.set("title", "The bot");
    data.set("user", signed_in.UserName);
    data.set("csrf", signed_in.CsrfToken);
    if (outcome) data.set("outcome", outcomeData(*outcome));

    PageList shards;
    for (const auto& [shard, live] : services.Session.ShardsLive()) {
      PageData row;
      row.set("shard", std::to_string(shard));
      row.set("state", live ? "live" : "not live (connecting or resuming)");
      row.set("class", live ? "live" : "down");
      shards.push_back(row);
    }
    if (shards.empty()) {
      data.set("shards", false);
    } else {
      PageData shown;
      shown.set("list", shards);
      data.set("shards", shown);
    }

    // Times in the owner's own zone, as their reminders are.
    const dateparse::Zone zone = exts::MemberZone(services.Reminders, signed_in.UserID);
    // Replaced below only when a cycle has ended and counted mails; the other cases leave the
    // table off.
    data.set("mails", false);
    // Three cases in order: this process has no mail poller, it has one but no cycle has ended, or
    // there is a last cycle to describe. The second case keeps `last` from being dereferenced
    // while empty.
    if (!services.MailCycles) {
      data.set("mail", "This process reads no mail (HALCY_IMAP_HOST is not set).");
    } else if (auto last = services.MailCycles->Last(); !last) {
      // Of the processes that share the database, one holds the mailbox.
      data.set("mail",
               "No mail cycle has ended in this process yet (one process of those sharing the database reads "
               "the mail).");
    } else {
      // The sum over the outcomes: counts of 2 and 1 are shown as 3 mails examined, above the rows
      // that list them singly.
      std::size_t examined = 0;
      PageList mails;
      for (const auto& [outcome_name, count] : last->Mails) {
        examined += count;
        PageData item;
        item.set("outcome", outcome_name);
        item.set("count", std::to_string(count));
        mails.push_back(item);
      }
      data.set("mail", "The last mail cycle ended " + exts::ReminderTime(last->Ended, zone) + ": " +
                           (last->Outcome == "ok" ? "the mailbox was read" : "it failed (" + last->Outcome + ")") +
                           ", " + std::to_string(examined) + " new mail(s) examined; " + std::to_string(last->Cycles) +
                           " cycle(s) since the bot started.");
      if (!mails.empty()) {
        PageData shown;
        shown.set("list", mails);
        data.set("mails", shown);
      }
    }

    const postgres::ProvisioningStore store(services.Pool);
    const auto& cache = services.Session.State();
    postgres::ProvisioningStore::Counts counts;
    if (auto counted = store.Registered()) {
      counts = *counted;
    } else {
      Log("Dashboard: counting guilds and users failed: " + Escape(counted.error().text()));
    }
    // The first registered guilds, then the first of the guilds the bot is
    // in that are not among them, each with its own registration: a guild
    // the bot is in may be registered beyond the first listed.
    std::vector<discord::Snowflake> listed_registered;
    if (auto listed = store.GuildIDs(kProvisionedShown)) {
      // Each store read on this page stands alone: a failure is logged and leaves its part empty
      // while the rest is still shown.
      listed_registered = std::move(*listed);
    } else {
      Log("Dashboard: listing guilds failed: " + Escape(listed.error().text()));
    }
    // Compared with the listed guilds, not with all registered ones. With 600 registered, one that
    // ranks 550th by ID is not listed, so if the bot is in it, it can turn up here although it is
    // registered.
    const auto cached = OtherGuilds(cache.GuildIDs(), listed_registered, kProvisionedShown);
    std::vector<discord::Snowflake> registered = listed_registered;
    // Finds which of the shown other guilds are registered after all, so their rows say so. They
    // cannot repeat a listed guild, because OtherGuilds removed those.
    if (auto found = store.RegisteredGuilds(cached.Shown)) {
      registered.insert(registered.end(), found->begin(), found->end());
    } else {
      Log("Dashboard: looking up guilds failed: " + Escape(found.error().text()));
    }
    // The two ranges were joined end to end; the binary_search in the row loop needs them in one
    // order.
    std::ranges::sort(registered);
    std::map<discord::Snowflake, std::vector<std::string>> prefixes_of;
    // One call for all the registered guilds on the page instead of one for each row.
    if (auto listed = store.PrefixesOf(registered)) {
      prefixes_of = std::move(*listed);
    } else {
      Log("Dashboard: listing prefixes failed: " + Escape(listed.error().text()));
    }
    // Keeps the listed guilds first and the others after them, which the sorted `registered` would
    // mix.
    std::vector<discord::Snowflake> guild_rows = listed_registered;
    guild_rows.insert(guild_rows.end(), cached.Shown.begin(), cached.Shown.end());
    PageList guilds;
    for (const auto id : guild_rows) {
      PageData row;
      row.set("id", id.ToString());
      auto guild = cache.GetGuild(id);
      row.set("name", guild ? guild->Name : std::string("(the bot is not in it)"));
      const bool is_registered = std::ranges::binary_search(registered, id);
      row.set("registered", is_registered);
      PageList prefixes;
      // A guild absent from the map simply gets an empty list.
      if (auto found = prefixes_of.find(id); is_registered && found != prefixes_of.end()) {
        for (const auto& prefix : found->second) {
          PageData item;
          item.set("prefix", prefix);
          prefixes.push_back(item);
        }
      }
      row.set("prefixes", prefixes);
      guilds.push_back(row);
    }
    data.set("guilds", guilds);
    PageList guild_notes;
    // Compares the count of all registered guilds with those listed: 620 against 500 gives "The
    // first 500 of the 620 registered guilds". Equal numbers give no note.
    if (counts.Guilds > static_cast<std::int64_t>(listed_registered.size())) {
      guild_notes.push_back(PageData("The first " + std::to_string(listed_registered.size()) + " of the " +
                                     std::to_string(counts.Guilds) +
                                     " registered guilds are listed (the lowest IDs)."));
    }
    if (cached.Total > cached.Shown.size()) {
      guild_notes.push_back(PageData("The first " + std::to_string(cached.Shown.size()) + " of the " +
                                     std::to_string(cached.Total) +
                                     " other guilds the bot is in are listed (the lowest IDs)."));
    }
    data.set("guild_notes", guild_notes);

    PageList users;
    std::size_t users_listed = 0;
    if (auto listed = store.UserIDs(kProvisionedShown)) {
      users_listed = listed->size();
      for (const auto id : *listed) {
        PageData row;
        row.set("id", id.ToString());
        auto user = cache.GetUser(id);
        row.set("name", user ? user->Username : std::string());
        users.push_back(row);
      }
    } else {
      Log("Dashboard: listing users failed: " + Escape(listed.error().text()));
    }
    // The same comparison for the users; false tells the page that nothing was cut.
    if (counts.Users > static_cast<std::int64_t>(users_listed)) {
      data.set("users_cut", "The first " + std::to_string(users_listed) + " of the " + std::to_string(counts.Users) +
                                " registered users are listed (the lowest IDs).");
    } else {
      data.set("users_cut", false);
    }
    data.set("users", users);
    return WebResponse{.status = status, .body = RenderPage(Page::Owner, data)};
  }

  // Asks the owner to confirm a guild's removal, naming the guild and what
  // halcy-admin's remove-guild deletes with it.
  WebResponse confirmGuildRemoval(const postgres::WebSession& signed_in, const halcy::Guild& registered) const {
    PageData data;
    data.set("title", "Remove guild " + registered.ID.ToString());
    data.set("user", signed_in.UserName);
    data.set("csrf", signed_in.CsrfToken);
    data.set("id", registered.ID.ToString());
    // May be absent, since a guild can be registered without the bot being in it; the name is then
    // false and the settings show bare IDs.
    const auto guild = services.Session.State().GetGuild(registered.ID);
    if (guild) {
      data.set("name", guild->Name);
    } else {
      data.set("name", false);
    }
    // A setting by its name in the cache when the bot is in the guild.
    auto shown = [&](discord::Snowflake id, bool role) {
      if (!id) return std::string("not set");
      if (guild) {
        if (role) {
          for (const auto& r : guild->Roles) {
            if (r.ID == id) return "@" + r.Name;
          }
        } else {
          for (const auto& c : guild->Channels) {
            if (c.ID == id) return "#" + c.Name;
          }
        }
      }
      return id.ToString();
    };
    const std::array<std::pair<std::string, std::string>, 4> settings{{
        {"logging channel", shown(registered.LoggingChannel, false)},
        {"welcome channel", shown(registered.WelcomeChannel, false)},
        {"puzzle channel", shown(registered.PuzzleChannel, false)},
        {"puzzle role", shown(registered.PuzzleRole.value_or(discord::Snowflake()), true)},
    }};
    std::string listed;
    for (const auto& [label, value] : settings) {
      // Builds one line such as "logging channel #log, welcome channel not set"; the separator is
      // left out only before the first entry.
      listed += (listed.empty() ? "" : ", ") + label + " " + value;
    }
    data.set("settings", listed);
    PageList prefixes;
    for (const auto& prefix : registered.Prefixes) {
      PageData item;
      item.set("prefix", prefix);
      prefixes.push_back(item);
    }
    data.set("prefixes", prefixes);
    return WebResponse{.body = RenderPage(Page::ConfirmGuildRemoval, data)};
  }

  // One provisioning operation of halcy-admin's, with its checks and its
  // errors; the reply says what was done as halcy-admin says it.
  WebResponse ownerAction(const WebRequest& request, const postgres::WebSession& signed_in) const {
    const auto form = ReadForm(request.body);
    auto get = [&](const char* name) {
      auto found = form.find(name);
      return found == form.end() ? std::string() : found->second;
    };
    const std::string action = get("action");
    // The two groups decide which form field holds the ID and refuse unknown actions before any ID
    // is read. The final else further down relies on this: an action missing from these lists
    // never gets there, and one added here without a branch of its own would end up removing a
    // user.
    const bool on_guild = action == "add-guild" || action == "remove-guild" || action == "confirm-remove-guild" ||
                          action == "add-prefix" || action == "remove-prefix";
    const bool on_user = action == "add-user" || action == "remove-user";
    if (!on_guild && !on_user) return messagePage(400, "Bad request", "There is no such action.", signed_in);
    Outcome outcome;
    // The same word names the form field and what the ID was meant to be in the error.
    auto id = admin::ParseID(get(on_guild ? "guild" : "user"), on_guild ? "guild" : "user");
    if (!id) {
      outcome.Failures.push_back(id.error().text());
      return ownerPage(signed_in, &outcome, 403);
    }
    const std::string shown = id->ToString();
    const std::string prefix = get("prefix");
    Status done = Ok();
    // Written beside each operation but shown only when `done` holds success; otherwise the
    // operation's error takes its place.
    std::string reply;
    if (action == "add-guild") {
      done = admin::AddGuild(services.Pool, *id);
      reply = "Guild " + shown + " added.";
    } else if (action == "remove-guild") {
      // The first step removes nothing: it shows what would go.
      auto guild = admin::ShowGuild(services.Pool, *id);
      // For a registered guild the request ends here with the confirmation page. The removal
      // itself needs a second POST with "confirm-remove-guild".
      if (guild) return confirmGuildRemoval(signed_in, *guild);
      // A guild that cannot be shown is reported like any other failed operation.
      done = std::unexpected(guild.error());
    } else if (action == "confirm-remove-guild") {
      done = admin::RemoveGuild(services.Pool, *id);
      reply = "Guild " + shown + " removed.";
    } else if (action == "add-prefix") {
      done = admin::AddPrefix(services.Pool, *id, prefix);
      reply = "Prefix \"" + prefix + "\" added to guild " + shown + ".";
    } else if (action == "remove-prefix") {
      done = admin::RemovePrefix(services.Pool, *id, prefix);
      reply = "Prefix \"" + prefix + "\" removed from guild " + shown + ".";
    } else if (action == "add-user") {
      done = admin::AddUser(services.Pool, *id);
      reply = "User " + shown + " added.";
    } else {
      // Only "remove-user" is left at this point.
      done = admin::RemoveUser(services.Pool, *id);
      reply = "User " + shown + " removed.";
    }
    if (done) {
      outcome.Replies.push_back(reply);
    } else {
      outcome.Failures.push_back(done.error().text());
    }
    // The page is read anew after the operation, so its lists already include the change.
    return ownerPage(signed_in, &outcome, outcome.Failures.empty() ? 200 : 403);
  }
};

// Strips all trailing slashes before anything is built from the address, so appending
// "/auth/callback" gives exactly one slash between them. An address that is nothing but a scheme
// loses its slashes too and fails the check that follows.
Result<std::unique_ptr<Dashboard>> Dashboard::Create(DashboardSettings settings, DashboardServices services) {
  while (settings.PublicURL.ends_with('/')) settings.PublicURL.pop_back();
  if (!settings.PublicURL.starts_with("https://") && !settings.PublicURL.starts_with("http://")) {
    return Fail("the dashboard's public address must begin with https:// or http://");
  }
  if (settings.ClientID.empty() || settings.ClientSecret.empty()) {
    return Fail("the dashboard needs the OAuth2 client ID and secret");
  }
  auto impl = std::make_unique<Impl>(Impl{.settings = settings, .services = services});
  // Taken from the stripped address before the Dashboard exists, so each cookie it sets agrees
  // with the scheme.
  impl->secure = settings.PublicURL.starts_with("https://");
  // The redirect address must equal what RedirectURI() returns: OAuth2 providers compare it with
  // the one registered for the application.
  auto oauth = OAuthClient::Create(OAuthSettings{.ClientID = settings.ClientID,
                                                 .ClientSecret = settings.ClientSecret,
                                                 .ApiBase = settings.ApiBase,
                                                 .RedirectURI = settings.PublicURL + "/auth/callback"});
  if (!oauth) return std::unexpected(oauth.error());
  // Completes the Impl; until here its oauth pointer is null.
  impl->oauth = std::move(*oauth);
  return std::unique_ptr<Dashboard>(new Dashboard(std::move(impl)));
}

Dashboard::Dashboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
Dashboard::~Dashboard() = default;

// Spells the same address that Create gives to the OAuth client; the two must change together.
std::string Dashboard::RedirectURI() const { return impl_->settings.PublicURL + "/auth/callback"; }

// The lambda picks the response and may return from any point, so the common headers are added
// once, at the end, to whatever it returned. The order of the checks inside matters: public paths,
// session, form token, then the pages that need a user.
WebResponse Dashboard::Answer(const WebRequest& request) const {
  WebResponse response = [&]() -> WebResponse {
    const Impl& d = *impl_;
    const bool post = request.method == "POST";
    // HEAD is let through and routed like GET, since the paths below ask only whether the request
    // is a POST.
    if (!post && request.method != "GET" && request.method != "HEAD") {
      return messagePage(405, "Not allowed", "That method is not served here.");
    }
    // This path and the two sign-in paths are answered before the session is looked up, so they
    // cost no session query and work while signed out.
    if (request.path == "/style.css" && !post) {
      return WebResponse{.content_type = "text/css; charset=utf-8", .body = StyleSheet()};
    }
    if (request.path == "/signin" && !post) return d.signIn();
    if (request.path == "/auth/callback" && !post) return d.callback(request);

    const auto signed_in = d.session(request);
    if (request.path == "/" && !post) return d.home(signed_in);
    if (!signed_in) {
      // A POST gets an error instead of the redirect, so the user learns that the form was not
      // carried out.
      if (post) return messagePage(403, "Signed out", "You are not signed in.");
      return redirect("/");
    }
    if (post) {
      // A form of this session: its token, sent back in the body.
      const auto form = ReadForm(request.body);
      auto token = form.find("csrf");
      // Done before any path is matched, so each POST handler below can count on it, and a new one
      // placed below is covered as well.
      if (token == form.end() || !SameSecret(token->second, signed_in->CsrfToken)) {
        return messagePage(403, "Refused", "This form is not from your session: reload the page and try again.",
                           signed_in);
      }
    }
    if (request.path == "/signout") {
      // Following a link to this path does not end the session; only a form with the token does.
      if (!post) return redirect("/");
      return d.signOut(request);
    }
    if (request.path == "/owner") {
      // Judged on every request, before anything else is read.
      if (!d.services.Commands.IsOwner(signed_in->UserID)) {
        return messagePage(403, "Refused", "This page is for the bot's owner.", signed_in);
      }
      return post ? d.ownerAction(request, *signed_in) : d.ownerPage(*signed_in, nullptr);
    }
    if (request.path == "/reminders" && !post) return d.remindersPage(*signed_in, nullptr);
    if (request.path == "/reminders/forget" && post) return d.forgetReminder(request, *signed_in);
    constexpr std::string_view kGuilds = "/guilds/";
    if (request.path.starts_with(kGuilds)) {
      std::string_view rest = std::string_view(request.path).substr(kGuilds.size());
      const auto slash = rest.find('/');
      // For "/guilds/42/tags/delete", rest is "42/tags/delete" and the slash is at 2, which gives
      // ID 42 and action "tags/delete". Without a slash, substr(0, npos) takes the whole rest and
      // the action stays empty.
      auto guild_id = discord::Snowflake::Parse(rest.substr(0, slash));
      const std::string_view action = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      // The text must parse and the ID must not be null; anything else falls through to the 404
      // below.
      if (guild_id && *guild_id) {
        if (!post && action.empty()) {
          const auto query = ReadForm(request.query);
          auto search = query.find("q");
          return d.guildPage(*signed_in, *guild_id, search == query.end() ? "" : search->second, nullptr);
        }
        // guildAction takes an action it does not recognise for a new tag, so only names it
        // handles may pass here.
        if (post && (action == "settings" || action == "tags" || action == "tags/delete" || action == "roles")) {
          return d.guildAction(request, *signed_in, *guild_id, action);
        }
      }
    }
    // Also the answer to a known path asked with the wrong method, such as a POST to /reminders.
    return messagePage(404, "Not found", "There is no such page.", signed_in);
  }();
  // Limits pages to content from this site, so styles must come from /style.css: inline styles or
  // scripts added to a page would be blocked. Forms may post only to this site, and other sites
  // may not frame the pages.
  response.headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Repeats the frame-ancestors rule for browsers that do not know that directive.
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "same-origin");
  return response;
}

}  // namespace halcy::dashboard
