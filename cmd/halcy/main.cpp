// The bot process: reads its settings, connects the database, registers the
// commands and event handlers, opens the gateway connection, starts the
// background workers, and runs until SIGINT or SIGTERM.
//
// Exit statuses: 0 after a signal; 1 when the gateway cannot be opened (a
// supervisor's restart may well succeed); 2 when the settings cannot work
// (no token, a token Discord refuses, a bad API address, shard range or
// intents, a shard another process runs), which a restart cannot mend.
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "cmd/halcy/command_manager.hpp"
#include "cmd/halcy/error_handler.hpp"
#include "cmd/halcy/mail_settings.hpp"
#include "cmd/halcy/mail_turn.hpp"
#include "cmd/halcy/observability.hpp"
#include "cmd/halcy/prefixes.hpp"
#include "cmd/halcy/schema_start.hpp"
#include "cmd/halcy/settings.hpp"
#include "cmd/halcy/shard_claim.hpp"
#include "cmd/halcy/web_dashboard.hpp"
#include "cmd/halcy/slash.hpp"
#include "discord/session.hpp"
#include "internal/events/logging.hpp"
#include "internal/events/member_events.hpp"
#include "internal/events/message_events.hpp"
#include "internal/events/tasks.hpp"
#include "internal/exts/init.hpp"
#include "internal/postgres/advisory_lock.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/guild.hpp"
#include "internal/postgres/guild_settings_store.hpp"
#include "internal/postgres/identify_turns.hpp"
#include "internal/postgres/prefix_cache.hpp"
#include "internal/postgres/prefixes_store.hpp"
#include "internal/postgres/provisioning_store.hpp"
#include "internal/postgres/puzzles_store.hpp"
#include "internal/postgres/roles_store.hpp"
#include "internal/postgres/shard_locks.hpp"
#include "internal/postgres/tags_store.hpp"
#include "internal/postgres/web_sessions_store.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "internal/postgres/reminders_store.hpp"
#include "internal/postgres/user.hpp"
#include "pkg/email/receive.hpp"
#include "internal/puzzles/puzzles.hpp"
#include "support/clock.hpp"
#include "support/console.hpp"
#include "support/error.hpp"
#include "tessara/command_manager.hpp"
#include "tessara/status_manager.hpp"
#include "support/thread_name.hpp"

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

// A token Discord refuses (401), or a gateway close that says the settings
// are wrong (4004 authentication failed, 4010-4014: shard, version, intents),
// fails again on every restart; a restart loop would only spend identifies.
// Such closes are the gateway errors that carry their close code.
bool restartCannotHelp(const halcy::Error& error) {
  return (error.source == halcy::ErrorSource::DiscordRest && error.status == 401) ||
         (error.source == halcy::ErrorSource::Gateway && !error.code.empty());
}

}  // namespace

