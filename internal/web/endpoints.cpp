/*
 * Turns a snapshot of shard and database facts into a readiness verdict, where an empty string
 * means ready, and serves it beside the metrics text and a fixed liveness answer. The facts
 * callback runs afresh for each /readyz request.
 */
#include "internal/web/endpoints.hpp"

namespace halcy::web {

std::string NotReadyReason(const ReadinessFacts& facts, std::chrono::seconds window) {
  if (facts.shards.empty()) return "the gateway is not open";
  std::string down;
  for (const auto& shard : facts.shards) {
    if (shard.live) continue;
    if (!down.empty()) down += ", ";
    down += std::to_string(shard.shard);
  }
  if (!down.empty()) return "gateway shard " + down + " not ready";
  if (!facts.database_answer) return "the database has not answered yet";
  // An answer exactly 30 s old still passes the default window; one 30.5 s old fails and is
  // printed as 30 s, because the cast drops the fraction.
  const auto since = facts.now - *facts.database_answer;
  if (since > window) {
    return "the database has not answered for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count()) + " s";
  }
  return {};
}

void AddOperatorEndpoints(HttpServer& server, const metrics::Metrics& metrics, std::function<ReadinessFacts()> facts) {
  // Captured by reference, so the metrics must outlive the server's routes.
  server.Handle("/metrics", [&metrics](const HttpRequest&) {
    return HttpResponse{
        .status = 200, .content_type = "text/plain; version=0.0.4; charset=utf-8", .body = metrics.Scrape()};
  });
  server.Handle("/healthz", [](const HttpRequest&) { return HttpResponse{.status = 200, .body = "ok\n"}; });
  server.Handle("/readyz", [facts = std::move(facts)](const HttpRequest&) {
    std::string reason = NotReadyReason(facts());
    if (reason.empty()) return HttpResponse{.status = 200, .body = "ready\n"};
    return HttpResponse{.status = 503, .body = reason + "\n"};
  });
}

}  // namespace halcy::web
