#pragma once
// The stand-in's REST server: HTTP/1.1 with keep-alive on an ephemeral
// loopback port, run by its own io_context thread, serving the world through
// RestService. Started by the constructor, stopped by Stop or the destructor.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/faults.hpp"
#include "standin/rest_service.hpp"
#include "standin/world.hpp"

namespace halcy::standin {

class RestServer {
 public:
  explicit RestServer(World& world, RestServerOptions options = {});
  ~RestServer();
  RestServer(const RestServer&) = delete;
  RestServer& operator=(const RestServer&) = delete;

  // "http://127.0.0.1:PORT/api/v10"
  std::string BaseUrl() const;
  std::uint16_t Port() const;

  Faults& faults();
  // Discord's OAuth2 (the authorize page, the token endpoint, bearer requests).
  OAuthService& oauth();
  // Every request the bot made, in the order they arrived.
  std::vector<LoggedRequest> Requests() const;
  // The requests from the cursor on (see RestService::RequestsSince).
  RequestLogPage RequestsSince(std::size_t cursor) const;
  void ClearRequests();
  std::map<std::string, int> TooManyRequestsSent() const;
  std::size_t ConnectionsAccepted() const;

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::standin
