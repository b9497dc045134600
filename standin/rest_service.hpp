#pragma once
// What the stand-in's REST server does with one request, apart from the
// sockets: the API prefix, the bot's token, route matching, faults, rate
// limits with Discord's headers, the JSON body, the world's answer, and the
// request log.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "standin/answer_log.hpp"
#include "standin/faults.hpp"
#include "standin/oauth.hpp"
#include "standin/rate_windows.hpp"
#include "standin/world.hpp"

namespace halcy::standin {

struct RestServerOptions {
  // Every route has a bucket; these are its limits unless a fault sets others.
  int default_bucket_limit = 1000;
  std::chrono::milliseconds default_bucket_window{1000};
  std::string api_prefix = "/api/v10";
  // A folder to record every answer in (see AnswerLog); when empty, the
  // HALCY_STANDIN_ANSWER_LOG environment variable names it, as the test run
  // sets it.
  std::string answer_log;
  // Requests kept in the log: the oldest go beyond it (0: all are kept, as a
  // test reads them back). A long session (the sandbox) keeps a bound.
  std::size_t request_log_limit = 0;
};

// The requests logged since a reader's cursor, and the cursor to read on
// from. Entries that left a bounded log before they were read are counted
// in `missed`.
struct RequestLogPage {
  std::vector<LoggedRequest> entries;
  std::size_t next = 0;
  std::size_t missed = 0;
};

struct PlainRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::size_t connection = 0;
};

struct PlainAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;   // JSON text, empty for 204
  bool drop = false;  // close the connection without answering
  std::chrono::milliseconds delay{0};
};

class RestService {
 public:
  RestService(World& world, RestServerOptions options);

  PlainAnswer Handle(const PlainRequest& request);

  Faults& faults() { return faults_; }
  OAuthService& oauth() { return oauth_; }
  std::vector<LoggedRequest> Requests() const;
  // Only the entries from `cursor` on (a count of every request ever logged):
  // a reader that looks often copies what is new, not the whole log.
  RequestLogPage RequestsSince(std::size_t cursor) const;
  void ClearRequests();
  // 429 answers sent, by scope ("user", "global").
  std::map<std::string, int> TooManyRequestsSent() const;

 private:
  PlainAnswer Answer(const PlainRequest& request, LoggedRequest& entry);

  World& world_;
  RestServerOptions options_;
  Faults faults_;
  OAuthService oauth_;
  RateWindows buckets_;
  RateWindows global_;
  mutable std::mutex log_mutex_;
  std::deque<LoggedRequest> log_;
  std::size_t first_ = 0;  // the number of the oldest entry kept
  std::map<std::string, int> too_many_;
  AnswerLog answers_;
};

}  // namespace halcy::standin
