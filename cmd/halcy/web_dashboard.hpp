#pragma once
// The dashboard's listener: an HTTP server of its own (the same server code
// as the metrics, on the session's I/O thread), so that the public address
// serves the dashboard only and the metrics stay on the operator's address.
// Each request is answered on the worker pool: its answer may wait for the
// database or for Discord.
#include <memory>
#include <string>

#include "internal/dashboard/dashboard.hpp"
#include "internal/web/http_server.hpp"
#include "support/error.hpp"

namespace halcy {

struct DashboardEndpoint {
  std::unique_ptr<web::HttpServer> Server;  // lives as long as the process
  std::unique_ptr<dashboard::Dashboard> Dashboard;
  std::string Address;    // host:port bound
  std::string PublicURL;  // the setting, or http://<Address>
};

struct DashboardListen {
  std::string Address;    // HALCY_DASHBOARD_ADDR
  std::string PublicURL;  // HALCY_DASHBOARD_URL; empty: http://<the bound address>
  std::string ClientID;
  std::string ClientSecret;
  std::string ApiBase;
};

[[nodiscard]] Result<DashboardEndpoint> ServeDashboard(const DashboardListen& listen,
                                                       dashboard::DashboardServices services);

}  // namespace halcy
