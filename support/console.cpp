#include "support/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace halcy {
namespace {

std::mutex console_mutex;

// Writes the whole buffer, retrying short writes and interrupted calls.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void writeLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(console_mutex);
  writeAll(fd, line);
}

}  // namespace

std::string LogStamp(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(buf, n);
}

void PrintLine(std::string_view text) { writeLine(STDOUT_FILENO, text); }

void Log(std::string_view text) {
  std::string line = LogStamp(std::chrono::system_clock::now());
  line.push_back(' ');
  line.append(text);
  writeLine(STDERR_FILENO, line);
}

void Fatal(std::string_view text) {
  Log(text);
  std::_Exit(1);
}

}  // namespace halcy
