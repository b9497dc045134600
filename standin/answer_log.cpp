/*
 * Appends one serialized JSON line per answer to a file that the constructor opens and the
 * destructor closes. A negative fd_ means that nothing is recorded, whether the folder was empty
 * or the file could not be opened.
 */
#include "standin/answer_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

namespace halcy::standin {

namespace {
// Several stand-ins may live in one process, one after the other or at once.
std::atomic<int> next_log{0};
}  // namespace

AnswerLog::AnswerLog(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The process ID and the counter keep logs apart between processes and within one.
  const std::string file = fmt::format("{}/answers-{}-{}.jsonl", folder, ::getpid(), next_log++);
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

AnswerLog::~AnswerLog() {
  if (fd_ >= 0) ::close(fd_);
}

void AnswerLog::Record(std::string_view method, std::string_view path, std::string_view query, int status,
                       std::string_view body) {
  if (fd_ < 0) return;
  boost::json::object line{{"method", method}, {"path", path}, {"query", query}, {"status", status}, {"body", body}};
  std::string text = boost::json::serialize(line);
  text.push_back('\n');
  // Held over the whole loop, so that a line written in several parts is not mixed with another
  // thread's.
  std::lock_guard lock(mutex_);
  std::string_view rest = text;
  // write may take only part of the text; the loop goes on with what is left and repeats a call
  // that a signal interrupted.
  while (!rest.empty()) {
    const ssize_t wrote = ::write(fd_, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // a full disk loses the record, never the answer
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace halcy::standin
