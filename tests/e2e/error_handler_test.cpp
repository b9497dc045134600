// The command error reporter against the Discord stand-in: what each kind of
// command error shows in the channel and what it prints.
#include "cmd/halcy/error_handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discord/session.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"

namespace {

namespace discord = halcy::discord;
namespace sandbox = halcy::standin::sandbox;

std::vector<std::string> contents(const std::vector<boost::json::object>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.emplace_back(message.at("content").as_string());
  return out;
}

// Fills in just the session and a channel with an ID; the rest of the context keeps its defaults.
// The context holds a plain pointer to the session, which therefore has to outlive the queued
// errors.
tessara::Context inChannel(discord::Session& session, const char* channel_id) {
  tessara::Context context;
  context.Session = &session;
  auto channel = std::make_shared<discord::Channel>();
  channel->ID = discord::Snowflake::Parse(channel_id).value();
  context.Channel = channel;
  return context;
}

// Inside this fixture the bare name ErrorHandler means the class, so the tests call the function
// as halcy::ErrorHandler.
class ErrorHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use session
    // without checking it.
    ASSERT_TRUE(halcy::standin::BuildSandboxWorld(discord.World()));
    discord::SessionOptions options;
    options.token = discord.Token();
    options.api_base = discord.ApiBase();
    auto created = discord::Session::Create(options);
    ASSERT_TRUE(created) << created.error().text();
    session = std::move(*created);
  }

  halcy::standin::StandIn discord;
  std::unique_ptr<discord::Session> session;
};

TEST_F(ErrorHandler, AnswersInTheChannelAndPrintsTheErrorWhenThereIsOne) {
  const tessara::Context context = inChannel(*session, sandbox::kGeneral);

  tessara::ErrorQueue queue(10);
  // With both a message and an error, the channel gets the message and the console the error.
  queue.Push({context, "Error Updating Database", halcy::Error("connection refused")});
  // An empty message makes the error's own text the reply.
  queue.Push({context, "", halcy::Error("relation \"tags\" does not exist")});
  queue.Push({context, "Tag x not found", halcy::Error()});
  queue.Close();

  ::testing::internal::CaptureStdout();
  halcy::ErrorHandler(queue);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(
      contents(discord.World().ChannelMessages(sandbox::kGeneral)),
      (std::vector<std::string>{"Error Updating Database", "relation \"tags\" does not exist", "Tag x not found"}));
  // The error without an error value prints no line at all.
  EXPECT_EQ(printed, "connection refused\nrelation \"tags\" does not exist\n");
}

TEST_F(ErrorHandler, DatabaseConnectionFailuresAreToldInShort) {
  const tessara::Context context = inChannel(*session, sandbox::kGeneral);
  // Carries a host, an address and a port over two lines, so the test can tell the full console
  // text from the short channel reply.
  const std::string refused =
      "connection to server at \"db.internal\" (10.0.0.5), port 5432 failed: Connection refused\n"
      "\tIs the server running on that host and accepting TCP/IP connections?";
  const std::string duplicate =
      "ERROR:  duplicate key value violates unique constraint \"tags_tag_key\"\nDETAIL:  Key (tag)=(x) already exists.";
  tessara::ErrorQueue queue(10);
  // The database could not be reached, with and without a message of the
  // command's own; a lost connection; another database error; a Discord
  // error whose code happens to begin with 08.
  queue.Push({context, "", halcy::Error(halcy::ErrorSource::Database, refused, 0, "08001")});
  // The command's own message takes precedence over the short database notice, yet the console
  // still gets the full text.
  queue.Push({context, "Error Updating Database", halcy::Error(halcy::ErrorSource::Database, refused, 0, "08001")});
  queue.Push({context, "",
              halcy::Error(halcy::ErrorSource::Database, "server closed the connection unexpectedly", 0, "08006")});
  // SQLSTATE 23505 is a unique violation, outside the connection class 08, so the channel sees the
  // text unshortened.
  queue.Push({context, "", halcy::Error(halcy::ErrorSource::Database, duplicate, 0, "23505")});
  // The source counts as well as the code: 08000 from Discord must not be taken for a lost
  // database connection.
  queue.Push({context, "", halcy::Error(halcy::ErrorSource::DiscordRest, "HTTP 404 Not Found", 404, "08000")});
  queue.Close();

  ::testing::internal::CaptureStdout();
  halcy::ErrorHandler(queue);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(
      contents(discord.World().ChannelMessages(sandbox::kGeneral)),
      (std::vector<std::string>{"The database is unavailable, try again later.", "Error Updating Database",
                                "The database is unavailable, try again later.", duplicate, "HTTP 404 Not Found"}));
  // PostgreSQL's texts keep their lines on the console.
  EXPECT_EQ(printed, refused + "\n" + refused + "\nserver closed the connection unexpectedly\n" + duplicate +
                         "\nHTTP 404 Not Found\n");
}

