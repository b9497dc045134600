#include "metrics/process_collector.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
std::vector<std::string> statFields() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(std::move(field));
  return fields;
}

double number(const std::vector<std::string>& fields, std::size_t index) {
  if (index >= fields.size()) return 0;
  unsigned long long value = 0;
  const auto& text = fields[index];
  std::from_chars(text.data(), text.data() + text.size(), value);
  return static_cast<double>(value);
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
    const auto fields = statFields();
    // Counting from field 3 (state) as [0]: utime 14, stime 15, starttime
    // 22, vsize 23, rss 24.
    const double cpu = (number(fields, 11) + number(fields, 12)) / ticks;
    const double start = boot_time_ + number(fields, 19) / ticks;
    std::size_t open_fds = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++open_fds;
    }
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
