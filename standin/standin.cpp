/*
 * Wires the world, the gateway and the REST server together and runs the gateway's io_context on a
 * thread of its own. A change in the world goes through the dispatch function to the gateway and
 * then to an observer, if one is set; the gateway asks the world back through its hooks. Both
 * directions use raw pointers, so the destructor has to take things down in a fixed order.
 */
#include "standin/standin.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

namespace halcy::standin {

namespace {

// The member objects of one guild, for Request Guild Members.
std::vector<boost::json::object> guildMembers(const World& world, const std::string& guild_id) {
  std::vector<boost::json::object> members;
  // Filters the GUILD_CREATE payloads, so a guild that is unknown or lacks the bot gives an empty
  // list.
  for (const auto& guild : world.GuildCreatePayloads()) {
    const auto* id = guild.if_contains("id");
    if (!id || !id->is_string() || id->get_string() != guild_id) continue;
    if (const auto* list = guild.if_contains("members"); list && list->is_array()) {
      for (const auto& m : list->get_array()) {
        if (m.is_object()) members.push_back(m.get_object());
      }
    }
  }
  return members;
}

}  // namespace

StandIn::StandIn(StandInOptions options)
    : token_(options.token),
      io_(std::make_unique<boost::asio::io_context>()),
      world_(std::make_unique<halcy::standin::World>(options.token, options.bot)) {
  GatewayHooks hooks;
  auto* world = world_.get();
  hooks.bot_user = [world] { return world->BotUser(); };
  hooks.guild_creates = [world] { return world->GuildCreatePayloads(); };
  hooks.token_valid = [world](std::string_view token) { return world->TokenValid(token); };
  hooks.members = [world](std::string guild_id) { return guildMembers(*world, guild_id); };
  gateway_ = std::make_unique<GatewayServer>(*io_, std::move(hooks), options.gateway);
  world_->SetDispatch([this, gateway = gateway_.get()](std::string type, boost::json::object data) {
    std::shared_ptr<const DispatchFn> observer;
    {
      // Only the pointer is copied under the lock. The call happens outside it, so an observer may
      // itself call ObserveDispatch, and one being replaced lives until its call ends.
      std::lock_guard lock(observer_mutex_);
      observer = observer_;
    }
    if (!observer) {
      gateway->Dispatch(std::move(type), std::move(data));
      return;
    }
    // Passes copies, because the observer still needs both values.
    gateway->Dispatch(type, data);
    (*observer)(std::move(type), std::move(data));
  });
  static_cast<void>(world_->SetGatewayUrl(gateway_->Url()));  // its own URL: always valid
  world_->SetGatewayBot(options.gateway_bot);
  rest_ = std::make_unique<RestServer>(*world_, options.rest);
  io_thread_ = std::jthread([io = io_.get()] {
    // Without the guard, run() would return as soon as no work was pending.
    auto guard = boost::asio::make_work_guard(*io);
    io->run();
  });
}

void StandIn::ObserveDispatch(DispatchFn observer) {
  std::lock_guard lock(observer_mutex_);
  observer_ = observer ? std::make_shared<const DispatchFn>(std::move(observer)) : nullptr;
}

StandIn::~StandIn() {
  // REST stops first so that clients cause no more changes. The dispatch function is cleared
  // before the gateway goes, as it holds a raw pointer to it. Assigning an empty jthread joins the
  // old one, so the thread has ended before io_ is destroyed.
  rest_->Stop();
  world_->SetDispatch({});
  gateway_.reset();
  io_->stop();
  io_thread_ = {};
}

}  // namespace halcy::standin
