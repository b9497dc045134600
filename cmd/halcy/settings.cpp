#include "cmd/halcy/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "support/console.hpp"
#include "support/duration.hpp"

namespace halcy {
namespace {

// A variable that is set but empty counts as unset, here and in the other readers.
void readText(const char* name, std::string& into) {
  if (const char* value = std::getenv(name); value && *value) into = value;
}

void readID(const char* name, discord::Snowflake& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  auto parsed = discord::Snowflake::Parse(value);
  if (!parsed) {
    LogF("{} must be a Discord ID; it is left unset", name);
    return;
  }
  into = *parsed;
}

template <class Number>
void readNumber(const char* name, Number& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  Number parsed{};
  std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be one number in range: "32" passes, while "32x" stops before the end and
  // "0" fails the last test. A number too large for the type is reported through ec.
  if (ec != std::errc() || end != text.data() + text.size() || parsed <= 0) {
    LogF("{} must be a positive number; using {}", name, into);
    return;
  }
  into = parsed;
}

void readDuration(const char* name, std::chrono::nanoseconds& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  auto parsed = halcy::ParseDuration(value);
  if (!parsed) {
    LogF("{} must be a duration such as 24h or 1h30m; using {}", name, halcy::FormatDuration(into));
    return;
  }
  into = *parsed;
}

void readLookups(const char* name, tessara::LookupSource& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  const std::string_view text(value);
  if (text == "rest") {
    into = tessara::LookupSource::Rest;
  } else if (text == "cache") {
    into = tessara::LookupSource::Cache;
  } else {
    LogF("{} must be rest or cache; using {}", name, into == tessara::LookupSource::Cache ? "cache" : "rest");
  }
}

// HALCY_SHARDS and HALCY_SHARD_IDS; the first problem, empty when none.
std::string readShards(Settings& settings) {
  const char* count = std::getenv("HALCY_SHARDS");
  if (count && *count) {
    std::string_view text(count);
    int parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || parsed < 1) {
      return "HALCY_SHARDS must be a positive number of shards, not \"" + Escape(text) + "\"";
    }
    settings.Shards = parsed;
  }
  const char* ids = std::getenv("HALCY_SHARD_IDS");
  if (!ids || !*ids) return {};
  auto range = discord::ParseShardRange(ids);
  if (!range) return "HALCY_SHARD_IDS: " + Escape(range.error().text());
  // Shards is still 0 only when HALCY_SHARDS was unset, because a parsed count is at least 1.
  if (settings.Shards == 0) {
    return "HALCY_SHARD_IDS needs HALCY_SHARDS: the processes that share the shards must agree on their count";
  }
  if (auto fits = discord::CheckShardRange(*range, settings.Shards); !fits) {
    return "HALCY_SHARD_IDS: " + Escape(fits.error().text());
  }
  // Stored only after the range has parsed and fits the count, so a range that failed never
  // reaches ShardIds.
  settings.ShardIds = *range;
  return {};
}

void readProvision(const char* name, ProvisionMode& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  const std::string_view text(value);
  if (text == "operator") {
    into = ProvisionMode::Operator;
  } else if (text == "auto") {
    into = ProvisionMode::Auto;
  } else {
    LogF("{} must be operator or auto; using {}", name, into == ProvisionMode::Auto ? "auto" : "operator");
  }
}

void readSwitch(const char* name, bool& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  const std::string_view text(value);
  if (text == "on") {
    into = true;
  } else if (text == "off") {
    into = false;
  } else {
    LogF("{} must be on or off; using {}", name, into ? "on" : "off");
  }
}

}  // namespace

Settings ReadSettings() {
  Settings settings;
  readText("DISCORD_TOKEN", settings.Token);
  readText("DATABASE_URL", settings.DatabaseURL);
  readID("HALCY_OWNER_ID", settings.OwnerID);
  readText("HALCY_DISCORD_API", settings.DiscordAPI);
  readText("HALCY_SOURCE_URL", settings.SourceURL);
  readText("HALCY_OAUTH_HOST", settings.OAuthHost);
  readNumber("HALCY_WORKERS", settings.Workers);
  readNumber("HALCY_GLOBAL_RATE_LIMIT", settings.GlobalRequestsPerSecond);
  readLookups("HALCY_LOOKUPS", settings.Lookups);
  readDuration("HALCY_CLOCK_OFFSET", settings.ClockOffset);
  {
    const auto lease = settings.TaskLease;
    readDuration("HALCY_TASK_LEASE", settings.TaskLease);
    if (settings.TaskLease < std::chrono::seconds(1)) {
      LogF("HALCY_TASK_LEASE must be at least 1s; using {}", FormatDuration(lease));
      settings.TaskLease = lease;
    }
  }
  readNumber("HALCY_REMINDER_CAP", settings.ReminderCap);
  readSwitch("HALCY_SLASH", settings.Slash);
  readText("HALCY_SLASH_GUILD", settings.SlashGuild);
  readText("HALCY_METRICS_ADDR", settings.MetricsAddr);
  readProvision("HALCY_PROVISION", settings.Provision);
  std::string compression;
  readText("HALCY_GATEWAY_COMPRESSION", compression);
  if (compression == "zlib-stream")
    settings.GatewayZlibStream = true;
  else if (!compression.empty() && compression != "none")
    Log("HALCY_GATEWAY_COMPRESSION must be none or zlib-stream; using none");
  readText("HALCY_EMAIL_USERNAME", settings.EmailUsername);
  readText("HALCY_EMAIL_PASSWORD", settings.EmailPassword);
  readText("HALCY_IMAP_HOST", settings.ImapHost);
  readNumber("HALCY_IMAP_PORT", settings.ImapPort);
  if (settings.ImapPort > 65535) {
    Log("HALCY_IMAP_PORT must be a port number; using 993");
    settings.ImapPort = 993;
  }
  readText("HALCY_IMAP_CA_FILE", settings.ImapCAFile);
  readNumber("HALCY_IMAP_TIMEOUT", settings.ImapTimeoutSeconds);
  readNumber("HALCY_EMAIL_POLL_PAUSE", settings.EmailPollPauseSeconds);
  readText("HALCY_PUZZLE_SENDER", settings.PuzzleSender);
  readText("HALCY_PUZZLE_URL", settings.PuzzleURL);
  readText("HALCY_MAIL_AUTHSERV_ID", settings.MailAuthservId);
  readText("HALCY_DASHBOARD_ADDR", settings.DashboardAddr);
  readText("HALCY_DASHBOARD_URL", settings.DashboardURL);
  readText("HALCY_DASHBOARD_CLIENT_ID", settings.DashboardClientID);
  readText("HALCY_DASHBOARD_CLIENT_SECRET", settings.DashboardClientSecret);
  settings.Problem = readShards(settings);
  return settings;
}

}  // namespace halcy
