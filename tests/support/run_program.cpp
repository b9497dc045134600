/*
 * Runs a program to its end for a test, gathering its output and status through ChildProcess, and
 * records a test failure when it cannot start or overruns its limit.
 */
#include "tests/support/run_program.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <utility>

#include "support/child_process.hpp"

namespace halcy::testing {

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::map<std::string, std::string> env, std::chrono::seconds limit) {
  ProgramRun run;
  std::mutex lock;
  auto child = ChildProcess::Start(ChildOptions{
      .program = program,
      .args = args,
      .env = std::move(env),
      .on_stdout =
          [&](const std::string& line) {
            std::lock_guard l(lock);
            // A line break is added to each line, so a last line that the program left open also
            // ends in one here.
            run.out += line + "\n";
          },
      .on_stderr =
          [&](const std::string& line) {
            std::lock_guard l(lock);
            run.err += line + "\n";
          },
  });
  if (!child) {
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller still gets a run,
    // with its status as initialized.
    ADD_FAILURE() << program << ": " << child.error().text();
    return run;
  }
  auto status = (*child)->WaitExit(limit);
  if (!status) {
    (*child)->Signal(SIGKILL);
    static_cast<void>((*child)->WaitExit(limit));  // reaped; the run failed already
    ADD_FAILURE() << program << " did not end within " << limit.count() << " seconds";
    std::lock_guard l(lock);
    return run;
  }
  run.status = *status;
  std::lock_guard l(lock);
  return run;
}

}  // namespace halcy::testing
