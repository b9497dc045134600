#pragma once
// The operator's window on the running bot: the metrics object, the series
// read from the process's parts at each scrape, and the HTTP endpoint that
// serves them with /healthz and /readyz on the session's I/O thread.
#include <functional>
#include <memory>
#include <string>

#include "discord/session.hpp"
#include "internal/postgres/pool.hpp"
#include "internal/postgres/prefix_cache.hpp"
#include "internal/web/http_server.hpp"
#include "metrics/metrics.hpp"
#include "pkg/email/receive.hpp"
#include "support/clock.hpp"
#include "support/error.hpp"
#include "support/mail_cycles.hpp"

namespace halcy {

// What the process hands the endpoint to read from. Each outlives it.
struct Watched {
  discord::Session& Session;
  postgres::Pool& Pool;
  const postgres::PrefixCache& PrefixCache;
  // Queue depths: the command error queue and the logging queue.
  std::function<std::size_t()> ErrorQueueDepth;
  std::function<std::size_t()> LoggingQueueDepth;
};

// The mail settings with the poller's cycles and mails counted in metrics
// (none: not counted) and the last cycle kept in `cycles`, its end read
// from the process's clock.
email::EmailSettings WatchMail(email::EmailSettings settings, metrics::Metrics* metrics, MailCycleLog& cycles,
                               const Clock& clock);

// The build the series name (halcy_build_info).
metrics::BuildInfo ThisBuild();

struct OperatorEndpoint {
  std::unique_ptr<web::HttpServer> Server;  // lives as long as the process
  std::string Address;                      // host:port bound (the port chosen when 0 was asked)
};

// Adds the pulled series (pool, prefix cache, queues, workers, REST
// connections), starts the database probe and listens on `address`.
[[nodiscard]] Result<OperatorEndpoint> ServeOperatorEndpoints(metrics::Metrics& metrics, const Watched& watched,
                                                              const std::string& address);

}  // namespace halcy
