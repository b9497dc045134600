// A program as a child process: its input, its lines, its exit status.
#include "support/child_process.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Filled by the child's output callbacks. The tests read the vectors without the mutex once
// WaitExit has returned, so they count on the last line having been handed over by then.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> out, err;
};

// The callbacks keep a reference to the caller's lines, so each test declares its Lines before the
// child and thereby destroys it after the child.
std::unique_ptr<halcy::ChildProcess> Shell(const std::string& script, Lines& lines,
                                           std::optional<std::string> input = std::nullopt) {
  auto child = halcy::ChildProcess::Start(halcy::ChildOptions{
      .program = "/bin/sh",
      .args = {"-c", script},
      .env = {{"GREETING", "hello"}},
      .on_stdout =
          [&](const std::string& line) {
            std::lock_guard l(lines.mutex);
            lines.out.push_back(line);
          },
      .on_stderr =
          [&](const std::string& line) {
            std::lock_guard l(lines.mutex);
            lines.err.push_back(line);
          },
      .input = std::move(input),
  });
  EXPECT_TRUE(child) << child.error().text();
  // EXPECT_TRUE lets the function go on after a failed start, so it returns null and the calling
  // test stops at its own ASSERT_TRUE.
  return child ? std::move(*child) : nullptr;
}

TEST(ChildProcess, HandsOverLinesInputAndStatus) {
  Lines lines;
  // Each read takes one input line: "first" goes to stdout behind the GREETING of the environment,
  // "second" to stderr. The last printf ends without a line break and must still arrive as a line.
  auto child = Shell(R"(read a; read b; echo "$GREETING $a"; echo "$b" >&2; printf 'no newline'; exit 3)", lines,
                     "first\nsecond\n");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->WaitExit(60s), 3);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"hello first", "no newline"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"second"}));
}

TEST(ChildProcess, WithoutInputReadsEndOfFile) {
  Lines lines;
  // read fails only at end of file. A standard input left open would keep the shell waiting, and
  // WaitExit would reach its bound.
  auto child = Shell("if read line; then echo read; else echo eof; fi", lines);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->WaitExit(60s), 0);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"eof"}));
}

TEST(ChildProcess, UnreadInputDoesNotEndTheParent) {
  // Far more than a pipe holds, to a child that never reads it: the write
  // fails with EPIPE instead of raising SIGPIPE here.
  Lines lines;
  auto child = Shell("exit 0", lines, std::string(1 << 20, 'x'));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->WaitExit(60s), 0);
  child.reset();  // joins the writer, which met the closed pipe
}

TEST(ChildProcess, KilledBySignal) {
  Lines lines;
  // exec puts sleep in the shell's place, so the signal meets the sleeping process itself and no
  // grandchild stays behind with the output pipes open.
  auto child = Shell("echo started; exec /bin/sleep 600", lines);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->Running());
  child->Signal(SIGTERM);
  // A death by signal is reported the way a shell does it, as 128 plus the signal number: 143 for
  // SIGTERM, which is 15.
  EXPECT_EQ(child->WaitExit(60s), 128 + SIGTERM);
  EXPECT_FALSE(child->Running());
}

TEST(ChildProcess, RefusesAProgramItCannotRun) {
  auto child = halcy::ChildProcess::Start({.program = "/nonexistent/program"});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().text().find("cannot run /nonexistent/program"), std::string::npos);
}

TEST(ChildProcess, RunAndCaptureGivesOutputOrError) {
  auto ok = halcy::RunAndCapture({"/bin/sh", "-c", "echo one; echo two"});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, "one\ntwo\n");
  // The error text carries the program, its status and what it wrote to stderr, without the final
  // line break.
  auto failed = halcy::RunAndCapture({"/bin/sh", "-c", "echo why >&2; exit 4"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "/bin/sh failed (status 4): why");
}

}  // namespace
