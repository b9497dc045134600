#include "metrics/process_collector.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/metric_family.h>

namespace halcy::metrics {
namespace {

prometheus::MetricFamily single(std::string name, std::string help, prometheus::MetricType type, double value) {
  prometheus::MetricFamily family{.name = std::move(name), .help = std::move(help), .type = type, .metric = {}};
  prometheus::ClientMetric metric;
  if (type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  family.metric.push_back(std::move(metric));
  return family;
}

// The fields of /proc/self/stat after the command name (which may hold
// blanks and parentheses: the last ')' ends it). Field 3 (state) is [0].
// One read into a buffer on the stack: the line is a few hundred bytes.
std::vector<std::string_view> statFields(char (&buffer)[1024]) {
  std::vector<std::string_view> fields;
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fields;
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return fields;
  std::string_view line(buffer, static_cast<std::size_t>(got));
  const auto end = line.rfind(')');
  if (end == std::string_view::npos) return fields;
  line.remove_prefix(end + 1);
  fields.reserve(52);
  while (!line.empty()) {
    const auto start = line.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto stop = std::min(line.find_first_of(" \n"), line.size());
    fields.push_back(line.substr(0, stop));
    line.remove_prefix(stop);
  }
  return fields;
}

double number(const std::vector<std::string_view>& fields, std::size_t index) {
  if (index >= fields.size()) return 0;
  unsigned long long value = 0;
  const auto text = fields[index];
  std::from_chars(text.data(), text.data() + text.size(), value);
  return static_cast<double>(value);
}

// The open descriptors: the entries of /proc/self/fd but "." and ".." (the
// one the listing holds open counts too, as in the other clients' collectors).
std::size_t openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// The boot time in seconds since the epoch ("btime" of /proc/stat).
double bootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("btime ")) return std::stod(line.substr(6));
  }
  return 0;
}

class ProcessCollector : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override {
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    char buffer[1024];
    const auto fields = statFields(buffer);
    // Counting from field 3 (state) as [0]: utime 14, stime 15, starttime
    // 22, vsize 23, rss 24.
    const double cpu = (number(fields, 11) + number(fields, 12)) / ticks;
    const double start = boot_time_ + number(fields, 19) / ticks;
    const std::size_t open_fds = openDescriptors();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    using prometheus::MetricType;
    return {
        single("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", MetricType::Counter,
               cpu),
        single("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
               number(fields, 21) * page),
        single("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, number(fields, 20)),
        single("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
               static_cast<double>(open_fds)),
        single("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
               static_cast<double>(limit.rlim_cur)),
        single("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
               MetricType::Gauge, start),
    };
  }

 private:
  const double boot_time_ = bootTime();
};

}  // namespace

std::shared_ptr<prometheus::Collectable> MakeProcessCollector() { return std::make_shared<ProcessCollector>(); }

}  // namespace halcy::metrics
