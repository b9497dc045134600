#pragma once
// A small guild in the stand-in, its REST server on loopback, and a client
// pointed at it. Events the world dispatches are collected for checking.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "discord/http/client.hpp"
#include "discord/http/operations.hpp"
#include "standin/rest_server.hpp"
#include "standin/world.hpp"

namespace halcy::testing {

// Goes both to the world and into the client's options, so the two agree unless a test overrides
// ClientOptions.
inline constexpr const char* kToken = "MTAw.test-token.ZnCjm1XVW7vRze4b7Cq4se7kKWs";

// IDs of the test guild.
namespace ids {
inline const std::string kBot = "100";
inline const std::string kOwner = "200";
inline const std::string kAlice = "201";  // moderator
inline const std::string kBob = "202";    // plain member
inline const std::string kCarol = "203";  // a user, not a member
inline const std::string kDave = "204";   // admin, above the bot
inline const std::string kGuild = "1000";
inline const std::string kBotRole = "1001";
inline const std::string kModRole = "1002";
inline const std::string kMemberRole = "1003";
inline const std::string kAdminRole = "1004";
inline const std::string kSelfRole = "1005";
inline const std::string kGeneral = "2000";
inline const std::string kSecret = "2001";     // @everyone may not view
inline const std::string kReadOnly = "2002";   // @everyone may not send
inline const std::string kNoEmbeds = "2003";   // the bot may not embed links
inline const std::string kBareGuild = "3000";  // the bot is a member without permissions
inline const std::string kBareChannel = "3001";
}  // namespace ids

struct Event {
  std::string type;
  boost::json::object data;
};

inline void BuildWorld(standin::World& world) {
  using namespace standin;
  for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{{ids::kOwner, "owner"},
                                                                          {ids::kAlice, "alice"},
                                                                          {ids::kBob, "bob"},
                                                                          {ids::kCarol, "carol"},
                                                                          {ids::kDave, "dave"}}) {
    ASSERT_TRUE(world.AddUser({.id = id, .username = name, .discriminator = "1234"}));
  }
  ASSERT_TRUE(world.AddGuild({.id = ids::kGuild, .name = "Test Guild", .owner_id = ids::kOwner}));
  ASSERT_TRUE(world.AddRole(ids::kGuild, {.id = ids::kBotRole,
                                          .name = "Bot",
                                          .position = 5,
                                          .permissions = permission::kKickMembers | permission::kBanMembers |
                                                         permission::kManageRoles | permission::kViewAuditLog}));
  ASSERT_TRUE(world.AddRole(
      ids::kGuild, {.id = ids::kModRole, .name = "Moderator", .position = 3, .permissions = permission::kKickMembers}));
  ASSERT_TRUE(world.AddRole(ids::kGuild, {.id = ids::kMemberRole, .name = "Member", .color = 0x3498db, .position = 1}));
  ASSERT_TRUE(world.AddRole(
      ids::kGuild,
      {.id = ids::kAdminRole, .name = "Admin", .position = 10, .permissions = permission::kAdministrator}));
  ASSERT_TRUE(world.AddRole(ids::kGuild, {.id = ids::kSelfRole, .name = "Self", .position = 2}));
  ASSERT_TRUE(world.AddChannel(ids::kGuild, {.id = ids::kGeneral, .name = "general"}));
  ASSERT_TRUE(world.AddChannel(ids::kGuild,
                               {.id = ids::kSecret,
                                .name = "secret",
                                .position = 1,
                                .overwrites = {{.id = ids::kGuild, .type = 0, .deny = permission::kViewChannel}}}));
  ASSERT_TRUE(world.AddChannel(ids::kGuild,
                               {.id = ids::kReadOnly,
                                .name = "readonly",
                                .position = 2,
                                .overwrites = {{.id = ids::kGuild, .type = 0, .deny = permission::kSendMessages}}}));
  ASSERT_TRUE(
      world.AddChannel(ids::kGuild, {.id = ids::kNoEmbeds,
                                     .name = "noembeds",
                                     .position = 3,
                                     .overwrites = {{.id = ids::kBot, .type = 1, .deny = permission::kEmbedLinks}}}));
  ASSERT_TRUE(world.AddMember(ids::kGuild, {.user_id = ids::kBot, .roles = {ids::kBotRole}}));
  ASSERT_TRUE(world.AddMember(ids::kGuild, {.user_id = ids::kOwner}));
  ASSERT_TRUE(world.AddMember(ids::kGuild, {.user_id = ids::kAlice, .roles = {ids::kModRole}}));
  ASSERT_TRUE(world.AddMember(ids::kGuild, {.user_id = ids::kBob, .roles = {ids::kMemberRole}}));
  ASSERT_TRUE(world.AddMember(ids::kGuild, {.user_id = ids::kDave, .roles = {ids::kAdminRole}}));

  ASSERT_TRUE(world.AddGuild({.id = ids::kBareGuild,
                              .name = "Bare",
                              .owner_id = ids::kOwner,
                              .everyone_permissions = permission::kViewChannel | permission::kSendMessages}));
  ASSERT_TRUE(world.AddChannel(ids::kBareGuild, {.id = ids::kBareChannel, .name = "bare"}));
  ASSERT_TRUE(world.AddMember(ids::kBareGuild, {.user_id = ids::kBot}));
  ASSERT_TRUE(world.AddMember(ids::kBareGuild, {.user_id = ids::kBob}));
  ASSERT_TRUE(world.SetGatewayUrl("ws://127.0.0.1:1/gateway"));
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<standin::World>(
        kToken, standin::UserSpec{.id = ids::kBot, .username = "HalcyBot", .discriminator = "0001"});
    BuildWorld(*world_);
    // Set after BuildWorld, so that nothing dispatched while the world is being filled ends up in
    // events_.
    world_->SetDispatch([this](std::string type, boost::json::object data) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({std::move(type), std::move(data)});
    });
    server_ = std::make_unique<standin::RestServer>(*world_, ServerOptions());
    client_ = MakeClient(ClientOptions());
  }

  // Called from SetUp and not from a constructor, so an override in a derived fixture takes
  // effect.
  virtual standin::RestServerOptions ServerOptions() { return {}; }

  virtual discord::http::ClientOptions ClientOptions() {
    discord::http::ClientOptions options;
    options.token = kToken;
    // Needs server_ to exist already, which is why SetUp makes the client last.
    options.base_url = server_->BaseUrl();
    // Keeps tests that go through a retry short.
    options.retry_backoff = std::chrono::milliseconds(10);
    return options;
  }

  std::unique_ptr<discord::http::Client> MakeClient(discord::http::ClientOptions options) {
    auto client = discord::http::Client::Create(std::move(options));
    // EXPECT and not ASSERT, since this method returns a value; a failed Create is reported and
    // yields nullptr.
    EXPECT_TRUE(client) << client.error().text();
    return client ? std::move(*client) : nullptr;
  }

  // Returns a copy taken under the lock, so a caller can walk it while further events arrive.
  std::vector<Event> Events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  // Keeps the order of dispatch, and gives an empty list when no event has the type.
  std::vector<Event> EventsOf(std::string_view type) {
    std::vector<Event> out;
    for (auto& e : Events()) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the client goes before its server and the server
  // before the world it refers to.
  std::unique_ptr<standin::World> world_;
  std::unique_ptr<standin::RestServer> server_;
  std::unique_ptr<discord::http::Client> client_;
  std::mutex events_mutex_;
  std::vector<Event> events_;
};

// Any value that is not a string gives an empty string, so a null cannot be told from "".
inline std::string Text(const boost::json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : std::string();
}

}  // namespace halcy::testing
