#pragma once
// The web dashboard: server admins sign in with Discord and manage the bot's
// settings of their servers in a browser.
//
// Who may do what is decided by the bot's own state cache, never by what
// the browser says: a server's page opens only for a member of it, and each
// change runs the chat command that makes it (its record from the command
// manager) with the signed-in member as the caller, through the same checks
// (RequiredPermissions of caller and bot, owner-only) and the same handler,
// so the dashboard and the chat agree on every rule and every effect. The
// checks judge the member's server-wide permissions (no channel's
// overwrites: a change on the dashboard is made in no channel). Every POST
// carries the session's CSRF token. The owner's page (provisioning, the
// shards, the mail) opens for the bot's owner alone, judged on every request.
#include <chrono>
#include <memory>
#include <string>

#include "internal/dashboard/oauth_client.hpp"
#include "internal/dashboard/web_types.hpp"
#include "support/clock.hpp"
#include "support/error.hpp"

namespace halcy {
class MailCycleLog;
}
namespace halcy::discord {
class Session;
}
namespace halcy::postgres {
class Pool;
class WebSessionsStore;
class GuildSettingsStore;
class RemindersStore;
class RolesStore;
class TagsStore;
}  // namespace halcy::postgres
namespace tessara {
class CommandManager;
}

namespace halcy::dashboard {

struct DashboardSettings {
  // The address browsers use, behind the operator's reverse proxy
  // ("https://halcy.example.org"); https makes the cookies Secure.
  std::string PublicURL;
  std::string ClientID;
  std::string ClientSecret;
  std::string ApiBase = "https://discord.com/api/v10";
  std::chrono::seconds SessionLifetime{std::chrono::hours(24 * 7)};
  std::chrono::seconds SignInLifetime{std::chrono::minutes(10)};
};

struct DashboardServices {
  discord::Session& Session;
  const tessara::CommandManager& Commands;
  const postgres::WebSessionsStore& Sessions;
  const postgres::GuildSettingsStore& GuildSettings;
  const postgres::TagsStore& Tags;
  const postgres::RolesStore& Roles;
  const postgres::RemindersStore& Reminders;
  // The owner's provisioning, with halcy-admin's own operations.
  postgres::Pool& Pool;
  // The process's clock, for the time now in the member's zone.
  Clock Time{};
  // The mail poller's last cycle; null when this process reads no mail.
  const MailCycleLog* MailCycles = nullptr;
};

class Dashboard {
 public:
  static Result<std::unique_ptr<Dashboard>> Create(DashboardSettings settings, DashboardServices services);
  ~Dashboard();

  // The answer to one request. Blocks (the database, Discord's OAuth2): run
  // it on a worker, never on an I/O thread.
  WebResponse Answer(const WebRequest& request) const;

  // Where Discord sends the browser back: <public address>/auth/callback.
  std::string RedirectURI() const;

  struct Impl;

 private:
  explicit Dashboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::dashboard