int main() {
  const sigset_t shutdown_signals = blockShutdownSignals();
  const halcy::Settings settings = halcy::ReadSettings();

  // Failures that repeat for every message (the database away, a channel
  // gone) are told once a minute, not once a message.
  halcy::FailureLog failures;

  halcy::discord::SessionOptions options;
  options.failures = &failures;
  options.token = settings.Token;
  options.api_base = settings.DiscordAPI;
  options.workers = settings.Workers;
  options.global_requests_per_second = settings.GlobalRequestsPerSecond;
  options.gateway_zlib_stream = settings.GatewayZlibStream;
  options.messages_per_channel = 100;
  // Nothing of the bot reads its own messages (commands and the message
  // logs pass over bots): their echo is dropped as it arrives.
  options.keep_own_messages = false;
  options.library_url = settings.SourceURL;
  options.shard_count = settings.Shards;
  options.shard_ids = settings.ShardIds;
  // The series, when an endpoint is to serve them: made first, handed to
  // every part that records.
  const std::unique_ptr<halcy::metrics::Metrics> metrics =
      settings.MetricsAddr.empty() ? nullptr : std::make_unique<halcy::metrics::Metrics>(halcy::ThisBuild());
  options.metrics = metrics.get();
  if (!settings.Problem.empty()) {
    halcy::PrintLine("The bot cannot start with these settings: " + settings.Problem);
    return 2;
  }
  if (settings.Token.empty()) {
    halcy::PrintLine("There was an error when creating the Discord Session, DISCORD_TOKEN is not set");
    return 2;
  }
  auto created = halcy::discord::Session::Create(options);
  if (!created) {
    halcy::PrintLine("There was an error when creating the Discord Session, " + halcy::Escape(created.error().text()));
    return 2;
  }
  halcy::discord::Session& session = **created;

  // The pool and the stores over it live as long as the process.
  const std::unique_ptr<halcy::postgres::Pool> db = halcy::postgres::ConnectDatabase(settings.DatabaseURL);
  db->SetMetrics(metrics.get());
  // The tables are made or upgraded before anything uses them, on a pool of
  // the step's own. A database not up yet holds `db` (what needs it fails as
  // in an outage) until the step, tried again in the background below, runs.
  std::unique_ptr<halcy::postgres::Pool> schema_pool;
  if (auto opened = halcy::postgres::Pool::Open(settings.DatabaseURL, {.MaxOpen = 2, .MaxIdle = 0}); opened) {
    schema_pool = std::move(*opened);
    if (halcy::TrySchemaStep(*schema_pool, *db, failures)) schema_pool.reset();
  } else {
    halcy::postgres::InitializeDatabase(*db);
  }
  const halcy::postgres::GuildSettingsStore guild_settings(*db);
  const halcy::postgres::RolesStore roles(*db);
  const halcy::postgres::TagsStore tags(*db);
  const halcy::postgres::PrefixesStore prefixes(*db);
  // Each guild's prefixes in memory, kept current by a listener on the prefix
  // tables (declared after the cache: it ends first).
  halcy::postgres::PrefixCache prefix_cache(prefixes);
  // Last-known lists for an outage before a guild's first message; a failure
  // here shows again, logged, at the first message's own lookup.
  static_cast<void>(prefix_cache.Preload());  // logged at the first lookup
  const auto prefix_listener = halcy::postgres::ListenForPrefixChanges(settings.DatabaseURL, prefix_cache);
  const halcy::postgres::TasksStore tasks(*db);
  const halcy::postgres::RemindersStore reminders(*db);
  const halcy::postgres::PuzzlesStore puzzles_store(*db);

  auto bot = std::make_unique<halcy::CommandManager>();
  bot->UserService = std::make_shared<halcy::postgres::UserService>(*db);
  bot->GuildService = std::make_shared<halcy::postgres::GuildService>(*db);
  const halcy::postgres::ProvisioningStore provisioning_store(*db);
  halcy::GuildProvisioning provisioning(settings.Provision, provisioning_store, guild_settings);
  // Once the tables are in place, the guilds whose registration failed
  // meanwhile (HALCY_PROVISION=auto) are registered.
  std::jthread schema_retry;
  if (schema_pool) {
    schema_retry = std::jthread(
        [&db, &failures, &provisioning, schema = std::move(schema_pool)](std::stop_token stop) mutable {
          halcy::NameThisThread("halcy-schema");
          halcy::RetrySchemaStep(
              *schema, *db, failures, [&provisioning] { provisioning.RetryFailed(); }, {}, std::move(stop));
          schema.reset();
        });
  }
  bot->Prefixes = [&prefix_cache, &provisioning, &failures](halcy::discord::Snowflake guild_id) {
    return halcy::getPrefixes(prefix_cache, provisioning, failures, guild_id);
  };
  if (settings.OwnerID) bot->Owners = {settings.OwnerID};
  bot->StatusManager = tessara::GetDefaultStatusManager();
  bot->ErrorChannel = std::make_shared<tessara::ErrorQueue>(10);
  bot->IgnoreBots = true;
  bot->CheckPermissions = false;
  bot->Lookups = settings.Lookups;
  bot->Metrics = metrics.get();

  // The logging queue: the moderation commands put their reports on it, and
  // its one consumer, started below, posts them.
  halcy::events::LoggingChannel logging(halcy::events::kLoggingChannelCapacity);

  // The one clock of the process: the reminder command and the scheduler
  // agree on "now".
  const halcy::Clock clock{.Offset =
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(settings.ClockOffset)};
  const halcy::exts::Stores stores{
      .GuildSettings = guild_settings,
      .Roles = roles,
      .Tags = tags,
      .Tasks = tasks,
      .Logging = logging,
      .Reminders = reminders,
      .Registrar = settings.Provision == halcy::ProvisionMode::Auto ? &provisioning_store : nullptr};
  const halcy::exts::Settings command_settings{.SourceURL = settings.SourceURL,
                                               .OAuthHost = settings.OAuthHost,
                                               .Clock = clock,
                                               .ReminderCap = settings.ReminderCap};
  halcy::exts::AddCommandHandlers(*bot, stores, command_settings);
  halcy::exts::AddHelpCommand(*bot, stores, command_settings);

  tessara::CommandManager& framework = *bot;
  halcy::OperatorEndpoint endpoint;
  if (metrics) {
    std::vector<std::string> names;
    for (const auto& [word, command] : framework.Commands) names.push_back(command->Name);
    metrics->KnowCommands(names);
    auto served =
        halcy::ServeOperatorEndpoints(*metrics,
                                      {.Session = session,
                                       .Pool = *db,
                                       .PrefixCache = prefix_cache,
                                       .ErrorQueueDepth = [queue = bot->ErrorChannel] { return queue->Size(); },
                                       .LoggingQueueDepth = [&logging] { return logging.Size(); }},
                                      settings.MetricsAddr);
    if (!served) {
      halcy::PrintLine("The bot cannot start with these settings: HALCY_METRICS_ADDR: " +
                       halcy::Escape(served.error().text()));
      std::_Exit(2);
    }
    endpoint = std::move(*served);
    halcy::PrintLine("Serving metrics on http://" + endpoint.Address + "/metrics");
  }
  const halcy::postgres::WebSessionsStore web_sessions(*db);
  // The mail poller's last cycle, for the owner's page.
  halcy::MailCycleLog mail_cycles;
  halcy::DashboardEndpoint dashboard;
  if (!settings.DashboardAddr.empty()) {
    auto served = halcy::ServeDashboard({.Address = settings.DashboardAddr,
                                         .PublicURL = settings.DashboardURL,
                                         .ClientID = settings.DashboardClientID,
                                         .ClientSecret = settings.DashboardClientSecret,
                                         .ApiBase = settings.DiscordAPI},
                                        {.Session = session,
                                         .Commands = framework,
                                         .Sessions = web_sessions,
                                         .GuildSettings = guild_settings,
                                         .Tags = tags,
                                         .Roles = roles,
                                         .Reminders = reminders,
                                         .Pool = *db,
                                         .Time = clock,
                                         .MailCycles = settings.ImapHost.empty() ? nullptr : &mail_cycles});
    if (!served) {
      halcy::PrintLine("The bot cannot start with these settings: HALCY_DASHBOARD_ADDR: " +
                       halcy::Escape(served.error().text()));
      std::_Exit(2);
    }
    dashboard = std::move(*served);
    halcy::PrintLine("Serving the dashboard on " + dashboard.PublicURL);
  }
  session.OnMessageCreate(
      [&framework](halcy::discord::Session& s, const halcy::discord::Message& m) { framework.OnMessage(s, m); },
      [&framework](const halcy::discord::Message& m) { return framework.WantsMessage(m); });
  if (settings.Slash) {
    session.OnInteractionArrival([&framework](halcy::discord::Session& s, const halcy::discord::Interaction& i) {
      return framework.TakeInteraction(s, i);
    });
  }
  session.OnGuildCreate(
      [&provisioning](halcy::discord::Session&, const halcy::discord::Guild& g) { provisioning.Seen(g.ID); });
  session.OnReady([&framework](halcy::discord::Session& s, const halcy::discord::Ready& r) {
    framework.StatusManager.OnReady(s, r);
  });
  session.OnMessageUpdate([&guild_settings](halcy::discord::Session& s, const halcy::discord::MessageUpdate& e) {
    halcy::events::OnMessageUpdate(s, e, guild_settings);
  });
  session.OnMessageDelete([&guild_settings](halcy::discord::Session& s, const halcy::discord::MessageDelete& e) {
    halcy::events::OnMessageDelete(s, e, guild_settings);
  });
  session.OnGuildMemberAdd([&guild_settings](halcy::discord::Session& s, const halcy::discord::Member& m) {
    halcy::events::OnGuildMemberAddLogging(s, m, guild_settings);
  });
  session.OnGuildMemberRemove(
      [&guild_settings](halcy::discord::Session& s, const halcy::discord::GuildMemberRemove& e) {
        halcy::events::OnGuildMemberRemoveLogging(s, e, guild_settings);
      });

  // Processes running other shards of the bot on the same database take
  // turns at identifying, as Discord counts identifies per bot. A process
  // that runs every shard (no HALCY_SHARD_IDS) runs alone and paces itself.
  const halcy::postgres::IdentifyTurns identify_turns(*db);
  if (settings.ShardIds) {
    session.ShareIdentifies(
        [&identify_turns](int bucket, const std::function<void()>& identify, std::chrono::milliseconds interval) {
          if (auto taken = identify_turns.Take(bucket, identify, interval); !taken) {
            halcy::Log("Couldn't take a gateway identify turn in the database: " + halcy::Escape(taken.error().text()));
          }
        });
  }

  // Each shard runs in one process of all that share the database: its lock
  // is held for the life of this one. Shards known from the settings are
  // claimed before the gateway opens; a count left to Discord is known only
  // once it has opened, so then they are claimed right after.
  halcy::postgres::ShardLocks shard_locks(settings.DatabaseURL);
  std::optional<halcy::discord::ShardRange> known_shards = settings.ShardIds;
  if (!known_shards && settings.Shards > 0) known_shards = halcy::discord::ShardRange{0, settings.Shards - 1};
  if (known_shards && !halcy::ClaimShards(shard_locks, settings.Shards, *known_shards)) std::_Exit(2);

  if (auto opened = session.Open(); !opened) {
    halcy::PrintLine("There was an error opening the connection, " + halcy::Escape(opened.error().text()));
    // As at the shutdown below: workers may still be in a handler (an
    // identify turn in the database), so nothing is destroyed under them.
    std::_Exit(restartCannotHelp(opened.error()) ? 2 : 1);
  }

  if (!known_shards && !halcy::ClaimShards(shard_locks, session.ShardCount(), session.Shards())) {
    static_cast<void>(session.Close(1000));
    std::_Exit(2);
  }
  // A lost lock connection is told, and the locks are taken again.
  std::jthread shard_lock_watch(
      [&shard_locks, &failures, count = session.ShardCount(), shards = session.Shards()](std::stop_token stop) {
        halcy::NameThisThread("halcy-shardlock");
        halcy::WatchShardLocks(shard_locks, count, shards, failures, std::chrono::seconds(1), std::move(stop));
      });

  if (settings.Slash) halcy::RegisterSlashCommands(session, framework, settings.SlashGuild);

  std::jthread error_handler([queue = bot->ErrorChannel] {
    halcy::NameThisThread("halcy-errors");
    halcy::ErrorHandler(*queue);
  });
  std::jthread logging_handler([&logging, &guild_settings] { halcy::events::LoggingHandler(logging, guild_settings); });
  // The scheduler claims the reminders of this process's shards only.
  const halcy::postgres::TaskShards task_shards{
      .Count = session.ShardCount(), .First = session.Shards().first, .Last = session.Shards().last};
  const halcy::events::SchedulerSettings scheduler_settings{
      .Interval = std::chrono::seconds(1),
      .Lease = std::chrono::duration_cast<std::chrono::milliseconds>(settings.TaskLease),
      .Metrics = metrics.get()};
  std::jthread scheduler([&session, &tasks, &reminders, &clock, scheduler_settings, task_shards](std::stop_token stop) {
    halcy::events::ProcessTasks(session, tasks, reminders, clock, scheduler_settings, std::move(stop), task_shards);
  });

  // The mail poller, last of the workers. A deployment without a mailbox is
  // normal: then it is not started, and a plain line (written before "The Bot
  // is now running.") says so.
  const halcy::email::EmailSettings email_settings =
      halcy::WatchMail(halcy::MailSettings(settings), metrics.get(), mail_cycles, clock);
  const halcy::puzzles::PuzzleSettings puzzle_settings{settings.PuzzleURL};
  std::jthread email_poller;
  if (settings.ImapHost.empty()) {
    halcy::PrintLine("HALCY_IMAP_HOST is not set: the puzzle mail is not read.");
  } else {
    if (email_settings.AuthservId.empty()) {
      halcy::PrintLine("HALCY_MAIL_AUTHSERV_ID is not set: puzzle senders are not authenticated.");
    }
    // One process of all that share the database reads the mail: the one
    // holding the poller's lock, on a connection of its own.
    email_poller = std::jthread([&](std::stop_token stop) {
      halcy::NameThisThread("halcy-mail");
      halcy::postgres::AdvisoryLock mail_lock(settings.DatabaseURL, halcy::postgres::kMailPollerLockKey);
      halcy::email::RecieveEmail(
          email_settings,
          [&](const halcy::email::Mail& mail) {
            halcy::puzzles::ProcessPuzzleEmail(mail, session, puzzles_store, puzzle_settings);
          },
          stop, halcy::MailPollerTurn(mail_lock));
      // A poller that ended for good leaves the mail to the others.
      mail_lock.Release();
    });
  }

  halcy::PrintLine("The Bot is now running.");

  int signal_number = 0;
  sigwait(&shutdown_signals, &signal_number);
  halcy::PrintLine("Shutting Down...");
  if (auto closed = session.Close(1000); !closed) halcy::PrintLine(halcy::Escape(closed.error().text()));
  // The process ends here: workers and running handlers end with it, and no
  // queue is drained.
  std::_Exit(0);
}
