/*
 * Turns page data into finished HTML with mustache templates compiled into the program. RenderPage
 * picks the template for a page, fills it, and puts the result into the shared layout, which is
 * filled from the same data. The templates hold no logic beyond showing, hiding and repeating
 * sections, so whoever builds the data decides what a visitor sees, including which forms appear.
 * Names written in double braces are HTML-escaped; the layout's content slot is the one place that
 * takes markup as it is. Each form that posts carries the csrf value, which the page data must
 * therefore supply.
 */
#include "internal/dashboard/pages.hpp"

#include <stdexcept>

namespace halcy::dashboard {

namespace {

namespace mustache = kainjow::mustache;

// The frame around each page. The data needs a title, and for a signed-in visitor also user and
// csrf: without user the navigation, the name and the sign-out form all disappear together.
// Content stands in triple braces because it is HTML already rendered by the page's own template,
// where the values were escaped; double braces would show its tags as text. The links start at the
// root, so they work the same from "/" and from "/guilds/...".
const char* const kLayout = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{title}} · Halcy</title><link rel="stylesheet" href="/style.css"></head>
<body><header><a class="brand" href="/">Halcy</a>
{{#user}}<nav><a href="/" id="nav-servers">Servers</a> <a href="/reminders" id="nav-reminders">Reminders</a></nav>
<span class="who">Signed in as <b id="user-name">{{user}}</b></span>
<form method="post" action="/signout" class="inline"><input type="hidden" name="csrf" value="{{csrf}}">
<button type="submit" id="sign-out">Sign out</button></form>{{/user}}
</header><main>{{{content}}}</main></body></html>
)";

// Has no placeholders, so the page data matters only to the layout around it.
const char* const kSignIn = R"(<h1>Halcy dashboard</h1>
<p>Manage the servers you share with Halcy.</p>
<p><a class="button" id="sign-in" href="/signin">Sign in with Discord</a></p>
)";

// Here guilds is an object holding a list, not the list itself: the outer section prints the ul
// once and the inner one repeats the items. With no servers, guilds must be absent or false, since
// an object with an empty list would print an empty ul and hide the "serves none" text.
const char* const kGuilds = R"(<h1>Your servers</h1>
{{#guilds}}<ul class="guilds">{{#list}}<li><a href="/guilds/{{id}}">{{name}}</a>
{{#manage}}<span class="tag">you manage its settings</span>{{/manage}}</li>{{/list}}</ul>{{/guilds}}
{{^guilds}}<p id="no-guilds">Halcy serves none of your servers.</p>{{/guilds}}
{{#owner}}<p>You run this bot: <a href="/owner" id="owner-page">the owner's page</a>.</p>{{/owner}}
)";

// A name not found in a list's item is looked up in the data around it. That is how the forms
// inside the settings, roles and tags rows reach the page's guild and csrf, and why an item
// without its own name would show the server's name instead. When no choice is marked selected,
// the browser shows the first option, "(not set)", which posts an empty value. A role's action
// travels on the button, so only the pressed one is sent, with the role in the hidden field beside
// it. The tag search uses GET and changes nothing, so it has no csrf field.
const char* const kGuild = R"(<h1 id="guild-name">{{name}}</h1>
<p class="who">You are <b id="member-name">{{member}}</b> here.</p>
{{#outcome}}<div id="outcome" class="outcome">{{#replies}}<p class="ok">{{.}}</p>{{/replies}}
{{#failures}}<p class="error">{{.}}</p>{{/failures}}</div>{{/outcome}}
<section><h2>Settings</h2>
{{#unregistered}}<p class="error">This server is not registered with the bot yet.</p>{{/unregistered}}
<table class="settings">{{#settings}}<tr><th>{{label}}</th><td id="current-{{key}}">{{current}}</td><td>
{{#manage}}<form method="post" action="/guilds/{{guild}}/settings">
<input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="setting" value="{{key}}">
<select name="value" id="choose-{{key}}"><option value="">(not set)</option>
{{#choices}}<option value="{{id}}"{{#selected}} selected{{/selected}}>{{name}}</option>{{/choices}}</select>
<button type="submit" id="save-{{key}}">Save</button></form>{{/manage}}</td></tr>{{/settings}}</table>
{{^manage}}<p>Changing these needs the Manage Server permission.</p>{{/manage}}
</section>
<section><h2>Roles</h2>
<table class="roles" id="roles">{{#roles}}<tr><th>@{{name}}</th><td id="assignable-{{id}}">{{#assignable}}self-assignable{{/assignable}}</td><td>
{{#actions}}<form method="post" action="/guilds/{{guild}}/roles" class="inline"><input type="hidden" name="csrf" value="{{csrf}}">
<input type="hidden" name="role" value="{{id}}"><button type="submit" name="action" value="{{action}}" id="{{action}}-{{id}}">{{label}}</button></form>
{{/actions}}</td></tr>{{/roles}}</table>
</section>
<section><h2>Tags</h2>
<form method="get" action="/guilds/{{guild}}" class="inline"><input type="search" name="q" value="{{search}}" id="tag-search">
<button type="submit" id="search-tags">Search</button></form>
<table class="tags" id="tags">{{#tags}}<tr><th>{{name}}</th><td>{{content}}</td>
{{#delete}}<td><form method="post" action="/guilds/{{guild}}/tags/delete" class="inline"><input type="hidden" name="csrf" value="{{csrf}}">
<input type="hidden" name="name" value="{{name}}"><button type="submit" class="delete-tag">Delete</button></form></td>{{/delete}}</tr>{{/tags}}</table>
{{^tags}}<p id="no-tags">No tags.</p>{{/tags}}
<form method="post" action="/guilds/{{guild}}/tags"><input type="hidden" name="csrf" value="{{csrf}}">
<input name="name" id="tag-name" placeholder="name" maxlength="100">
<input name="content" id="tag-content" placeholder="content" maxlength="2000">
<button type="submit" id="add-tag">Add tag</button></form>
</section>
)";

// One section per server, each with its own reminders object around a list, so the table is
// printed once and a server without reminders gets the "none" text instead. The cancel form sends
// guild and number together, and the row ids use the number alone while the table's id uses the
// guild. The repeats text appears with its separating dot only when it is set.
const char* const kReminders = R"(<h1>Your reminders</h1>
<p id="zone">{{zone}}</p>
{{#outcome}}<div id="outcome" class="outcome">{{#replies}}<p class="ok">{{.}}</p>{{/replies}}
{{#failures}}<p class="error">{{.}}</p>{{/failures}}</div>{{/outcome}}
{{#guilds}}<section><h2>{{name}}</h2>
{{#reminders}}<table class="reminders" id="reminders-{{guild}}">{{#list}}<tr id="reminder-{{number}}"><th>{{number}}</th>
<td class="when">{{when}}{{#repeats}} · {{repeats}}{{/repeats}}</td><td class="text">{{text}}</td>
<td><form method="post" action="/reminders/forget" class="inline"><input type="hidden" name="csrf" value="{{csrf}}">
<input type="hidden" name="guild" value="{{guild}}"><input type="hidden" name="number" value="{{number}}">
<button type="submit" id="forget-{{number}}">Cancel</button></form></td></tr>{{/list}}</table>{{/reminders}}
{{^reminders}}<p class="none">You have no waiting reminders here.</p>{{/reminders}}
</section>{{/guilds}}
{{^guilds}}<p id="no-guilds">Halcy serves none of your servers.</p>{{/guilds}}
)";

// All forms here post to /owner, and the action field tells them apart; for Register and Remove in
// a guild's row it comes from the button itself. Whether a row is registered decides both its
// cells: a registered guild shows its prefixes, the field to add one and Remove, another only "not
// registered" and Register. Remove sends remove-guild, while the confirmation page sends the
// distinct confirm-remove-guild. The class of a shard's cell comes from the data; the style sheet
// has colours for live and down. The notes under the guilds are a list of plain strings, the one
// under the users a single string.
const char* const kOwner = R"(<h1>The bot</h1>
{{#outcome}}<div id="outcome" class="outcome">{{#replies}}<p class="ok">{{.}}</p>{{/replies}}
{{#failures}}<p class="error">{{.}}</p>{{/failures}}</div>{{/outcome}}
<section><h2>Shards</h2>
{{#shards}}<table id="shards">{{#list}}<tr><th>Shard {{shard}}</th><td id="shard-{{shard}}" class="{{class}}">{{state}}</td></tr>{{/list}}</table>{{/shards}}
{{^shards}}<p id="no-shards">No shard has been opened yet.</p>{{/shards}}
</section>
<section><h2>Mail</h2><p id="mail">{{mail}}</p>
{{#mails}}<ul id="mail-outcomes">{{#list}}<li>{{outcome}}: {{count}}</li>{{/list}}</ul>{{/mails}}
</section>
<section><h2>Guilds</h2>
<table class="provisioning" id="guilds">{{#guilds}}<tr id="guild-{{id}}"><th>{{id}}</th><td>{{name}}</td>
<td class="prefixes">{{#registered}}{{#prefixes}}<form method="post" action="/owner" class="inline"><input type="hidden" name="csrf" value="{{csrf}}">
<input type="hidden" name="action" value="remove-prefix"><input type="hidden" name="guild" value="{{id}}"><input type="hidden" name="prefix" value="{{prefix}}">
<code>{{prefix}}</code> <button type="submit" class="remove-prefix" title="Remove this prefix">&times;</button></form> {{/prefixes}}
{{^prefixes}}<span class="error">no prefixes: no command works there</span>{{/prefixes}}
<form method="post" action="/owner" class="inline"><input type="hidden" name="csrf" value="{{csrf}}">
<input type="hidden" name="action" value="add-prefix"><input type="hidden" name="guild" value="{{id}}">
<input name="prefix" class="new-prefix" placeholder="prefix" maxlength="10" size="6"><button type="submit" class="add-prefix">Add</button></form>{{/registered}}
{{^registered}}not registered{{/registered}}</td>
<td><form method="post" action="/owner" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="guild" value="{{id}}">
{{#registered}}<button type="submit" name="action" value="remove-guild" class="remove-guild">Remove</button>{{/registered}}
{{^registered}}<button type="submit" name="action" value="add-guild" class="add-guild">Register</button>{{/registered}}</form></td></tr>{{/guilds}}</table>
{{#guild_notes}}<p class="guilds-cut">{{.}}</p>{{/guild_notes}}
<form method="post" action="/owner"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="action" value="add-guild">
<input name="guild" id="new-guild" placeholder="guild ID" inputmode="numeric"><button type="submit" id="add-guild">Register a guild</button></form>
</section>
<section><h2>Users</h2>
<table class="provisioning" id="users">{{#users}}<tr id="user-{{id}}"><th>{{id}}</th><td>{{name}}</td>
<td><form method="post" action="/owner" class="inline"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="action" value="remove-user">
<input type="hidden" name="user" value="{{id}}"><button type="submit" class="remove-user">Remove</button></form></td></tr>{{/users}}</table>
{{#users_cut}}<p id="users-cut">{{users_cut}}</p>{{/users_cut}}
<form method="post" action="/owner"><input type="hidden" name="csrf" value="{{csrf}}"><input type="hidden" name="action" value="add-user">
<input name="user" id="new-user" placeholder="user ID" inputmode="numeric"><button type="submit" id="add-user">Register a user</button></form>
</section>
)";

// The second step of removing a guild: what goes, and the one button that
// removes it (a plain form, so that nothing is deleted by one stray click).
const char* const kConfirmGuildRemoval = R"(<h1>Remove guild {{id}}?</h1>
<section id="confirm-removal"><p id="removal-guild">Guild <b>{{id}}</b>{{#name}} ({{name}}){{/name}} is registered with Halcy.
Removing it deletes, for this guild and at once:</p>
<ul id="removal-deletes">
<li>its settings: {{settings}}</li>
<li>its command prefixes: {{#prefixes}}<code>{{prefix}}</code> {{/prefixes}}{{^prefixes}}none{{/prefixes}} (a prefix stays for the other guilds that have it)</li>
<li>its tags</li>
<li>its members' reminders</li>
<li>its self-assignable roles</li>
<li>its members' links to it</li>
<li>its puzzle posts</li>
</ul>
<p>The users stay registered. This cannot be undone; the guild can be registered again, empty.</p>
<form method="post" action="/owner" class="inline"><input type="hidden" name="csrf" value="{{csrf}}">
<input type="hidden" name="action" value="confirm-remove-guild"><input type="hidden" name="guild" value="{{id}}">
<button type="submit" id="confirm-remove-guild" class="danger">Remove guild {{id}} and all it holds</button></form>
<a class="button quiet" id="keep-guild" href="/owner">Keep it</a>
</section>
)";

// The title is used twice, here as the heading and in the layout as the browser's title, so one
// value in the data serves both.
const char* const kMessage = R"(<h1>{{title}}</h1><p id="message">{{message}}</p><p><a href="/">Back</a></p>
)";

// A std::string rather than a char pointer like the templates, because StyleSheet returns a
// reference to it.
const std::string kStyle = R"(body{font:16px/1.5 system-ui,sans-serif;margin:0;color:#1d1f23;background:#f5f6f8}
header{display:flex;gap:1em;align-items:center;padding:.6em 1.2em;background:#2b2d42;color:#fff}
header a{color:#fff;text-decoration:none}.brand{font-weight:700}nav{margin-right:auto;display:flex;gap:1em}
main{max-width:56em;margin:1.5em auto;padding:0 1em}section{background:#fff;border-radius:8px;padding:1em 1.2em;margin:1em 0}
table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:.35em .5em;border-bottom:1px solid #e4e6eb;vertical-align:top}
.tags td,.reminders .text{white-space:pre-wrap;word-break:break-word}.settings form{display:flex;gap:.5em;margin:0}
.inline{display:inline}.tag{font-size:.8em;background:#e8eefc;border-radius:4px;padding:.1em .4em;margin-left:.5em}
.button,button{background:#5865f2;color:#fff;border:0;border-radius:4px;padding:.4em .9em;font:inherit;cursor:pointer;text-decoration:none}
.ok{color:#1a7f37}.error{color:#b42318}.outcome{background:#fff;border-radius:8px;padding:.2em 1.2em}
input,select{font:inherit;padding:.3em}.live{color:#1a7f37}.down{color:#b42318}
.prefixes code{background:#eef0f3;border-radius:4px;padding:.1em .3em}.prefixes button{padding:0 .4em}
button.danger{background:#b42318}.quiet{background:#e4e6eb;color:#1d1f23;margin-left:.5em}
)";

// Parses the template afresh on each call, so no parsed state is shared between calls. A template
// that does not parse is an error in the program and not in the data, hence logic_error;
// RenderPage does not catch it, so it reaches the caller.
std::string render(const char* source, const PageData& data) {
  mustache::mustache page{std::string(source)};
  if (!page.is_valid()) throw std::logic_error("template: " + page.error_message());
  return page.render(data);
}

}  // namespace

std::string RenderPage(Page page, const PageData& data) {
  // Starting from the message template keeps source valid even for a Page value that no case
  // names.
  const char* source = kMessage;
  switch (page) {
    case Page::SignIn:
      source = kSignIn;
      break;
    case Page::Guilds:
      source = kGuilds;
      break;
    case Page::Guild:
      source = kGuild;
      break;
    case Page::Reminders:
      source = kReminders;
      break;
    case Page::Owner:
      source = kOwner;
      break;
    case Page::ConfirmGuildRemoval:
      source = kConfirmGuildRemoval;
      break;
    case Page::Message:
      source = kMessage;
      break;
  }
  // The page is rendered first, from the caller's untouched data, and its HTML then goes into a
  // copy under the name content. The copy keeps title, user and csrf for the layout. A content
  // value at the top level of the caller's data is therefore visible to the page's own template
  // but not to the layout; the content of a single tag sits inside its list item and is not
  // affected.
  PageData layout = data;
  layout.set("content", render(source, data));
  return render(kLayout, layout);
}

// Returns the one shared string without copying it; the reference holds until the program ends.
const std::string& StyleSheet() { return kStyle; }

}  // namespace halcy::dashboard
