#include "tests/e2e/bot_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace halcy::testing {

BotProcess::BotProcess(const std::string& program, const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> entries;
  // The sanitizer settings reach the bot too, so that a sanitizer build reports
  // the bot's findings where it reports the test's.
  for (const char* keep : {"PATH", "TZ", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) entries.push_back(std::string(keep) + "=" + v);
  }
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    // The test process may block signals in its threads; the bot starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_reader_ = std::jthread([this, fd = out[0]] { readLines(fd, out_); });
  err_reader_ = std::jthread([this, fd = err[0]] { readLines(fd, err_); });
}

BotProcess::~BotProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    WaitExit(std::chrono::seconds(10));
  }
}

void BotProcess::readLines(int fd, std::vector<std::string>& into) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0, nl;
    std::lock_guard lock(mutex_);
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      into.push_back(pending.substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  if (!pending.empty()) into.push_back(pending);
  changed_.notify_all();
}

std::vector<std::string> BotProcess::Stdout() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::vector<std::string> BotProcess::Stderr() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool BotProcess::waitFor(const std::vector<std::string>& lines, const std::string& text,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool BotProcess::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitFor(out_, text, timeout);
}

bool BotProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitFor(err_, text, timeout);
}

void BotProcess::Signal(int signal_number) {
  if (!status_) kill(pid_, signal_number);
}

std::optional<int> BotProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      out_reader_ = {};
      err_reader_ = {};
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace halcy::testing
