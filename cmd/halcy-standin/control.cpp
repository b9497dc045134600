#include "cmd/halcy-standin/control.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json.hpp>

namespace halcy::standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
// Errors come back as the first element of a tuple instead of being thrown, so a closed connection
// simply ends its loop.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Reply {
  // A plain Reply{} is thus the 204 without a body that the commands answer with.
  int status = 204;
  json::value body;  // null: none
};

Reply Refused(std::string text) { return Reply{400, json::object{{"message", std::move(text)}}}; }

// A missing field and one that is not a string both come back empty, so {"content": 5} reads like
// no content, and PostMessage decides what to do with it.
std::string Field(const json::object& form, std::string_view key) {
  const auto* value = form.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

Reply Answer(StandIn& standin, std::string_view method, std::string_view path, const std::string& body) {
  if (method == "POST" && path == "/messages") {
    boost::system::error_code ec;
    const json::value parsed = json::parse(body, ec);
    if (ec || !parsed.is_object()) return Refused("the body is not a JSON object");
    const auto& form = parsed.get_object();
    auto posted =
        standin.World().PostMessage(Field(form, "channel_id"), Field(form, "author_id"), Field(form, "content"));
    if (!posted) return Refused(posted.error().text());
    return Reply{200, json::object{{"id", *posted}}};
  }
  if (method == "POST" && path == "/gateway/drop") {
    standin.Gateway().DropConnections();
    return Reply{};
  }
  if (method == "POST" && path == "/gateway/reconnect") {
    standin.Gateway().SendReconnect();
    return Reply{};
  }
  if (method == "POST" && path == "/rest/limit-global") {
    boost::system::error_code ec;
    const json::value parsed = json::parse(body, ec);
    // Null for malformed JSON or a non-object, which leaves limit and window null too, so every
    // bad form ends in the one refusal below. A number such as 5.0 is parsed as a double and
    // refused as well.
    const json::object* form = !ec && parsed.is_object() ? &parsed.get_object() : nullptr;
    const json::value* limit = form ? form->if_contains("limit") : nullptr;
    const json::value* window = form ? form->if_contains("window_ms") : nullptr;
    if (!limit || !limit->is_int64() || limit->get_int64() < 1 || !window || !window->is_int64() ||
        window->get_int64() < 1) {
      return Refused("limit and window_ms must be positive integers");
    }
    // Capped before the cast, as a 64-bit value may not fit an int: 5000000000 becomes 1000000.
    standin.Rest().faults().LimitGlobal(static_cast<int>(std::min<std::int64_t>(limit->get_int64(), 1000000)),
                                        std::chrono::milliseconds(window->get_int64()));
    return Reply{};
  }
  if (method == "POST" && path == "/rest/clear-faults") {
    standin.Rest().faults().Clear();
    return Reply{};
  }
  if (method == "GET" && path == "/rest/too-many-requests") {
    // Both scopes start at zero, so a script finds the two keys even when no 429 was sent.
    json::object counts{{"user", 0}, {"global", 0}};
    for (const auto& [scope, count] : standin.Rest().TooManyRequestsSent()) counts[scope] = count;
    return Reply{200, std::move(counts)};
  }
  // GET /channels/<id>/messages: the channel's messages, oldest first.
  if (constexpr std::string_view kChannels = "/channels/", kMessages = "/messages";
      method == "GET" && path.starts_with(kChannels) && path.ends_with(kMessages) &&
      path.size() > kChannels.size() + kMessages.size()) {
    // The 21 characters of "/channels/42/messages" less 10 and 9 leave the 2 of "42". The size
    // test above keeps out "/channels/messages", where prefix and suffix share a slash and the
    // subtraction would wrap around.
    const std::string channel(path.substr(kChannels.size(), path.size() - kChannels.size() - kMessages.size()));
    json::array messages;
    for (auto& message : standin.World().ChannelMessages(channel)) messages.push_back(std::move(message));
    return Reply{200, json::object{{"messages", std::move(messages)}}};
  }
  if (method == "GET" && path == "/gateway/sessions") {
    return Reply{200, json::object{{"live", standin.Gateway().LiveSessions()}}};
  }
  // A known path with the wrong method ends here too.
  return Reply{404, json::object{{"message", "no such control route"}}};
}

}  // namespace

struct ControlServer::Impl {
  StandIn& standin;
  std::uint16_t port = 0;
  // Optional because it needs ioc, which is declared later and so not yet built when this member
  // is; the server's constructor fills it in.
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  // Last, so it goes first: the connections' frames use the members above.
  asio::io_context ioc{1};

  explicit Impl(StandIn& s) : standin(s) {}

  asio::awaitable<void> Serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      // Set anew for each request and covers reading it and writing its reply; a connection idle
      // for five minutes fails its read and is closed.
      stream.expires_after(std::chrono::minutes(5));
      auto [read_error, read_bytes] = co_await bhttp::async_read(stream, buffer, request, kTuple);
      if (read_error) break;
      const std::string target(request.target());
      // The query is cut off, so "/gateway/drop?x=1" matches "/gateway/drop"; without a question
      // mark the whole target is kept.
      const Reply reply = Answer(standin, request.method_string(), target.substr(0, target.find('?')), request.body());
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(reply.status), 11};
      response.set(bhttp::field::server, "halcy-standin-control");
      if (!reply.body.is_null()) {
        response.set(bhttp::field::content_type, "application/json");
        response.body() = json::serialize(reply.body);
      }
      response.keep_alive(request.keep_alive());
      // Sets the Content-Length from the body, so it has to come after the body is filled in.
      response.prepare_payload();
      auto [write_error, written] = co_await bhttp::async_write(stream, response, kTuple);
      if (write_error || !response.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(kTuple);
      if (ec == asio::error::operation_aborted) co_return;
      // A failed accept costs only that one connection; the loop ends only when the accept is
      // cancelled.
      if (ec) continue;
      asio::co_spawn(ioc, Serve(std::move(socket)), asio::detached);
    }
  }
};

ControlServer::ControlServer(StandIn& standin) : impl_(std::make_unique<Impl>(standin)) {
  auto& impl = *impl_;
  // Port 0 lets the system pick a free one, which is read back below. The acceptor listens before
  // the thread starts, so Port() is valid and clients can connect as soon as the constructor
  // returns.
  impl.acceptor.emplace(impl.ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl.port = impl.acceptor->local_endpoint().port();
  asio::co_spawn(impl.ioc, impl.Accept(), asio::detached);
  impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

ControlServer::~ControlServer() {
  // Makes run() return without waiting for open connections. The join must come before Impl is
  // destroyed, since the thread uses its members until then.
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t ControlServer::Port() const { return impl_->port; }

}  // namespace halcy::standin
