#pragma once
// The bot's settings, read once from the environment at start.
#include <chrono>
#include <cstddef>
#include <string>

namespace halcy {

struct Settings {
  std::string Token;        // DISCORD_TOKEN, without "Bot "
  std::string DatabaseURL;  // DATABASE_URL, passed to PostgreSQL unchanged
  std::string OwnerID;      // HALCY_OWNER_ID
  std::string DiscordAPI = "https://discord.com/api/v10";        // HALCY_DISCORD_API
  std::string SourceURL = "https://github.com/halcy-bot/halcy";  // HALCY_SOURCE_URL
  std::string OAuthHost = "discord.com";                         // HALCY_OAUTH_HOST
  std::size_t Workers = 32;          // HALCY_WORKERS: handler threads
  int GlobalRequestsPerSecond = 50;  // HALCY_GLOBAL_RATE_LIMIT
  // HALCY_CLOCK_OFFSET: how far the bot's clock runs ahead of the system
  // clock, as a duration text ("24h", "1h30m", "-10m"); for the sandbox.
  std::chrono::nanoseconds ClockOffset{0};
};

// Reads the settings; unset variables keep their defaults. A value that is
// set but unusable (a worker count that is not a positive number) keeps the
// default too, with a logger line naming the variable.
Settings ReadSettings();

}  // namespace halcy
