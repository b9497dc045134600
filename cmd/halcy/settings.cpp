#include "cmd/halcy/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "support/console.hpp"
#include "tessara/duration.hpp"

namespace halcy {
namespace {

void readText(const char* name, std::string& into) {
  if (const char* value = std::getenv(name); value && *value) into = value;
}

template <class Number>
void readNumber(const char* name, Number& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  Number parsed{};
  std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || parsed <= 0) {
    LogF("{} must be a positive number; using {}", name, into);
    return;
  }
  into = parsed;
}

void readDuration(const char* name, std::chrono::nanoseconds& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  auto parsed = tessara::ParseDuration(value);
  if (!parsed) {
    LogF("{} must be a duration such as 24h or 1h30m; using {}", name, tessara::FormatDuration(into));
    return;
  }
  into = *parsed;
}

}  // namespace

Settings ReadSettings() {
  Settings settings;
  readText("DISCORD_TOKEN", settings.Token);
  readText("DATABASE_URL", settings.DatabaseURL);
  readText("HALCY_OWNER_ID", settings.OwnerID);
  readText("HALCY_DISCORD_API", settings.DiscordAPI);
  readText("HALCY_SOURCE_URL", settings.SourceURL);
  readText("HALCY_OAUTH_HOST", settings.OAuthHost);
  readNumber("HALCY_WORKERS", settings.Workers);
  readNumber("HALCY_GLOBAL_RATE_LIMIT", settings.GlobalRequestsPerSecond);
  readDuration("HALCY_CLOCK_OFFSET", settings.ClockOffset);
  std::string compression;
  readText("HALCY_GATEWAY_COMPRESSION", compression);
  if (compression == "zlib-stream") settings.GatewayZlibStream = true;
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
  return settings;
}

}  // namespace halcy
