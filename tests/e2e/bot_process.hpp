#pragma once
// The real halcy binary as a child process, for end-to-end tests: started with
// an environment of the test's choosing, its standard output and standard
// error read line by line, ended with a signal.
#include <chrono>
#include <map>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halcy::testing {

class BotProcess {
 public:
  // Starts program with exactly these environment variables (and PATH, TZ
  // and HOME from the test's own environment unless env sets them).
  BotProcess(const std::string& program, const std::map<std::string, std::string>& env);
  ~BotProcess();  // kills the process if it still runs
  BotProcess(const BotProcess&) = delete;
  BotProcess& operator=(const BotProcess&) = delete;

  std::vector<std::string> Stdout() const;
  std::vector<std::string> Stderr() const;
  // Waits until a line of standard output (or error) contains the text.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const;
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

  void Signal(int signal_number);
  // The exit status once the process ended, or nothing on timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  void readLines(int fd, std::vector<std::string>& into);
  bool waitFor(const std::vector<std::string>& lines, const std::string& text,
               std::chrono::milliseconds timeout) const;

  int pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> out_, err_;
  std::jthread out_reader_, err_reader_;
};

}  // namespace halcy::testing
