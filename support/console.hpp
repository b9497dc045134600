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

// Outside text (a member's words, message content, Discord's names and
// errors, mail headers) made safe to put inside a console line: control
// characters cannot break the line or drive the terminal. Line break, carriage
// return and tab read as \n, \r and \t, other C0 controls and DEL as \xNN,
// C1 controls (U+0080 to U+009F) as \u00NN, and a backslash as two, so that
// an escaped text reads back unambiguously. Everything else, including bytes
// that are not UTF-8, is kept as it is.
std::string Escape(std::string_view text);

// The text as one line: each line break, with the blanks around it, reads
// as one blank, and breaks at the end are dropped (PostgreSQL's messages run
// on over indented lines: "ERROR: ...\nDETAIL: ..."). Log writes every text
// this way, so that a logger line is one line whatever it carries.
std::string OneLine(std::string_view text);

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
