#pragma once
// The operator's endpoints on the HTTP server: /metrics (the series in
// Prometheus's text format), /healthz (200 while the process serves) and
// /readyz (200 only when every shard of the process is live, READY or
// resumed, and the database answered lately; 503 with a one-line reason
// otherwise).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/web/http_server.hpp"
#include "metrics/metrics.hpp"

namespace halcy::web {

struct ShardLiveness {
  int shard = 0;
  bool live = false;  // identified or resumed on an open connection
};

// What readiness is judged on, taken on the I/O thread at each request
// (cheap reads of state the session and the pool keep).
struct ReadinessFacts {
  std::vector<ShardLiveness> shards;  // the shards this process runs; empty: the gateway is not open
  std::optional<std::chrono::steady_clock::time_point> database_answer;  // none: never answered
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

inline constexpr std::chrono::seconds kDatabaseAnswerWindow{30};

// Empty when ready; otherwise one line that says why not.
std::string NotReadyReason(const ReadinessFacts& facts, std::chrono::seconds window = kDatabaseAnswerWindow);

// Adds the three routes. facts runs on the I/O thread and must not block.
void AddOperatorEndpoints(HttpServer& server, const metrics::Metrics& metrics, std::function<ReadinessFacts()> facts);

}  // namespace halcy::web
