#pragma once
// The two kinds of console lines.
//
// PrintLine writes a plain line (the text and a line break) to standard
// output. Log writes a logger line to standard error: the local date and time
// as "YYYY/MM/DD HH:MM:SS", a blank, and the text. Both are safe from many
// threads: each line is written whole, and lines never interleave.
#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace halcy {

void PrintLine(std::string_view text);
void Log(std::string_view text);

// A logger line followed by the end of the process with exit status 1.
[[noreturn]] void Fatal(std::string_view text);

// The logger's prefix for a given instant, in the host's local zone.
std::string LogStamp(std::chrono::system_clock::time_point when);

template <class... Args>
void PrintLineF(fmt::format_string<Args...> format, Args&&... args) {
  PrintLine(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void LogF(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace halcy
