// The bot process: reads its settings, connects the database, registers the
// commands and event handlers, opens the gateway connection, starts the
// background workers, and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "cmd/halcy/command_manager.hpp"
#include "cmd/halcy/error_handler.hpp"
#include "cmd/halcy/prefixes.hpp"
#include "cmd/halcy/settings.hpp"
#include "discord/session.hpp"
#include "internal/exts/init.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/guild.hpp"
#include "internal/postgres/guild_settings_store.hpp"
#include "internal/postgres/prefixes_store.hpp"
#include "internal/postgres/roles_store.hpp"
#include "internal/postgres/tags_store.hpp"
#include "internal/postgres/user.hpp"
#include "support/console.hpp"
#include "tessara/command_manager.hpp"
#include "tessara/status_manager.hpp"

namespace {

// The signals that end the bot. They are blocked in every thread (threads
// inherit the mask of the thread that starts them), so that only the main
// flow's sigwait receives them.
sigset_t blockShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

int main() {
  const sigset_t shutdown_signals = blockShutdownSignals();
  const halcy::Settings settings = halcy::ReadSettings();

  halcy::discord::SessionOptions options;
  options.token = settings.Token;
  options.api_base = settings.DiscordAPI;
  options.workers = settings.Workers;
  options.global_requests_per_second = settings.GlobalRequestsPerSecond;
  options.messages_per_channel = 100;
  options.library_url = settings.SourceURL;
  if (settings.Token.empty()) {
    halcy::PrintLine("There was an error when creating the Discord Session, DISCORD_TOKEN is not set");
    return 0;
  }
  auto created = halcy::discord::Session::Create(options);
  if (!created) {
    halcy::PrintLine("There was an error when creating the Discord Session, " + halcy::Escape(created.error().text()));
    return 0;
  }
  halcy::discord::Session& session = **created;

  // The pool and the stores over it live as long as the process.
  const std::unique_ptr<halcy::postgres::Pool> db = halcy::postgres::ConnectDatabase(settings.DatabaseURL);
  halcy::postgres::InitializeDatabase(*db);
  const halcy::postgres::GuildSettingsStore guild_settings(*db);
  const halcy::postgres::RolesStore roles(*db);
  const halcy::postgres::TagsStore tags(*db);
  const halcy::postgres::PrefixesStore prefixes(*db);

  auto bot = std::make_unique<halcy::CommandManager>();
  bot->UserService = std::make_shared<halcy::postgres::UserService>(*db);
  bot->GuildService = std::make_shared<halcy::postgres::GuildService>(*db);
  bot->Prefixes = [&prefixes](const std::string& guild_id) { return halcy::getPrefixes(prefixes, guild_id); };
  if (!settings.OwnerID.empty()) bot->Owners = {settings.OwnerID};
  bot->StatusManager = tessara::GetDefaultStatusManager();
  bot->ErrorChannel = std::make_shared<tessara::ErrorQueue>(10);
  bot->IgnoreBots = true;
  bot->CheckPermissions = false;

  const halcy::exts::Stores stores{.GuildSettings = guild_settings, .Roles = roles, .Tags = tags};
  halcy::exts::AddCommandHandlers(*bot, stores, halcy::exts::Settings{settings.SourceURL, settings.OAuthHost});

  tessara::CommandManager& framework = *bot;
  session.OnMessageCreate([&framework](halcy::discord::Session& s, const halcy::discord::Message& m) {
    framework.OnMessage(s, m);
  });
  session.OnReady([&framework](halcy::discord::Session& s, const halcy::discord::Ready& r) {
    framework.StatusManager.OnReady(s, r);
  });

  if (auto opened = session.Open(); !opened) {
    halcy::PrintLine("There was an error opening the connection, " + halcy::Escape(opened.error().text()));
    return 0;
  }

  std::jthread error_handler([queue = bot->ErrorChannel] { halcy::ErrorHandler(*queue); });

  halcy::PrintLine("The Bot is now running.");

  int signal_number = 0;
  sigwait(&shutdown_signals, &signal_number);
  halcy::PrintLine("Shutting Down...");
  if (auto closed = session.Close(1000); !closed) halcy::PrintLine(halcy::Escape(closed.error().text()));
  // The process ends here: workers and running handlers end with it, and no
  // queue is drained.
  std::_Exit(0);
}
