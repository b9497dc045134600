#pragma once
// Faults a test injects into the stand-in's REST server, and the log of every
// request the bot made.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace halcy::standin {

// One request as it reached the server.
struct LoggedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // without the query
  std::string route;                           // the matched route template, or empty
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int status = 0;                                     // what the server answered (0: connection dropped)
  std::map<std::string, std::string> answer_headers;  // as sent, beside Content-*
  std::size_t connection = 0;                         // which connection carried it, counted from 1
  std::chrono::steady_clock::time_point received;

  std::string Header(std::string_view lower_name) const;
};

class Faults {
 public:
  using Ms = std::chrono::milliseconds;

  // The next `count` requests on method + route template (e.g. "GET",
  // "/channels/{channel_id}") are answered with status and body instead.
  // Extra headers go with the answer (e.g. X-RateLimit-Scope for a 429).
  void FailRoute(std::string method, std::string route, int status, boost::json::value body, int count = 1,
                 std::map<std::string, std::string> headers = {});
  // The next `count` requests on the route are served (the world changes as
  // Discord would) but answered with status and body instead: Discord did
  // the work and the answer got lost on its way (a 5xx from its edge).
  void FailAfterServing(std::string method, std::string route, int status, boost::json::value body, int count = 1);
  // The next `count` such requests get no answer: their connection is closed.
  void DropConnection(std::string method, std::string route, int count = 1);
  // Answers on the route are held back by delay (count < 0: all of them).
  void Delay(std::string method, std::string route, Ms delay, int count = -1);
  // Enforces `limit` requests per `window` on the route, per major parameter,
  // with Discord's headers and a 429 beyond it.
  void LimitBucket(std::string method, std::string route, int limit, Ms window);
  // Enforces `limit` requests per `window` over all routes (Discord's global
  // limit): 429 with X-RateLimit-Global beyond it.
  void LimitGlobal(int limit, Ms window = std::chrono::seconds(1));
  void Clear();

  // --- read by the server ---
  struct Failure {
    int status;
    boost::json::value body;
    std::map<std::string, std::string> headers{};
  };
  struct Limit {
    int limit;
    Ms window;
  };
  std::optional<Failure> TakeFailure(std::string_view method, std::string_view route);
  std::optional<Failure> TakeFailureAfterServing(std::string_view method, std::string_view route);
  bool TakeDrop(std::string_view method, std::string_view route);
  Ms TakeDelay(std::string_view method, std::string_view route);
  std::optional<Limit> BucketLimit(std::string_view method, std::string_view route) const;
  std::optional<Limit> GlobalLimit() const;

 private:
  struct Counted {
    int count;
    Failure failure;
    Ms delay{0};
  };
  static std::string Key(std::string_view method, std::string_view route);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Counted>> failures_;
  std::map<std::string, std::vector<Counted>> failures_after_;
  std::map<std::string, int> drops_;
  std::map<std::string, Counted> delays_;
  std::map<std::string, Limit> buckets_;
  std::optional<Limit> global_;
};

}  // namespace halcy::standin
