#pragma once
// The real halcy binary as a child process, for end-to-end tests: started with
// an environment of the test's choosing, its standard output and standard
// error kept line by line, ended with a signal.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace halcy::testing {

class BotProcess {
 public:
  // Starts program with exactly these environment variables (and PATH, TZ
  // and HOME from the test's own environment unless env sets them).
  BotProcess(const std::string& program, const std::map<std::string, std::string>& env);
  BotProcess(const BotProcess&) = delete;
  BotProcess& operator=(const BotProcess&) = delete;

  std::vector<std::string> Stdout() const;
  std::vector<std::string> Stderr() const;
  // Waits until a line of standard output (or error) contains the text.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const;
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits until the lines of standard output so far satisfy `ready`.
  bool WaitForStdout(const std::function<bool(const std::vector<std::string>&)>& ready,
                     std::chrono::milliseconds timeout) const;

  void Signal(int signal_number);
  // The exit status once the process ended, or nothing on timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  void keep(std::vector<std::string>& into, const std::string& line);
  bool waitFor(const std::vector<std::string>& lines, const std::string& text, std::chrono::milliseconds timeout) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> out_, err_;
  // Last, so that it is gone (the process killed, its readers joined) before
  // the lines they write into.
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace halcy::testing
