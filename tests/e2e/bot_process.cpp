/*
 * Starts a program as a child process and collects its output by line. The child's callbacks
 * append to out_ and err_ through keep, while test threads copy those lists or wait on them;
 * mutex_ guards both lists and changed_ announces each new line.
 */
#include "tests/e2e/bot_process.hpp"

#include <cstdlib>
#include <stdexcept>

namespace halcy::testing {

BotProcess::BotProcess(const std::string& program, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> environment;
  // The sanitizer settings reach the bot too, so that a sanitizer build reports
  // the bot's findings where it reports the test's.
  for (const char* name : {"PATH", "TZ", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  // Applied last, so that the test's values win over the inherited ones.
  for (const auto& [name, value] : env) environment[name] = value;
  // The callbacks hold this, so the object must stay at its address while the child lives. Lines
  // may arrive before child_ is assigned, which is fine because keep does not use it.
  auto child = ChildProcess::Start(ChildOptions{
      .program = program,
      .args = {},
      .env = std::move(environment),
      .on_stdout = [this](const std::string& line) { keep(out_, line); },
      .on_stderr = [this](const std::string& line) { keep(err_, line); },
  });
  if (!child) throw std::runtime_error(child.error().text());
  child_ = std::move(*child);
}

void BotProcess::keep(std::vector<std::string>& into, const std::string& line) {
  std::lock_guard lock(mutex_);
  into.push_back(line);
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

// The reference is to out_ or err_ itself, so it is read only under the lock. Each wake-up
// searches from the first line, so text printed before the call counts too, but text split over
// two lines is not found.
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

bool BotProcess::WaitForStdout(const std::function<bool(const std::vector<std::string>&)>& ready,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The callback runs with mutex_ held and must not call Stdout or Stderr, which would lock it
  // again.
  return changed_.wait_for(lock, timeout, [&] { return ready(out_); });
}

bool BotProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitFor(err_, text, timeout);
}

void BotProcess::Signal(int signal_number) { child_->Signal(signal_number); }

std::optional<int> BotProcess::WaitExit(std::chrono::milliseconds timeout) { return child_->WaitExit(timeout); }

}  // namespace halcy::testing
