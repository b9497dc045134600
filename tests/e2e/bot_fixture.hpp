#pragma once
// An end-to-end fixture: the Discord stand-in with the sandbox guild, a fresh
// database, and the real halcy binary connected to both.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "tests/e2e/bot_process.hpp"
#include "tests/support/test_database.hpp"

namespace halcy::testing {

using namespace std::chrono_literals;

class BotFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the bot with the usual settings, overridden by `env`, and waits
  // until it says it runs (unless wait is false).
  void StartBot(std::map<std::string, std::string> env = {}, bool wait = true);
  // Registers the sandbox guild with these prefixes.
  void ProvisionGuild(const std::vector<std::string>& prefixes = {"Hy.", "hy."});

  // Posts a member's message in a channel of the sandbox; its ID.
  std::string Post(const std::string& author_id, const std::string& content,
                   const std::string& channel_id = standin::sandbox::kGeneral);
  // The contents of the bot's messages in the channel, oldest first.
  std::vector<std::string> BotMessages(const std::string& channel_id = standin::sandbox::kGeneral) const;
  // Waits until the bot has posted at least count messages in the channel.
  std::vector<std::string> WaitForBotMessages(std::size_t count,
                                              const std::string& channel_id = standin::sandbox::kGeneral,
                                              std::chrono::milliseconds timeout = 10s) const;
  // Posts, then waits for the bot's next message in that channel.
  std::string Ask(const std::string& author_id, const std::string& content,
                  const std::string& channel_id = standin::sandbox::kGeneral);

  std::unique_ptr<standin::StandIn> discord_;
  std::unique_ptr<ScratchDatabase> db_;
  std::unique_ptr<BotProcess> bot_;
};

}  // namespace halcy::testing
