#pragma once
// The standard process series, read from /proc at each scrape:
// process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds.
#include <memory>

#include <prometheus/collectable.h>

namespace halcy::metrics {

std::shared_ptr<prometheus::Collectable> MakeProcessCollector();

}  // namespace halcy::metrics
