/*
 * Checks the console's line writers, its escaping and its time stamp. The writers are tested on
 * the real standard descriptors, which capture points at a temporary file while a callback runs.
 * The stamp test changes the process's time zone, and the last test lets eight threads write at
 * once.
 */
#include "support/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs fn with file descriptor fd redirected into a temporary file, and
// returns what was written.
template <class Fn>
std::string capture(int fd, Fn fn) {
  std::FILE* tmp = std::tmpfile();
  int saved = ::dup(fd);
  ::dup2(::fileno(tmp), fd);
  // Output must reach the descriptor before fn returns: text still in a stdio buffer would go to
  // the restored descriptor and be absent from the result.
  fn();
  ::dup2(saved, fd);
  ::close(saved);
  std::fflush(tmp);
  // The duplicated descriptor shares its file offset with tmp, so after the writes the offset
  // stands at the end and reading has to go back to the start.
  std::rewind(tmp);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, tmp)) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

TEST(Console, PlainLineIsTextAndLineBreak) {
  EXPECT_EQ(capture(STDOUT_FILENO, [] { halcy::PrintLine("Database Connected."); }), "Database Connected.\n");
}

TEST(Console, LoggerLineStartsWithLocalDateAndTime) {
  std::string out = capture(STDERR_FILENO, [] { halcy::Log("some error"); });
  // The time of the call is not known here, so only its shape is matched. regex_match spans the
  // whole output, so a second line would fail too.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} some error\n)"))) << out;
}

TEST(Console, EscapeKeepsOutsideTextOnOneLine) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // The text with a NUL is built with an explicit length, as a plain C string would end at the \0;
  // sizeof counts the terminator, hence the minus one. C2 85 and C2 9B are the UTF-8 forms of the
  // control characters U+0085 and U+009B.
  const Case cases[] = {
      {"plain words, émoji 🙂 and \"quotes\"", "plain words, émoji 🙂 and \"quotes\""},
      {"a\nForged:line", "a\\nForged:line"},
      {"cr\r\nlf and\ttab", "cr\\r\\nlf and\\ttab"},
      {std::string("nul\0bell\a esc\x1b[31m del\x7f", sizeof "nul\0bell\a esc\x1b[31m del\x7f" - 1),
       "nul\\x00bell\\x07 esc\\x1b[31m del\\x7f"},
      {"next line \xc2\x85 and csi \xc2\x9b", "next line \\u0085 and csi \\u009b"},
      // A literal backslash-n stays distinguishable from an escaped line break.
      {"back\\nslash", "back\\\\nslash"},
      // Bytes that are not UTF-8, and a lone C2 at the end, are kept.
      {"\xff\xfe \xc2", "\xff\xfe \xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    const std::string escaped = halcy::Escape(c.text);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
  }
}

TEST(Console, StampUsesLocalZone) {
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  auto t = sys_days{year{2021} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
  EXPECT_EQ(halcy::LogStamp(t), "2021/03/04 05:06:07");
  setenv("TZ", "Asia/Tokyo", 1);
  // The C library takes up a changed TZ at tzset. Tokyo is nine hours ahead of UTC, so 05:06:07
  // reads 14:06:07.
  tzset();
  EXPECT_EQ(halcy::LogStamp(t), "2021/03/04 14:06:07");
  unsetenv("TZ");
  tzset();
}

TEST(Console, LinesFromManyThreadsNeverInterleave) {
  std::string out = capture(STDOUT_FILENO, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        // Each thread writes a letter of its own, so a line with two different letters, or one not
        // 200 long, shows that two writes were mixed.
        std::string text(200, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) halcy::PrintLine(text);
      });
    }
    for (auto& th : threads) th.join();
  });
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.size(), 200u);
    ASSERT_EQ(std::set<char>(line.begin(), line.end()).size(), 1u) << line;
    ++count;
  }
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace
