/*
 * Runs a program with pipes on its standard streams. Start prepares everything the child needs,
 * forks, and leaves a reader thread on each output pipe, which cuts the bytes into lines for the
 * caller's functions, and a writer thread if there is input. Running collects the exit status
 * under the mutex, and WaitExit polls it, then joins the readers so that no output is missing when
 * the status is returned. RunAndCapture puts all of this into one blocking call.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace halcy {
namespace {

// The pointers lead into storage and end with the null that execve needs. A copy would still point
// into the strings of the original.
struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> items) : storage(std::move(items)) {
    for (auto& item : storage) pointers.push_back(item.data());
    pointers.push_back(nullptr);
  }
};

// In the child after fork: only async-signal-safe calls. `in` is the read
// end of the input pipe, or -1 for /dev/null.
[[noreturn]] void execChild(int in, int out, int err, bool own_group, char* const* argv, char* const* envp) {
  if (own_group) setpgid(0, 0);
  // The duplicates do not inherit O_CLOEXEC, so the standard streams survive execve while the
  // pipes' own descriptors close.
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (in < 0) in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, STDIN_FILENO);
  // The parent blocks signals in its threads; the child starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied from
  // the parent.
  _exit(127);
}

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
int waitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Writes the text to the pipe and closes it. A child that ends without
// reading its input must not take this process down with SIGPIPE: the signal
// is blocked in this thread and, when a write raised it, taken off again.
void writeAll(int fd, const std::string& text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (errno == EPIPE) {
        const timespec now{};
        sigtimedwait(&pipe_signal, nullptr, &now);
      }
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  close(fd);
}

// -1 marks an end that is not open, so Start can pass all its pairs here however many were made.
void closePair(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    // Split at the first '=': "A=b=c" gives A the value "b=c". Of duplicate names the first is
    // kept.
    env.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(ChildOptions options) {
  // Checked before the fork, where the reason can still be reported; a failing execve shows only
  // as status 127.
  if (access(options.program.c_str(), X_OK) != 0) {
    return Fail("cannot run " + options.program + ": " + std::strerror(errno));
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || (options.input && pipe2(in, O_CLOEXEC) != 0)) {
    // Saved first, because the close calls may change errno.
    const std::string reason = std::strerror(errno);
    closePair(in);
    closePair(out);
    closePair(err);
    return Fail("pipe: " + reason);
  }
  std::vector<std::string> args{options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  Argv argv(std::move(args));
  std::vector<std::string> entries;
  for (const auto& [name, value] : options.env) entries.push_back(name + "=" + value);
  // Both arrays are complete before the fork, as the child must not allocate memory.
  Argv envp(std::move(entries));

  std::unique_ptr<ChildProcess> child(new ChildProcess(std::move(options)));
  child->pid_ = fork();
  if (child->pid_ < 0) {
    const std::string reason = std::strerror(errno);
    closePair(in);
    closePair(out);
    closePair(err);
    return Fail("fork: " + reason);
  }
  if (child->pid_ == 0) {
    execChild(in[0], out[1], err[1], child->options_.own_process_group, argv.pointers.data(), envp.pointers.data());
  }
  // While the parent held a write end, its readers would never see the end of the output.
  close(out[1]);
  close(err[1]);
  ChildProcess* self = child.get();
  if (self->options_.input) {
    close(in[0]);
    // The raw pointer holds because the threads are the last members declared, so they are joined
    // before the other members are destroyed.
    child->in_writer_ = std::jthread([self, fd = in[1]] { writeAll(fd, *self->options_.input); });
  }
  child->out_reader_ = std::jthread([self, fd = out[0]] { self->readLines(fd, self->options_.on_stdout); });
  child->err_reader_ = std::jthread([self, fd = err[0]] { self->readLines(fd, self->options_.on_stderr); });
  return child;
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    WaitExit(std::chrono::seconds(10));
  }
}

void ChildProcess::readLines(int fd, const std::function<void(const std::string&)>& sink) {
  // Holds an unfinished line between reads: "ab\nc" followed by "d\n" gives "ab" and "cd".
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0, newline;
    while ((newline = pending.find('\n', start)) != std::string::npos) {
      if (sink) sink(pending.substr(start, newline - start));
      start = newline + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty() && sink) sink(pending);
  close(fd);
}

void ChildProcess::Signal(int signal_number) {
  std::lock_guard lock(mutex_);
  // Without a status the child has not been reaped, so its pid cannot belong to another process
  // yet.
  if (!status_ && pid_ > 0) kill(pid_, signal_number);
}

bool ChildProcess::Running() {
  std::lock_guard lock(mutex_);
  if (status_ || pid_ <= 0) return false;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) == pid_) {
    status_ = waitStatus(raw);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Everything the process wrote is handed over before its end is reported.
  out_reader_ = {};
  // Replacing a jthread joins it. This happens before the mutex is taken, so an output function
  // that calls Signal or Running cannot deadlock.
  err_reader_ = {};
  std::lock_guard lock(mutex_);
  return status_;
}

[[nodiscard]] Result<std::string> RunAndCapture(const std::vector<std::string>& argv_items) {
  // Declared before the child, so they outlive the reader threads that write to them.
  std::string out, err;
  std::mutex lock;
  auto child = ChildProcess::Start(ChildOptions{
      .program = argv_items.at(0),
      .args = std::vector<std::string>(argv_items.begin() + 1, argv_items.end()),
      .env = CurrentEnvironment(),
      .on_stdout =
          [&](const std::string& line) {
            std::lock_guard l(lock);
            out += line + "\n";
          },
      .on_stderr =
          [&](const std::string& line) {
            std::lock_guard l(lock);
            err += line + "\n";
          },
      .own_process_group = true,
  });
  if (!child) return std::unexpected(child.error());
  auto status = (*child)->WaitExit(std::chrono::minutes(2));
  // Returning destroys the child object, which kills the program.
  if (!status) return Fail(argv_items.at(0) + " did not finish within two minutes");
  if (*status != 0) {
    return Fail(argv_items.at(0) + " failed (status " + std::to_string(*status) + ")" +
                (err.empty() ? "" : ": " + err.substr(0, err.find_last_not_of('\n') + 1)));
  }
  return out;
}

}  // namespace halcy
