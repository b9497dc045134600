#include "cmd/halcy/web_dashboard.hpp"

#include "discord/session.hpp"
#include "internal/postgres/web_sessions_store.hpp"
#include "support/console.hpp"

namespace halcy {

Result<DashboardEndpoint> ServeDashboard(const DashboardListen& listen, dashboard::DashboardServices services) {
  auto server = std::make_unique<web::HttpServer>(services.Session.IoContext(),
                                                  web::HttpServerOptions{.max_body_bytes = 64 * 1024});
  auto bound = server->Listen(listen.Address);
  if (!bound) return std::unexpected(bound.error());
  const auto host = web::SplitHostPort(listen.Address);
  const bool v6 = host->first.find(':') != std::string::npos;
  std::string address = (v6 ? "[" + host->first + "]" : host->first) + ":" + std::to_string(*bound);
  std::string public_url = listen.PublicURL.empty() ? "http://" + address : listen.PublicURL;
  while (public_url.ends_with('/')) public_url.pop_back();

  auto made = dashboard::Dashboard::Create(dashboard::DashboardSettings{.PublicURL = public_url,
                                                                        .ClientID = listen.ClientID,
                                                                        .ClientSecret = listen.ClientSecret,
                                                                        .ApiBase = listen.ApiBase},
                                           services);
  if (!made) return std::unexpected(made.error());
  const dashboard::Dashboard* shown = made->get();
  discord::Session& session = services.Session;
  server->HandleOthers([shown, &session](web::FullRequest request, web::Reply reply) {
    session.Spawn([shown, request = std::move(request), reply = std::move(reply)] {
      dashboard::WebResponse answer;
      try {
        answer = shown->Answer(dashboard::WebRequest{.method = request.method,
                                                     .path = request.path,
                                                     .query = request.query,
                                                     .headers = request.headers,
                                                     .body = request.body});
      } catch (const std::exception&) {
        answer = dashboard::WebResponse{
            .status = 500, .content_type = "text/plain; charset=utf-8", .body = "internal error\n"};
      }
      reply(web::FullResponse{.status = answer.status,
                              .content_type = std::move(answer.content_type),
                              .headers = std::move(answer.headers),
                              .body = std::move(answer.body)});
    });
  });
  // Expired sign-ins and sessions count for nothing already; once an hour
  // their rows go (on a worker: the statement may block).
  const postgres::WebSessionsStore& sessions = services.Sessions;
  session.Every(std::chrono::hours(1), [&session, &sessions] {
    session.Spawn([&sessions] {
      if (auto removed = sessions.RemoveExpired(); !removed) {
        Log("Dashboard: removing expired sessions failed: " + Escape(removed.error().text()));
      }
    });
  });
  return DashboardEndpoint{.Server = std::move(server),
                           .Dashboard = std::move(*made),
                           .Address = std::move(address),
                           .PublicURL = std::move(public_url)};
}

}  // namespace halcy
