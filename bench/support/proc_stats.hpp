#pragma once
// What a process pays, read from /proc: CPU time, context switches, and the
// fields of a status file (VmRSS, VmHWM). Shared by the benchmark drivers.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace halcy::bench {

// User + system CPU time from a stat file (fields 14 and 15): a process's
// /proc/PID/stat counts all its threads, /proc/PID/task/TID/stat one.
inline std::chrono::microseconds CpuTimeOf(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 > text.size()) return std::chrono::microseconds(0);
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return std::chrono::microseconds((utime + stime) * 1'000'000 / sysconf(_SC_CLK_TCK));
}

inline std::chrono::microseconds CpuTime(int pid) { return CpuTimeOf("/proc/" + std::to_string(pid) + "/stat"); }

// A "Name:  value" line of a /proc status file, as a number (kB for the
// memory fields); -1 when the file or the field is missing.
inline long long StatusField(const std::filesystem::path& file, std::string_view name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    return std::atoll(line.c_str() + name.size() + 1);
  }
  return -1;
}

// A field of this process's own status file ("VmRSS", "VmHWM").
inline long long SelfStatusField(std::string_view name) { return StatusField("/proc/self/status", name); }

// Voluntary + involuntary context switches of every live thread of a process
// (/proc/PID/status counts only the main thread's).
inline long long ContextSwitches(int pid) {
  long long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const auto status = task.path() / "status";
    for (const char* field : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"}) {
      if (const long long n = StatusField(status, field); n > 0) total += n;
    }
  }
  return total;
}

// CPU time and context switches of a process's live threads, summed by
// thread name (/proc/PID/task/TID/comm), so that a run shows which part of
// the process pays: the gateway, the workers, a client's I/O thread.
struct ThreadShare {
  std::chrono::microseconds cpu{0};
  long long switches = 0;
};

inline std::map<std::string, ThreadShare> ThreadShares(int pid) {
  std::map<std::string, ThreadShare> shares;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    auto& share = shares[name];
    // schedstat's first field is the thread's time on a CPU in nanoseconds:
    // stat's clock ticks would lose up to a tick per thread, which adds up
    // over 32 workers.
    std::ifstream schedstat(task.path() / "schedstat");
    long long on_cpu_ns = 0;
    if (schedstat >> on_cpu_ns) {
      share.cpu += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(on_cpu_ns));
    } else {
      share.cpu += CpuTimeOf(task.path() / "stat");
    }
    for (const char* field : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"}) {
      if (const long long n = StatusField(task.path() / "status", field); n > 0) share.switches += n;
    }
  }
  return shares;
}

}  // namespace halcy::bench
