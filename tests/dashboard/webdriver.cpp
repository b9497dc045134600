/*
 * Drives a headless Chromium for the dashboard tests by sending WebDriver requests as JSON over
 * HTTP to a local chromedriver process. Start launches the driver on a free port, waits for its
 * ready line and opens a session. The page methods build a path from that session id and hand it
 * to call, which does the HTTP exchange and records a gtest failure when something goes wrong.
 * Methods that merely probe the page ask call to tolerate error replies. The destructor ends the
 * session, then releases the driver, then deletes the temporary profile.
 */
#include "tests/dashboard/webdriver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/base64.hpp"

namespace halcy::testing {

namespace json = boost::json;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// The fixed key under which the WebDriver standard returns an element reference. Its value is the
// id used in later element paths.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A non-empty environment setting wins and is returned without checking that it can be executed.
// Otherwise PATH is searched from left to right: "/a:/b" tries /a/name, then /b/name. An empty
// result means nothing was found.
std::string findProgram(const char* setting, const char* name) {
  if (const char* set = std::getenv(setting); set && *set) return set;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // The last entry has no colon, so the rest becomes empty and the loop ends.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return {};
}

// Binding to port 0 makes the system pick an unused port. The acceptor closes on return, which
// lets chromedriver bind the same number afterwards.
std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace

std::unique_ptr<Browser> Browser::Start() {
  const std::string chromium = findProgram("HALCY_CHROMIUM", "chromium");
  const std::string driver = findProgram("HALCY_CHROMEDRIVER", "chromedriver");
  // A missing program gives null with no test failure recorded, unlike the driver and session
  // errors below, so the caller has to handle null itself.
  if (chromium.empty() || driver.empty()) return nullptr;
  std::unique_ptr<Browser> browser(new Browser());
  browser->port_ = freePort();
  // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char profile[] = "/tmp/halcy-chromium.XXXXXX";
  if (!::mkdtemp(profile)) return nullptr;
  browser->profile_ = profile;

  // These are shared and captured by value because the output callback stays with the driver
  // process, which outlives this function's stack frame.
  auto mutex = std::make_shared<std::mutex>();
  auto changed = std::make_shared<std::condition_variable>();
  auto started = std::make_shared<bool>(false);
  auto child =
      ChildProcess::Start(ChildOptions{.program = driver,
                                       .args = {"--port=" + std::to_string(browser->port_), "--allowed-ips=127.0.0.1"},
                                       .env = CurrentEnvironment(),
                                       .on_stdout =
                                           [=](const std::string& line) {
                                             if (line.find("started successfully") == std::string::npos) return;
                                             // Setting the flag under the mutex keeps the wake-up
                                             // from falling between the waiter's check of the flag
                                             // and its going to sleep.
                                             std::lock_guard lock(*mutex);
                                             *started = true;
                                             changed->notify_all();
                                           },
                                       .on_stderr = [](const std::string&) {}});
  if (!child) {
    ADD_FAILURE() << "chromedriver: " << child.error().text();
    return nullptr;
  }
  browser->driver_ = std::move(*child);
  {
    std::unique_lock lock(*mutex);
    // The predicate also covers a ready line that came before this wait began; the wait then
    // returns at once.
    if (!changed->wait_for(lock, 20s, [&] { return *started; })) {
      ADD_FAILURE() << "chromedriver did not start";
      return nullptr;
    }
  }
  // The new profile directory goes in as the user data directory, so cookies and settings from
  // other runs don't leak into this browser.
  json::array args{"--headless",
                   "--disable-gpu",
                   "--disable-quic",
                   "--no-first-run",
                   "--disable-background-networking",
                   "--disable-component-update",
                   "--disable-sync",
                   "--disable-dev-shm-usage",
                   "--window-size=1100,900",
                   "--user-data-dir=" + browser->profile_};
  // Chromium's sandbox refuses to run as root; other users keep it.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  json::object options{{"binary", chromium}, {"args", args}};
  json::value session = browser->call(
      "POST", "/session",
      json::object{{"capabilities", json::object{{"alwaysMatch", json::object{{"browserName", "chrome"},
                                                                              {"goog:chromeOptions", options}}}}}});
  // Both failure shapes of call end here: null for a broken exchange and an object holding only
  // "error" for a refused session.
  if (!session.is_object() || !session.as_object().contains("sessionId")) {
    ADD_FAILURE() << "no browser session: " << json::serialize(session);
    return nullptr;
  }
  // Until this is set the destructor sends no DELETE, so the early returns above clean up only the
  // driver and the profile.
  browser->session_ = std::string(session.at("sessionId").as_string());
  return browser;
}

Browser::~Browser() {
  // The session has to end while the driver is still held, since the driver serves this request.
  // An error reply is tolerated here so that teardown doesn't fail a test.
  if (!session_.empty()) (void)call("DELETE", "/session/" + session_, std::nullopt, true);
  driver_.reset();
  // The profile goes last, after the browser using it has been told to quit. Removal errors are
  // dropped because a destructor must not throw.
  if (!profile_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
  }
}

// Returns the "value" member of the reply on status 200 and {"error": value} on any other status.
// A failed connection or a reply that isn't a JSON object gives null. allow_error silences only
// the status failure; connection and parse failures are still recorded.
json::value Browser::call(const std::string& method, const std::string& path, const std::optional<json::value>& body,
                          bool allow_error) {
  // Each call opens its own connection and blocks until the reply is in, so no connection state
  // carries over between calls.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
  if (ec) {
    ADD_FAILURE() << "chromedriver: " << ec.message();
    return nullptr;
  }
  bhttp::request<bhttp::string_body> request{bhttp::string_to_verb(method), path, 11};
  request.set(bhttp::field::host, "127.0.0.1");
  if (body) {
    request.set(bhttp::field::content_type, "application/json");
    request.body() = json::serialize(*body);
  }
  // This derives Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();
  bhttp::write(socket, request, ec);
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Screenshots and page sources arrive as one string, so the limit is raised to 64 MiB (64
  // shifted left by 20 bits).
  parser.body_limit(64u << 20);
  // Skipping the read after a failed write keeps the write error in ec for the report below.
  if (!ec) bhttp::read(socket, buffer, parser, ec);
  if (ec) {
    ADD_FAILURE() << "chromedriver: " << ec.message();
    return nullptr;
  }
  json::value answer = json::parse(parser.get().body(), ec);
  if (ec || !answer.is_object()) {
    ADD_FAILURE() << "chromedriver answered no JSON: " << parser.get().body();
    return nullptr;
  }
  // Indexing a mutable object inserts null for a missing key, so a reply without "value" yields
  // null instead of throwing.
  json::value value = answer.as_object()["value"];
  if (parser.get().result_int() != 200 && !allow_error) {
    ADD_FAILURE() << method << " " << path << ": " << json::serialize(value);
  }
  if (parser.get().result_int() != 200) return json::object{{"error", value}};
  return value;
}

void Browser::Go(const std::string& url) { call("POST", "/session/" + session_ + "/url", json::object{{"url", url}}); }

std::string Browser::Url() {
  auto value = call("GET", "/session/" + session_ + "/url");
  return value.is_string() ? std::string(value.as_string()) : std::string();
}

std::string Browser::Source() {
  auto value = call("GET", "/session/" + session_ + "/source");
  return value.is_string() ? std::string(value.as_string()) : std::string();
}

// Returns the id of the first match, or an empty string. When required is false, a missing element
// is an ordinary answer and no failure is recorded.
std::string Browser::element(const std::string& css, bool required) {
  auto value = call("POST", "/session/" + session_ + "/element",
                    json::object{{"using", "css selector"}, {"value", css}}, !required);
  if (!value.is_object() || !value.as_object().contains(kElementKey)) return {};
  return std::string(value.at(kElementKey).as_string());
}

bool Browser::Has(const std::string& css) { return !element(css, false).empty(); }

// Looks before checking the clock, so even a zero bound gets one try. If lookups took no time, a
// 50 ms bound would look at 0, 20, 40 and 60 ms and then give up.
bool Browser::WaitFor(const std::string& css, std::chrono::milliseconds bound) {
  for (const auto end = std::chrono::steady_clock::now() + bound;;) {
    if (Has(css)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A missing element and an element without text both give an empty string; use Has to tell them
// apart.
std::string Browser::Text(const std::string& css) {
  const std::string id = element(css, false);
  if (id.empty()) return {};
  auto value = call("GET", "/session/" + session_ + "/element/" + id + "/text");
  return value.is_string() ? std::string(value.as_string()) : std::string();
}

void Browser::Click(const std::string& css) {
  const std::string id = element(css);
  // WebDriver expects a JSON object as the body of a POST even when there are no parameters, hence
  // the empty object.
  if (!id.empty()) call("POST", "/session/" + session_ + "/element/" + id + "/click", json::object{});
}

void Browser::ClickToLoad(const std::string& css) {
  // The marker lives on the current window object, and a newly loaded page gets a fresh one. The
  // marker's absence therefore shows that the old page is gone, which readyState alone can't, as
  // the old page is "complete" too. It must be set before the click.
  Run("window.halcyOldPage = true;");
  Click(css);
  for (const auto end = std::chrono::steady_clock::now() + 10s;;) {
    auto loaded =
        call("POST", "/session/" + session_ + "/execute/sync",
             json::object{{"script", "return window.halcyOldPage !== true && document.readyState === 'complete';"},
                          {"args", json::array{}}},
             true);
    // A script that fails while the page is changing yields an error object, not a bool, and
    // simply leads to another poll.
    if (loaded.is_bool() && loaded.as_bool()) return;
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "no new page after clicking " << css;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

void Browser::Type(const std::string& css, const std::string& text) {
  const std::string id = element(css);
  if (id.empty()) return;
  // Sending keys appends to what the field already holds, so it is cleared first.
  call("POST", "/session/" + session_ + "/element/" + id + "/clear", json::object{});
  call("POST", "/session/" + session_ + "/element/" + id + "/value", json::object{{"text", text}});
}

void Browser::Screenshot(const std::string& path) {
  auto value = call("GET", "/session/" + session_ + "/screenshot");
  if (!value.is_string()) return;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << Base64Decode(value.as_string());
}

std::vector<BrowserCookie> Browser::Cookies() {
  std::vector<BrowserCookie> out;
  auto value = call("GET", "/session/" + session_ + "/cookie");
  if (!value.is_array()) return out;
  for (const auto& item : value.as_array()) {
    const auto& object = item.as_object();
    // Name and value must be present, as at() throws otherwise. The attributes below are optional
    // and leave the field's default when absent.
    BrowserCookie cookie{.name = std::string(object.at("name").as_string()),
                         .value = std::string(object.at("value").as_string())};
    if (auto* flag = object.if_contains("httpOnly"); flag && flag->is_bool()) cookie.http_only = flag->as_bool();
    if (auto* flag = object.if_contains("secure"); flag && flag->is_bool()) cookie.secure = flag->as_bool();
    if (auto* site = object.if_contains("sameSite"); site && site->is_string()) {
      cookie.same_site = std::string(site->as_string());
    }
    out.push_back(std::move(cookie));
  }
  return out;
}

std::optional<BrowserCookie> Browser::Cookie(const std::string& name) {
  for (auto& cookie : Cookies()) {
    if (cookie.name == name) return cookie;
  }
  return std::nullopt;
}

// WebDriver sets cookies for the current page's domain, so a page of the site must be open first.
// Path "/" makes the cookie apply to the whole site, and httpOnly hides it from page scripts.
void Browser::SetCookie(const std::string& name, const std::string& value) {
  call("POST", "/session/" + session_ + "/cookie",
       json::object{{"cookie", json::object{{"name", name}, {"value", value}, {"path", "/"}, {"httpOnly", true}}}});
}

void Browser::DeleteCookies() { call("DELETE", "/session/" + session_ + "/cookie"); }

// The script is run as a function body: it needs a return statement to give a value back, and it
// reads args as arguments[0], arguments[1] and so on.
json::value Browser::Run(const std::string& script, json::array args) {
  return call("POST", "/session/" + session_ + "/execute/sync",
              json::object{{"script", script}, {"args", std::move(args)}});
}

// Posts from inside the open page, so a relative path resolves against it and its cookies go
// along. WebDriver appends a callback as the last argument, and the call ends when the script
// invokes it. A 200 reply with body "ok" arrives as [200, "ok"] and returns {200, "ok"}; a fetch
// that fails gives status 0 with the error text.
std::pair<int, std::string> Browser::PostForm(const std::string& path, const std::string& form) {
  auto value = call("POST", "/session/" + session_ + "/execute/async",
                    json::object{{"script",
                                  "const done = arguments[arguments.length - 1];"
                                  "fetch(arguments[0], {method: 'POST', body: arguments[1], credentials: 'same-origin',"
                                  " headers: {'Content-Type': 'application/x-www-form-urlencoded'}})"
                                  ".then(async r => done([r.status, await r.text()]), e => done([0, String(e)]));"},
                                 {"args", json::array{path, form}}});
  if (!value.is_array() || value.as_array().size() != 2) return {0, json::serialize(value)};
  return {static_cast<int>(value.as_array()[0].to_number<double>()), std::string(value.as_array()[1].as_string())};
}

std::optional<std::string> Browser::AlertText() {
  // With no alert open the driver answers with an error, which is tolerated and becomes nullopt.
  // An alert with empty text still gives an empty string.
  auto value = call("GET", "/session/" + session_ + "/alert/text", std::nullopt, true);
  if (value.is_string()) return std::string(value.as_string());
  return std::nullopt;
}

}  // namespace halcy::testing
