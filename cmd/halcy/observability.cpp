/*
 * Connects the bot's running parts to the metrics object and serves the result over HTTP. Pool,
 * cache, queue and session figures are read through callbacks when they are asked for, while mail
 * outcomes are pushed by hooks placed in the poller's settings. Serving adds the callbacks first,
 * then binds the address, and starts the periodic database probe only once the bind has worked.
 * The callbacks keep references to the watched parts, which must therefore outlive the metrics
 * object's use of them.
 */
#include "cmd/halcy/observability.hpp"

#include <chrono>

#include "internal/postgres/health.hpp"
#include "internal/web/endpoints.hpp"

namespace halcy {

namespace {

// The probe keeps "the database answered" current while the bot is idle
// (the prefix cache spares the database most statements): three probes fall
// in the readiness window.
constexpr std::chrono::seconds kProbePeriod{10};

// The callbacks capture the parts themselves and not `watched`, which may be a temporary of the
// caller that is gone by the first read.
void addPulledSeries(metrics::Metrics& metrics, const Watched& watched) {
  discord::Session& session = watched.Session;
  postgres::Pool& pool = watched.Pool;
  const postgres::PrefixCache& prefixes = watched.PrefixCache;

  metrics.AddPulledGauge("halcy_db_pool_connections", "Database pool connections, in use or idle.",
                         {{"state", "in_use"}}, [&pool] {
                           // One snapshot serves both numbers, so the difference cannot mix two
                           // moments: 5 open with 3 idle gives 2 in use.
                           const auto stats = pool.Stats();
                           return static_cast<double>(stats.Open - stats.Idle);
                         });
  metrics.AddPulledGauge("halcy_db_pool_connections", "Database pool connections, in use or idle.", {{"state", "idle"}},
                         [&pool] { return static_cast<double>(pool.Stats().Idle); });
  metrics.AddPulledCounter("halcy_prefix_cache_hits_total", "Prefix lookups answered from memory.", {},
                           [&prefixes] { return static_cast<double>(prefixes.Stats().Hits); });
  metrics.AddPulledCounter("halcy_prefix_cache_misses_total", "Prefix lookups that asked the database.", {},
                           [&prefixes] {
                             // Both counts come from one snapshot and are summed: 3 loads and 2
                             // fallbacks make 5 misses.
                             const auto stats = prefixes.Stats();
                             return static_cast<double>(stats.Loads + stats.Fallbacks);
                           });
  metrics.AddPulledCounter("halcy_prefix_cache_reloads_total",
                           "Prefix changes and listener (re)connections that marked lists for reloading.", {},
                           [&prefixes] { return static_cast<double>(prefixes.Stats().Invalidations); });
  metrics.AddPulledGauge("halcy_db_listener_up", "1 while the prefix listener's LISTEN is in effect.", {},
                         [&prefixes] { return prefixes.Stats().Listening ? 1.0 : 0.0; });

  // The depth functions are copied into the callbacks, again because `watched` may not last.
  metrics.AddPulledGauge("halcy_queue_depth", "Records waiting in a queue.", {{"queue", "errors"}},
                         [depth = watched.ErrorQueueDepth] { return static_cast<double>(depth()); });
  metrics.AddPulledGauge("halcy_queue_depth", "Records waiting in a queue.", {{"queue", "logging"}},
                         [depth = watched.LoggingQueueDepth] { return static_cast<double>(depth()); });
  metrics.AddPulledGauge("halcy_workers_busy", "Handler workers running a task.", {},
                         [&session] { return static_cast<double>(session.CurrentLoad().workers_busy); });
  metrics.AddPulledGauge("halcy_workers_queued", "Handler tasks waiting for a worker.", {},
                         [&session] { return static_cast<double>(session.CurrentLoad().tasks_queued); });
  metrics.AddPulledGauge("halcy_rest_connections_open", "REST connections open to Discord.", {},
                         [&session] { return static_cast<double>(session.CurrentLoad().rest_connections); });
}

}  // namespace

email::EmailSettings WatchMail(email::EmailSettings settings, metrics::Metrics* metrics, MailCycleLog& cycles,
                               const Clock& clock) {
  // The clock is copied, but `cycles` is held by reference and must outlive the returned settings.
  // The log is written even when metrics is null.
  settings.OnCycle = [metrics, &cycles, clock](std::string_view outcome) {
    cycles.Cycle(outcome, clock.Now());
    if (metrics) metrics->MailCycle(outcome);
  };
  settings.OnMail = [metrics, &cycles](std::string_view outcome) {
    cycles.Mail(outcome);
    if (metrics) metrics->MailSeen(outcome);
  };
  return settings;
}

metrics::BuildInfo ThisBuild() { return {.version = HALCY_BUILD_VERSION, .revision = HALCY_BUILD_REVISION}; }

Result<OperatorEndpoint> ServeOperatorEndpoints(metrics::Metrics& metrics, const Watched& watched,
                                                const std::string& address) {
  addPulledSeries(metrics, watched);
  auto server = std::make_unique<web::HttpServer>(watched.Session.IoContext());
  discord::Session& session = watched.Session;
  // The facts are gathered afresh on each call, so a shard that drops shows in the next answer.
  web::AddOperatorEndpoints(*server, metrics, [&session, &metrics] {
    web::ReadinessFacts facts;
    for (const auto& [shard, live] : session.ShardsLive()) facts.shards.push_back({shard, live});
    facts.database_answer = metrics.DatabaseLastAnswer();
    return facts;
  });
  // Binding comes before the probe is scheduled, so a refused address returns its error with no
  // timer left running.
  auto bound = server->Listen(address);
  if (!bound) return std::unexpected(bound.error());
  // The probe runs on a worker: a statement may block, the I/O thread may not.
  postgres::Pool& pool = watched.Pool;
  // The first probe goes out at once; the timer alone would leave the database unasked for the
  // first ten seconds.
  session.Spawn([&pool] { (void)postgres::Ping(pool); });
  session.Every(kProbePeriod, [&session, &pool] { session.Spawn([&pool] { (void)postgres::Ping(pool); }); });
  const auto host = web::SplitHostPort(address);
  // A colon within the host means IPv6, which needs brackets to keep the port apart: host ::1 with
  // port 9090 becomes [::1]:9090.
  const bool v6 = host->first.find(':') != std::string::npos;
  std::string bound_address = (v6 ? "[" + host->first + "]" : host->first) + ":" + std::to_string(*bound);
  return OperatorEndpoint{.Server = std::move(server), .Address = std::move(bound_address)};
}

}  // namespace halcy
