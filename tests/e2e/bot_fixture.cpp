#include "tests/e2e/bot_fixture.hpp"

#include <signal.h>

#include <thread>

#include <boost/json.hpp>

namespace halcy::testing {

void BotFixture::SetUp() {
  discord_ = std::make_unique<standin::StandIn>();
  // A fatal failure here skips the test body but not TearDown, which therefore has to cope with
  // db_ and bot_ still being null.
  ASSERT_TRUE(standin::BuildSandboxWorld(discord_->World()));
  db_ = std::make_unique<ScratchDatabase>();
}

// The bot goes first because it is connected to the other two. It gets up to 10 seconds to end on
// SIGTERM before its object is destroyed.
void BotFixture::TearDown() {
  if (bot_) {
    bot_->Signal(SIGTERM);
    bot_->WaitExit(10s);
  }
  bot_.reset();
  discord_.reset();
  db_.reset();
}

void BotFixture::StartBot(std::map<std::string, std::string> env, bool wait) {
  std::map<std::string, std::string> settings = {
      {"DISCORD_TOKEN", discord_->Token()},
      {"DATABASE_URL", db_->Conninfo()},
      {"HALCY_OWNER_ID", standin::sandbox::kTester},
      {"HALCY_DISCORD_API", discord_->ApiBase()},
      {"HALCY_WORKERS", "8"},
  };
  // Overrides replace the defaults key by key, so an empty value reaches the bot as a variable
  // that is set but empty.
  for (auto& [k, v] : env) settings[k] = v;
  bot_ = std::make_unique<BotProcess>(HALCY_BOT_BINARY, settings);
  if (wait) {
    // A failed ASSERT returns from StartBot only; the calling test goes on unless it checks for
    // the failure.
    ASSERT_TRUE(bot_->WaitForStdout("The Bot is now running.", 20s)) << "the bot did not start";
    ASSERT_TRUE(discord_->Gateway().WaitForLiveSessions(1, 10s));
  }
}

void BotFixture::ProvisionGuild(const std::vector<std::string>& prefixes) {
  db_->Exec(std::string("INSERT INTO guilds (id) VALUES ('") + standin::sandbox::kGuild + "')");
  for (const auto& prefix : prefixes) {
    // A prefix that is already stored is kept, and the next statement finds its id by text, so the
    // link works for old and new rows alike.
    db_->Exec("INSERT INTO prefixes (prefix) VALUES ('" + prefix + "') ON CONFLICT DO NOTHING");
    db_->Exec(std::string("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '") + standin::sandbox::kGuild +
              "', id FROM prefixes WHERE prefix = '" + prefix + "'");
  }
}

std::string BotFixture::Post(const std::string& author_id, const std::string& content, const std::string& channel_id) {
  auto id = discord_->World().PostMessage(channel_id, author_id, content);
  EXPECT_TRUE(id) << (id ? "" : id.error().text());
  return id ? *id : std::string();
}

std::vector<std::string> BotFixture::BotMessages(const std::string& channel_id) const {
  std::vector<std::string> contents;
  const std::string bot_id = discord_->World().BotUserId();
  for (const auto& message : discord_->World().ChannelMessages(channel_id)) {
    const auto* author = message.if_contains("author");
    if (!author || !author->is_object()) continue;
    const auto* id = author->get_object().if_contains("id");
    if (!id || !id->is_string() || id->get_string() != bot_id) continue;
    const auto* content = message.if_contains("content");
    // A message without text content still adds an empty string, so that counts and positions
    // match the bot's messages.
    contents.push_back(content && content->is_string() ? std::string(content->get_string()) : std::string());
  }
  return contents;
}

std::vector<std::string> BotFixture::WaitForBotMessages(std::size_t count, const std::string& channel_id,
                                                        std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto messages = BotMessages(channel_id);
    // At the deadline this returns whatever is there, possibly fewer than count, so callers must
    // check the size.
    if (messages.size() >= count || std::chrono::steady_clock::now() >= deadline) return messages;
    std::this_thread::sleep_for(10ms);
  }
}

std::string BotFixture::Ask(const std::string& author_id, const std::string& content, const std::string& channel_id) {
  // Counted before posting, or a quick reply could be taken for an old message. With 2 messages
  // before, Ask waits for 3 and returns the one at index 2.
  const std::size_t before = BotMessages(channel_id).size();
  Post(author_id, content, channel_id);
  auto messages = WaitForBotMessages(before + 1, channel_id);
  if (messages.size() <= before) {
    ADD_FAILURE() << "no reply to " << content;
    return {};
  }
  return messages[before];
}

}  // namespace halcy::testing
