/*
 * Checks, without opening a connection, the payload text sent to the gateway and the reading of
 * gateway addresses and close codes. Most payloads are compared as whole strings, so the order of
 * keys and the absence of optional ones are checked along with the values. An address goes through
 * ParseGatewayUrl, and the Host header and request target are then derived from the parsed result.
 * Close codes are looked up in a table that answers with nothing for codes it does not hold.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "discord/gateway/payloads.hpp"
#include "discord/gateway/url.hpp"

namespace {
namespace gw = halcy::discord::gateway;
namespace json = boost::json;

TEST(GatewayUrl, ParsesAddresses) {
  struct Case {
    std::string_view url;
    bool tls;
    std::string host;
    std::uint16_t port;
    std::string path;
    std::string host_header;
  } cases[] = {
      {"wss://gateway.discord.gg", true, "gateway.discord.gg", 443, "/", "gateway.discord.gg"},
      {"wss://gateway.discord.gg/", true, "gateway.discord.gg", 443, "/", "gateway.discord.gg"},
      {"wss://gateway-us-east1-b.discord.gg/?v=9&encoding=etf", true, "gateway-us-east1-b.discord.gg", 443, "/",
       "gateway-us-east1-b.discord.gg"},
      {"ws://127.0.0.1:5000", false, "127.0.0.1", 5000, "/", "127.0.0.1:5000"},
      {"ws://localhost/gateway", false, "localhost", 80, "/gateway", "localhost"},
      {"wss://[::1]:8443/x", true, "::1", 8443, "/x", "[::1]:8443"},
  };
  for (const Case& c : cases) {
    auto url = gw::ParseGatewayUrl(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error().text();
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->path, c.path) << c.url;
    EXPECT_EQ(url->HostHeader(), c.host_header) << c.url;
    // The query in the address is dropped and the shard's own put in its place:
    // "/?v=9&encoding=etf" leaves the path "/" and the target "/?v=10&encoding=json".
    EXPECT_EQ(url->Target(), c.path + "?v=10&encoding=json") << c.url;
  }
}

TEST(GatewayUrl, RejectsBadAddresses) {
  // In turn: a wrong scheme, no scheme, no host, port zero, a port above 65535, letters after the
  // port digits, and a bracket left open.
  for (std::string_view bad : {"https://gateway.discord.gg", "gateway.discord.gg", "wss://", "ws://host:0",
                               "ws://host:70000", "ws://host:12ab", "wss://[::1"}) {
    EXPECT_FALSE(gw::ParseGatewayUrl(bad)) << bad;
  }
}

TEST(GatewayPayloads, IdentifyCarriesTokenIntentsAndPropertiesOnly) {
  gw::IdentifyFields fields;
  fields.token = "abc";
  fields.intents = 65535;
  // With the shard fields at their defaults, no shard key is written.
  EXPECT_EQ(
      gw::IdentifyPayload(fields),
      R"({"op":2,"d":{"token":"abc","intents":65535,"properties":{"os":"linux","browser":"halcy","device":"halcy"}}})");
  fields.shard_id = 2;
  fields.shard_count = 4;
  json::value v = json::parse(gw::IdentifyPayload(fields));
  EXPECT_EQ(v.at("d").at("shard"), (json::array{2, 4}));
}

TEST(GatewayPayloads, PresenceHasSinceActivitiesStatusAfk) {
  gw::Presence p;
  p.activities.push_back({"Tessara!", 0});
  EXPECT_EQ(gw::PresencePayload(p),
            R"({"op":3,"d":{"since":null,"activities":[{"name":"Tessara!","type":0}],"status":"online","afk":false}})");
  // An unset since was written as null above; a set one is written as a number. The cleared
  // activities still appear, as an empty array.
  p.since = 1234;
  p.status = "idle";
  p.afk = true;
  p.activities.clear();
  EXPECT_EQ(gw::PresencePayload(p), R"({"op":3,"d":{"since":1234,"activities":[],"status":"idle","afk":true}})");
}

TEST(GatewayPayloads, HeartbeatResumeAndMemberRequest) {
  // Null stands for no sequence number received yet.
  EXPECT_EQ(gw::HeartbeatPayload(std::nullopt), R"({"op":1,"d":null})");
  EXPECT_EQ(gw::HeartbeatPayload(42), R"({"op":1,"d":42})");
  EXPECT_EQ(gw::ResumePayload("t", "s1", 7), R"({"op":6,"d":{"token":"t","session_id":"s1","seq":7}})");

  gw::MemberRequest all;
  all.guild_id = "41771983444115456";
  // Without user_ids the request falls back to an empty query with limit 0, which asks for the
  // whole guild.
  EXPECT_EQ(gw::MemberRequestPayload(all), R"({"op":8,"d":{"guild_id":"41771983444115456","query":"","limit":0}})");
  gw::MemberRequest some;
  some.guild_id = "1";
  some.user_ids = {"2", "3"};
  some.nonce = "n";
  some.presences = true;
  // Naming users takes the place of query and limit, so neither key appears here.
  EXPECT_EQ(gw::MemberRequestPayload(some),
            R"({"op":8,"d":{"guild_id":"1","user_ids":["2","3"],"presences":true,"nonce":"n"}})");
}

TEST(GatewayCloseCodes, DocumentedMeanings) {
  struct Case {
    int code;
    bool reconnect;
    // No row has resume without reconnect. A row such as 4001, with reconnect alone, calls for a
    // new connection and a fresh Identify.
    bool resume;
  } cases[] = {{4000, true, true},   {4001, true, false},  {4002, true, true},   {4003, true, false},
               {4004, false, false}, {4005, true, false},  {4007, true, false},  {4008, true, true},
               {4009, true, false},  {4010, false, false}, {4011, false, false}, {4012, false, false},
               {4013, false, false}, {4014, false, false}};
  for (const Case& c : cases) {
    auto info = gw::LookupCloseCode(c.code);
    ASSERT_TRUE(info) << c.code;
    EXPECT_EQ(info->reconnect, c.reconnect) << c.code;
    EXPECT_EQ(info->resume, c.resume) << c.code;
    EXPECT_FALSE(info->description.empty());
  }
  EXPECT_EQ(gw::LookupCloseCode(4004)->description, "Authentication failed");
  for (int code : {0, 1000, 1001, 1006, 4006, 4015}) EXPECT_FALSE(gw::LookupCloseCode(code)) << code;
}

}  // namespace
