#pragma once
// A record of every answer the stand-in's REST server sends, one JSON line
// each ({"method", "path", "query", "status", "body"}), appended to a file of
// this process's own in a folder, so that a test run can check every answer
// of every test against Discord's schema afterwards.
#include <mutex>
#include <string>
#include <string_view>

namespace halcy::standin {

class AnswerLog {
 public:
  // An empty folder records nothing.
  explicit AnswerLog(const std::string& folder);
  ~AnswerLog();
  AnswerLog(const AnswerLog&) = delete;
  AnswerLog& operator=(const AnswerLog&) = delete;

  // path is below the API prefix ("/channels/1"); query without its '?'.
  void Record(std::string_view method, std::string_view path, std::string_view query, int status,
              std::string_view body);

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace halcy::standin
