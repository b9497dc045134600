#pragma once
// A program run as a child process: its standard output and standard error
// handed over line by line as they come, ended with a signal. The sandbox
// runs the bot with it, and so do the end-to-end tests and the benchmarks.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/error.hpp"

namespace halcy {

struct ChildOptions {
  std::string program;
  std::vector<std::string> args = {};           // after the program's name
  std::map<std::string, std::string> env = {};  // the whole environment
  // Called from reader threads with each line (without its line break).
  std::function<void(const std::string&)> on_stdout = {};
  std::function<void(const std::string&)> on_stderr = {};
  // Written to the child's standard input, which is then closed. Without it
  // standard input is /dev/null.
  std::optional<std::string> input = std::nullopt;
  // In a process group of its own, a terminal's Ctrl-C reaches only the
  // parent, which decides how to stop the child. Otherwise the child goes
  // down with its parent's group.
  bool own_process_group = false;
};

class ChildProcess {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ChildProcess>> Start(ChildOptions options);
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int Pid() const { return pid_; }
  void Signal(int signal_number);
  // The exit status (128 + signal when killed) once the process ended and
  // its output was read to the end, or nothing on timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  bool Running();

 private:
  explicit ChildProcess(ChildOptions options) : options_(std::move(options)) {}
  void readLines(int fd, const std::function<void(const std::string&)>& sink);

  ChildOptions options_;
  int pid_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::jthread out_reader_, err_reader_, in_writer_;
};

// The current process's environment as a map.
std::map<std::string, std::string> CurrentEnvironment();

// Runs argv to its end; its standard output, or an error with its standard
// error when it fails.
[[nodiscard]] Result<std::string> RunAndCapture(const std::vector<std::string>& argv);

}  // namespace halcy
