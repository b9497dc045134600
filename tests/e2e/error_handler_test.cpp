// The command error reporter against the Discord stand-in: what each kind of
// command error shows in the channel and what it prints.
#include "cmd/halcy/error_handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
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

TEST(ErrorHandler, AnswersInTheChannelAndPrintsTheErrorWhenThereIsOne) {
  halcy::standin::StandIn discord;
  ASSERT_TRUE(halcy::standin::BuildSandboxWorld(discord.World()));
  discord::SessionOptions options;
  options.token = discord.Token();
  options.api_base = discord.ApiBase();
  auto session = discord::Session::Create(options);
  ASSERT_TRUE(session) << session.error().text();

  tessara::Context context;
  context.Session = session->get();
  auto channel = std::make_shared<discord::Channel>();
  channel->ID = discord::Snowflake::Parse(sandbox::kGeneral).value();
  context.Channel = channel;

  tessara::ErrorQueue queue(10);
  queue.Push({context, "Error Updating Database", halcy::Error("connection refused")});
  queue.Push({context, "", halcy::Error("relation \"tags\" does not exist")});
  queue.Push({context, "Tag x not found", halcy::Error()});
  queue.Close();

  ::testing::internal::CaptureStdout();
  halcy::ErrorHandler(queue);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(contents(discord.World().ChannelMessages(sandbox::kGeneral)),
            (std::vector<std::string>{"Error Updating Database", "relation \"tags\" does not exist",
                                      "Tag x not found"}));
  // The error without an error value prints no line at all.
  EXPECT_EQ(printed, "connection refused\nrelation \"tags\" does not exist\n");
}

}  // namespace