TEST_F(ErrorHandler, OtherErrorTextsAreEscapedOnTheConsole) {
  const tessara::Context context = inChannel(*session, sandbox::kGeneral);
  tessara::ErrorQueue queue(10);
  // The error holds a real line break. Printed raw, "Forged:line" would start a console line of
  // its own; escaped, the error stays on one line.
  queue.Push(
      {context, "Couldn't get that member", halcy::Error("strconv: parsing \"a\nForged:line\": invalid syntax")});
  queue.Push(
      {context, "",
       halcy::Error(halcy::ErrorSource::DiscordRest, "HTTP 400 Bad Request {\"message\": \"x\r\ny\"}", 400, "50035")});
  queue.Close();

  ::testing::internal::CaptureStdout();
  halcy::ErrorHandler(queue);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(printed,
            "strconv: parsing \"a\\nForged:line\": invalid syntax\n"
            "HTTP 400 Bad Request {\"message\": \"x\\r\\ny\"}\n");
  // The channel is shown the text as it is.
  EXPECT_EQ(contents(discord.World().ChannelMessages(sandbox::kGeneral)).at(1),
            "HTTP 400 Bad Request {\"message\": \"x\r\ny\"}");
}

TEST_F(ErrorHandler, ABusyChannelHoldsUpNoOtherAndKeepsItsOrder) {
  // One reply a second in each channel: the general channel's errors take
  // many seconds, the logs channel's one does not wait for them.
  discord.Rest().faults().LimitBucket("POST", "/channels/{channel_id}/messages", 1, std::chrono::seconds(1));
  const tessara::Context general = inChannel(*session, sandbox::kGeneral);
  const tessara::Context logs = inChannel(*session, sandbox::kLogs);
  constexpr int kBusy = 12;
  std::vector<std::string> expected;
  tessara::ErrorQueue queue(10);
  // The reporter has to run while errors are still being pushed: 13 go into a queue made with 10.
  // As the thread is declared after the queue, it is joined before the queue is destroyed.
  std::jthread reporter([&queue] { halcy::ErrorHandler(queue); });
  for (int i = 0; i < kBusy; ++i) {
    expected.push_back("Tag t" + std::to_string(i) + " not found");
    queue.Push({general, expected.back(), halcy::Error()});
  }
  // Pushed behind all twelve general errors. Sent strictly in turn at one a second, it would
  // appear only after all of those.
  queue.Push({logs, "Tag elsewhere not found", halcy::Error()});
  queue.Close();

  while (discord.World().ChannelMessages(sandbox::kLogs).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // When the logs reply is seen, fewer than 12 / 2 = 6 general replies may be there, which shows
  // the channels do not wait for each other.
  EXPECT_LT(discord.World().ChannelMessages(sandbox::kGeneral).size(), static_cast<std::size_t>(kBusy) / 2);
  // The full lists are compared after the join, when the slow channel's remaining replies have
  // been sent.
  reporter.join();
  EXPECT_EQ(contents(discord.World().ChannelMessages(sandbox::kGeneral)), expected);
  EXPECT_EQ(contents(discord.World().ChannelMessages(sandbox::kLogs)),
            std::vector<std::string>{"Tag elsewhere not found"});
}

}  // namespace
