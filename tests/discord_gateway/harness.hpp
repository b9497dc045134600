#pragma once
// A stand-in gateway and a shard connected to it over loopback, each on its
// own I/O thread, with everything the shard delivered and logged recorded.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "discord/gateway/shard.hpp"
#include "standin/gateway/gateway_server.hpp"
#include "tests/support/io_thread.hpp"

namespace halcy::testing {

using namespace std::chrono_literals;
namespace gw = halcy::discord::gateway;
using standin::ClientEvent;
using standin::ClientEvents;

inline constexpr std::string_view kToken = "good-token";
inline constexpr std::string_view kBotId = "100000000000000001";

struct Delivered {
  std::string type;
  boost::json::value data;
  std::chrono::steady_clock::time_point at;
};

// What the shard handed to its callbacks and its logger.
class Recorder {
 public:
  void Dispatch(std::string_view type, boost::json::value data);
  void Ready(const gw::ReadyInfo& info);
  void Resumed();
  void Fatal(const Error& error);
  void LogLine(std::string_view line);

  std::vector<Delivered> Dispatches() const;
  std::vector<std::string> Types() const;
  std::vector<std::string> LogLines() const;
  std::vector<gw::ReadyInfo> Readies() const;
  int ResumedCount() const;
  std::vector<Error> Fatals() const;

  bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 5s) const;
  bool WaitForType(std::string_view type, std::size_t count = 1, std::chrono::milliseconds timeout = 5s) const;
  std::size_t CountType(std::string_view type) const;

 private:
  std::size_t CountTypeLocked(std::string_view type) const;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Delivered> dispatches_;
  std::vector<std::string> log_;
  std::vector<gw::ReadyInfo> readies_;
  int resumed_ = 0;
  std::vector<Error> fatals_;
};

// A guild body as GUILD_CREATE carries it.
boost::json::object GuildCreate(std::string id, std::string name);
boost::json::object MemberObject(std::string user_id, std::string username);
boost::json::object Message(std::string id, std::string guild_id, std::string content);

class Harness {
 public:
  explicit Harness(standin::GatewayOptions options = FastServer());
  ~Harness();

  static standin::GatewayOptions FastServer();

  // Settings that make the shard's waits short.
  gw::ShardSettings Settings() const;
  gw::Shard& MakeShard(gw::ShardSettings settings);
  gw::Shard& MakeShard() { return MakeShard(Settings()); }
  // MakeShard, Open, and the first READY and GUILD_CREATEs delivered.
  gw::Shard& OpenShard(gw::ShardSettings settings);
  gw::Shard& OpenShard() { return OpenShard(Settings()); }
  void DestroyShard();

  standin::GatewayServer& server() { return *server_; }
  Recorder& recorder() { return recorder_; }
  gw::Shard& shard() { return *shard_; }

  // The world the stand-in serves.
  std::vector<boost::json::object> guilds{GuildCreate("200000000000000001", "First"),
                                          GuildCreate("200000000000000002", "Second")};
  std::map<std::string, std::vector<boost::json::object>> members;
  // When set before MakeShard: the shard's on_guild_create (a large
  // GUILD_CREATE as text).
  std::function<void(discord::PaddedView)> on_guild_create;

  // Events of one kind, and payloads of one op, from the server's log.
  std::vector<ClientEvent> Of(ClientEvent::Kind kind) const;
  std::vector<ClientEvent> Ops(int op) const;
  bool WaitForKind(ClientEvent::Kind kind, std::size_t count, std::chrono::milliseconds timeout = 5s) const;

 private:
  mutable std::mutex world_mu_;
  Recorder recorder_;
  IoThread server_thread_;
  std::unique_ptr<standin::GatewayServer> server_;
  std::unique_ptr<IoThread> client_thread_;
  std::unique_ptr<gw::Shard> shard_;
};

}  // namespace halcy::testing
