/*
 * Builds console lines and writes them straight to the file descriptors, with no stdio buffer in
 * between. PrintLine passes its text on as it is, while Log puts the LogStamp time in front and
 * flattens the text with OneLine; Fatal logs and then ends the process. One mutex covers both
 * streams, so lines stay whole even where both lead to the same terminal. None of these calls
 * Escape, so a caller with outside text applies it before logging.
 */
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
      // Other errors drop the rest of the line without a report, as there is no better place to
      // tell of them.
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The text and its line break are joined before the lock is taken, so the mutex is held for the
// writing alone.
void writeLine(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(console_mutex);
  writeAll(fd, line);
}

}  // namespace

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    // Example: the escape byte 0x1b becomes \x1b, its high and low halves each picking one hex
    // digit.
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control in UTF-8: C2 followed by 80..9F.
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out.push_back(kHex[code >> 4]);
      out.push_back(kHex[code & 0xf]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\n' && text[i] != '\r') {
      line.push_back(text[i++]);
      continue;
    }
    // A line break and the indentation after it read as one blank.
    while (i < text.size() && (text[i] == '\n' || text[i] == '\r' || text[i] == '\t' || text[i] == ' ')) ++i;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // A blank goes in only between two pieces of text, so breaks at either end leave nothing: "a
    // \n  b\n" becomes "a b".
    if (!line.empty() && i < text.size()) line.push_back(' ');
  }
  return line;
}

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
  line.append(OneLine(text));
  writeLine(STDERR_FILENO, line);
}

void Fatal(std::string_view text) {
  Log(text);
  // _Exit runs no atexit handlers and no static destructors, so threads still running do not meet
  // destroyed globals. The line above needs no flush, since it went out through write.
  std::_Exit(1);
}

}  // namespace halcy
