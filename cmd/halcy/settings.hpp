#pragma once
// The bot's settings, read once from the environment at start.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cmd/halcy/provisioning.hpp"
#include "tessara/command_manager.hpp"
#include "discord/sharding.hpp"

namespace halcy {

struct Settings {
  std::string Token;                                             // DISCORD_TOKEN, without "Bot "
  std::string DatabaseURL;                                       // DATABASE_URL, passed to PostgreSQL unchanged
  discord::Snowflake OwnerID;                                    // HALCY_OWNER_ID; empty: no owner
  std::string DiscordAPI = "https://discord.com/api/v10";        // HALCY_DISCORD_API
  std::string SourceURL = "https://github.com/halcy-bot/halcy";  // HALCY_SOURCE_URL
  std::string OAuthHost = "discord.com";                         // HALCY_OAUTH_HOST
  std::size_t Workers = 32;                                      // HALCY_WORKERS: handler threads
  int GlobalRequestsPerSecond = 50;                              // HALCY_GLOBAL_RATE_LIMIT
  // HALCY_LOOKUPS: "rest" or "cache", where the dispatcher takes the invoking
  // channel and guild from.
  tessara::LookupSource Lookups = tessara::LookupSource::Rest;
  bool GatewayZlibStream = false;  // HALCY_GATEWAY_COMPRESSION: none (false) or zlib-stream (true)
  // HALCY_CLOCK_OFFSET: how far the bot's clock runs ahead of the system
  // clock, as a duration text ("24h", "1h30m", "-10m"); for the sandbox.
  std::chrono::nanoseconds ClockOffset{0};
  // HALCY_TASK_LEASE: how old a reminder's claim must be before another
  // delivery run (of any process) takes it again, e.g. after a crash; keep it
  // within the few minutes Discord remembers a message's nonce.
  std::chrono::nanoseconds TaskLease = std::chrono::minutes(2);
  // HALCY_REMINDER_CAP: the most reminders one member may have waiting.
  std::int64_t ReminderCap = 100;
  // HALCY_SHARDS: the gateway's shard count; 0 (unset): the count Get Gateway
  // Bot recommends.
  int Shards = 0;
  // HALCY_SHARD_IDS: the shards this process runs ("0-3", "2"); none: all.
  std::optional<discord::ShardRange> ShardIds;
  // Settings the bot cannot start with (a shard range that does not parse or
  // does not fit the count): the bot must not fall back to a default there,
  // or two processes would run the same shards. Empty: none.
  std::string Problem;
  // HALCY_SLASH=on|off: every command also as a slash command, registered at
  // start (only when the list changed).
  bool Slash = true;
  // HALCY_SLASH_GUILD: register into this guild instead of globally (for
  // testing: a guild's list changes at once).
  std::string SlashGuild;
  // HALCY_METRICS_ADDR: host:port of the HTTP endpoint for /metrics,
  // /healthz and /readyz ("127.0.0.1:9464"); empty: no endpoint.
  std::string MetricsAddr;
  // HALCY_PROVISION=operator|auto: who registers guilds and members, the
  // operator (halcy-admin, addGuild) or the bot as it meets them.
  ProvisionMode Provision = ProvisionMode::Operator;

  // The puzzle feed's mailbox. Without an IMAP host the poller is not started.
  std::string EmailUsername;                                     // HALCY_EMAIL_USERNAME
  std::string EmailPassword;                                     // HALCY_EMAIL_PASSWORD; never printed
  std::string ImapHost;                                          // HALCY_IMAP_HOST
  int ImapPort = 993;                                            // HALCY_IMAP_PORT
  std::string ImapCAFile;                                        // HALCY_IMAP_CA_FILE; empty: the system's roots
  int ImapTimeoutSeconds = 60;                                   // HALCY_IMAP_TIMEOUT: each IMAP step
  int EmailPollPauseSeconds = 300;                               // HALCY_EMAIL_POLL_PAUSE
  std::string PuzzleSender = "founders@dailycodingproblem.com";  // HALCY_PUZZLE_SENDER
  std::string PuzzleURL = "https://www.dailycodingproblem.com";  // HALCY_PUZZLE_URL
  // HALCY_MAIL_AUTHSERV_ID: the authserv-id of the receiving server's
  // Authentication-Results fields; empty: puzzle senders are not checked.
  std::string MailAuthservId;

  // The web dashboard. Without an address no listener is opened.
  std::string DashboardAddr;          // HALCY_DASHBOARD_ADDR: host:port to listen on
  std::string DashboardURL;           // HALCY_DASHBOARD_URL: the public address; empty: http://<the address>
  std::string DashboardClientID;      // HALCY_DASHBOARD_CLIENT_ID: the OAuth2 client (application) ID
  std::string DashboardClientSecret;  // HALCY_DASHBOARD_CLIENT_SECRET; never printed
};

// Reads the settings; unset variables keep their defaults. A value that is
// set but unusable (a worker count that is not a positive number) keeps the
// default too, with a logger line naming the variable; the shard settings,
// which have no safe default, set Problem instead.
Settings ReadSettings();

}  // namespace halcy
