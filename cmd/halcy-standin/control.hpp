#pragma once
// The control port of halcy-standin: HTTP/1.1 on an ephemeral loopback port,
// JSON in and out, for a test script to drive the world and the gateway.
//
//   POST /messages  {"channel_id", "author_id", "content"}  a member posts;
//                   answers {"id": "<message ID>"}
//   GET  /channels/<id>/messages  {"messages": [...]}, the channel's messages
//                   as Discord gives them, oldest first
//   POST /gateway/drop        cuts every gateway connection (the sessions
//                             stay resumable); 204
//   POST /gateway/reconnect   sends op 7 Reconnect to every connection; 204
//   GET  /gateway/sessions    {"live": N}, sessions attached to a connection
//   POST /rest/limit-global   {"limit", "window_ms"}: Discord's global limit,
//                             429s with X-RateLimit-Global beyond it; 204
//   POST /rest/clear-faults   lifts every REST fault and limit; 204
//   GET  /rest/too-many-requests  {"user": N, "global": N}, 429s sent so far
//
// Anything else is a 404; a world's refusal is a 400 with {"message"}.
#include <cstdint>
#include <memory>

#include "standin/standin.hpp"

namespace halcy::standin {

class ControlServer {
 public:
  explicit ControlServer(StandIn& standin);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  std::uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::standin
