#pragma once
// The whole Discord stand-in: the world, its REST server and its gateway,
// wired together. The world's events go out through the gateway, and Get
// Gateway Bot names the gateway's address.
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "standin/gateway/gateway_server.hpp"
#include "standin/rest_server.hpp"
#include "standin/world.hpp"

namespace boost::asio {
class io_context;
}

namespace halcy::standin {

struct StandInOptions {
  std::string token = "sandbox-token";
  UserSpec bot{.id = "100000000000000001", .username = "Halcy", .discriminator = "0", .bot = true};
  GatewayOptions gateway;
  // Get Gateway Bot's shard recommendation and session start limit.
  GatewayBotSpec gateway_bot;
  RestServerOptions rest;
};

class StandIn {
 public:
  explicit StandIn(StandInOptions options = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  halcy::standin::World& World() { return *world_; }
  RestServer& Rest() { return *rest_; }
  GatewayServer& Gateway() { return *gateway_; }

  // The REST base URL the bot is given ("http://127.0.0.1:PORT/api/v10").
  std::string ApiBase() const { return rest_->BaseUrl(); }
  const std::string& Token() const { return token_; }

  // Also hands every event the world sends out to observer, right after the
  // gateway has taken it, on the thread that changed the world (keep it
  // short: other changes wait). An empty function stops observing.
  void ObserveDispatch(DispatchFn observer);

 private:
  std::string token_;
  std::mutex observer_mutex_;
  std::shared_ptr<const DispatchFn> observer_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<halcy::standin::World> world_;
  std::unique_ptr<GatewayServer> gateway_;
  std::unique_ptr<RestServer> rest_;
  std::jthread io_thread_;
};

}  // namespace halcy::standin
