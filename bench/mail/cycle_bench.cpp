// One poll cycle for N unseen mails against a private Dovecot
// (scripts/imap-server): connect with TLS, LOGIN, SELECT, SEARCH UNSEEN,
// FETCH of every mail with BODY[], the examination of each (every one a
// puzzle mail, handed to a handler that only counts), LOGOUT.
//
//   cycle_bench [MAILS=100] [ROUNDS=5]
//
// Each round delivers MAILS fresh copies of the sample puzzle mail into a new
// mailbox and times one cycle. Prints per round the wall time, the process's
// CPU time (user + system, from /proc/self/stat) and at the end its peak RSS
// (VmHWM from /proc/self/status). The poller's logger lines go to /dev/null
// while a cycle runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/email/receive.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

double cpuSeconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(f.at(11)) + std::stod(f.at(12))) / ticks;
}

std::string peakRss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return line.substr(6);
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(HALCY_PUZZLE_SAMPLE, std::ios::binary);
  std::ostringstream sample;
  sample << in.rdbuf();

  char tmpl[] = "/tmp/halcy-cyclebench.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string state = tmpl;
  const std::string script = HALCY_IMAP_SERVER_SCRIPT;
  run("'" + script + "' start " + state);
  const auto port = static_cast<std::uint16_t>(std::stoi(firstLine(state + "/port")));

  std::printf("mails per cycle: %d, sample %zu bytes\n", mails, sample.str().size());
  std::printf("round  wall ms  cpu ms  ms per mail\n");
  std::vector<double> walls;
  for (int round = 0; round < rounds; ++round) {
    const std::string user = "bench" + std::to_string(round);
    const std::string maildir = run("'" + script + "' mailbox " + state + " " + user);
    struct stat st {};
    ::stat(maildir.c_str(), &st);
    for (int i = 0; i < mails; ++i) {
      const std::string name = std::to_string(i) + ".bench";
      const std::string tmp = maildir + "/tmp/" + name;
      std::ofstream(tmp, std::ios::binary) << sample.str();
      if (::geteuid() == 0 && ::chown(tmp.c_str(), st.st_uid, st.st_gid) != 0) return 1;
      fs::rename(tmp, maildir + "/new/" + name);
    }
    halcy::email::EmailSettings settings;
    settings.Username = user;
    settings.Password = "secret";
    settings.Imap.host = "localhost";
    settings.Imap.port = port;
    settings.Imap.ca_file = firstLine(state + "/ca");
    std::atomic<int> puzzles{0};

    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    const bool ok = halcy::email::PollOnce(settings, [&](const halcy::email::Mail&) { ++puzzles; });
    const auto t1 = Clock::now();
    const double cpu1 = cpuSeconds();
    ::dup2(saved, STDERR_FILENO);
    ::close(null);
    ::close(saved);
    if (!ok || puzzles != mails) {
      std::fprintf(stderr, "round %d: cycle failed or saw %d of %d puzzles\n", round, puzzles.load(), mails);
      run("'" + script + "' stop " + state);
      return 1;
    }
    const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
    walls.push_back(wall);
    std::printf("%5d  %7.1f  %6.1f  %11.2f\n", round + 1, wall, (cpu1 - cpu0) * 1000, wall / mails);
  }
  std::sort(walls.begin(), walls.end());
  std::printf("median wall: %.1f ms; peak RSS:%s\n", walls[walls.size() / 2], peakRss().c_str());
  run("'" + script + "' stop " + state);
  fs::remove_all(state);
  return 0;
}
