/*
 * Keeps the bot's Prometheus series and turns reports from the gateway, REST, database, reminder
 * and mail code into updates of them. Label values given by callers mostly go through bounded
 * LabelCaches, which make a series on first use and afterwards find it without a lock. Values kept
 * elsewhere are read by callbacks during a scrape. Scrape joins the registry's, the pulled and the
 * process families and writes them as one text. A CommandRecord follows a single command and
 * reports it when destroyed.
 */
#include "metrics/metrics.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "metrics/process_collector.hpp"

namespace halcy::metrics {
namespace {

using Buckets = prometheus::Histogram::BucketBoundaries;
// Upper bounds in seconds, which must stay in rising order. A 0.03 s command counts first in the
// 0.05 bucket, and one over 10 s only in the implicit infinite one.
const Buckets kCommandBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
const Buckets kHeartbeatBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
const Buckets kIdentifyBuckets{0.01, 0.1, 0.5, 1, 5, 10, 30, 60, 300};
const Buckets kBucketWaitBuckets{0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 10, 60};
const Buckets kStatementBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};
const Buckets kLagBuckets{0.1, 0.5, 1, 2, 5, 10, 30, 60, 300, 3600};

// Bounds of the label sets that come from outside the code.
constexpr std::size_t kMaxKnownCommands = 1024;  // the registry's
// Counts distinct names: the 65th name outside the registry and those after it share the series
// labelled "other".
constexpr std::size_t kMaxCommands = 64;         // names beyond the registry's (none expected)
constexpr std::size_t kMaxShards = 256;
constexpr std::size_t kMaxEventTypes = 96;  // Discord has about 80
constexpr std::size_t kMaxRoutes = 96;
// Statements are cached by their full SQL text, so this bounds distinct texts and not operations.
constexpr std::size_t kMaxStatements = 256;
constexpr std::size_t kMaxSmallSet = 16;

// Indexed by the integer value of Invocation, so the order must match the enum's.
const char* const kInvocationNames[] = {"prefix", "slash"};
// The order is the one CommandRecord's destructor uses: 0 ok, 1 refused, 2 error.
const char* const kOutcomeNames[] = {"ok", "refused", "error"};
// Indexed by the status divided by 100, with 0 for no usable status.
const char* const kStatusClasses[] = {"none", "1xx", "2xx", "3xx", "4xx", "5xx"};
// Indexed by the value of ReminderEvent; a new event needs its name at the same position.
const char* const kReminderEventNames[kReminderEvents] = {"due",       "claimed",   "delivered",
                                                          "reclaimed", "cancelled", "failed"};

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Leaving out a default label lets the compiler warn when a new state has no name here; the last
// return only serves values outside the enum.
std::string_view ShardStateName(ShardState state) {
  switch (state) {
    case ShardState::Connecting:
      return "connecting";
    case ShardState::Ready:
      return "ready";
    case ShardState::Resumed:
      return "resumed";
    case ShardState::Disconnected:
      return "disconnected";
    case ShardState::Stopped:
      return "stopped";
  }
  return "unknown";
}

// Gauges read at scrape time, grouped by name into families.
struct Metrics::Pulled {
  std::string help;
  prometheus::MetricType type = prometheus::MetricType::Gauge;
  std::vector<std::pair<prometheus::Labels, std::function<double()>>> series;
};

// Holds callbacks instead of values and runs them on the scraping thread at each Collect. They run
// under the mutex, so a callback must be quick and must not add a gauge or counter itself, which
// would deadlock.
class Metrics::PulledCollector : public prometheus::Collectable {
 public:
  void Add(const std::string& name, const std::string& help, prometheus::MetricType type, prometheus::Labels labels,
           std::function<double()> read) {
    std::lock_guard lock(mutex_);
    auto& family = families_[name];
    // The first non-empty help text stays for the whole family, while the type is that of the
    // latest Add; callers that share a name should pass the same type.
    if (family.help.empty()) family.help = help;
    family.type = type;
    family.series.emplace_back(std::move(labels), std::move(read));
  }

  std::vector<prometheus::MetricFamily> Collect() const override {
    std::lock_guard lock(mutex_);
    std::vector<prometheus::MetricFamily> out;
    for (const auto& [name, pulled] : families_) {
      prometheus::MetricFamily family{.name = name, .help = pulled.help, .type = pulled.type, .metric = {}};
      for (const auto& [labels, read] : pulled.series) {
        prometheus::ClientMetric metric;
        for (const auto& [key, value] : labels) metric.label.push_back({key, value});
        // A ClientMetric has a separate field for each metric type, so the value must go into the
        // one that matches the family's type.
        if (pulled.type == prometheus::MetricType::Counter) {
          metric.counter.value = read();
        } else {
          metric.gauge.value = read();
        }
        family.metric.push_back(std::move(metric));
      }
      out.push_back(std::move(family));
    }
    return out;
  }

 private:
  // Mutable because Collect is const but has to keep Add out while it walks the families.
  mutable std::mutex mutex_;
  // The map's order gives the families sorted by name, the same at each scrape.
  std::map<std::string, Pulled> families_;
};

// Members are initialised in the order of their declaration, so registry_ has to be declared
// before the families that register with it. The registry owns those families and their series;
// the members only refer to them.
Metrics::Metrics(BuildInfo build)
    : registry_(std::make_shared<prometheus::Registry>()),
      pulled_(std::make_shared<PulledCollector>()),
      process_(MakeProcessCollector()),
      text_(std::make_unique<SeriesText>()),
      commands_total_(prometheus::BuildCounter()
                          .Name("halcy_commands_total")
                          .Help("Commands invoked, by command, invocation (prefix or slash) and outcome.")
                          .Register(*registry_)),
      command_duration_(prometheus::BuildHistogram()
                            .Name("halcy_command_duration_seconds")
                            .Help("Time from a command's message or interaction to its first reply's answer.")
                            .Register(*registry_)),
      known_commands_(kMaxKnownCommands),
      other_commands_(kMaxCommands),
      shard_state_(prometheus::BuildGauge()
                       .Name("halcy_gateway_shard_state")
                       .Help("1 for the state each gateway shard is in, 0 for the others.")
                       .Register(*registry_)),
      heartbeat_(prometheus::BuildHistogram()
                     .Name("halcy_gateway_heartbeat_rtt_seconds")
                     .Help("Time from a heartbeat to its acknowledgement.")
                     .Register(*registry_)),
      reconnects_(prometheus::BuildCounter()
                      .Name("halcy_gateway_reconnects_total")
                      .Help("Gateway connections dropped and made again, by reason.")
                      .Register(*registry_)),
      resumes_(prometheus::BuildCounter()
                   .Name("halcy_gateway_resumes_total")
                   .Help("Gateway sessions resumed, by the reason of the reconnect before.")
                   .Register(*registry_)),
      events_(prometheus::BuildCounter()
                  .Name("halcy_gateway_events_total")
                  .Help("Gateway dispatches received, by event type.")
                  .Register(*registry_)),
      identify_wait_(prometheus::BuildHistogram()
                         .Name("halcy_gateway_identify_wait_seconds")
                         .Help("Time a shard waited for its turn to identify.")
                         .Register(*registry_)),
      shards_(kMaxShards),
      shard_slots_(std::make_unique<std::atomic<ShardSeries*>[]>(kShardSlots)),
      rest_requests_(prometheus::BuildCounter()
                         .Name("halcy_rest_requests_total")
                         .Help("REST answers, by route template and status class (none: no answer).")
                         .Register(*registry_)),
      rate_limited_(prometheus::BuildCounter()
                        .Name("halcy_rest_rate_limited_total")
                        .Help("REST 429 answers, by rate-limit scope.")
                        .Register(*registry_)),
      rest_retries_(prometheus::BuildCounter()
                        .Name("halcy_rest_retries_total")
                        .Help("REST requests sent again after a server error or a lost connection.")
                        .Register(*registry_)),
      bucket_wait_(&prometheus::BuildHistogram()
                        .Name("halcy_rest_bucket_wait_seconds")
                        .Help("Time a REST request waited for its rate-limit bucket.")
                        .Register(*registry_)
                        .Add({}, kBucketWaitBuckets)),
      rest_in_flight_(&prometheus::BuildGauge()
                           .Name("halcy_rest_in_flight_requests")
                           .Help("REST requests being made now.")
                           .Register(*registry_)
                           .Add({})),
      routes_(kMaxRoutes),
      scopes_(kMaxSmallSet),
      retry_reasons_(kMaxSmallSet),
      statement_duration_(prometheus::BuildHistogram()
                              .Name("halcy_db_statement_duration_seconds")
                              .Help("Database statement duration, by store operation.")
                              .Register(*registry_)),
      database_errors_(prometheus::BuildCounter()
                           .Name("halcy_db_errors_total")
                           .Help("Failed database statements, by SQLSTATE class.")
                           .Register(*registry_)),
      statements_(kMaxStatements),
      sqlstate_classes_(64),
      mail_cycles_(prometheus::BuildCounter()
                       .Name("halcy_mail_cycles_total")
                       .Help("Mail poll cycles, by outcome.")
                       .Register(*registry_)),
      mails_(prometheus::BuildCounter()
                 .Name("halcy_mails_total")
                 .Help("Mails examined, by outcome.")
                 .Register(*registry_)),
      mail_last_success_(&prometheus::BuildGauge()
                              .Name("halcy_mail_last_success_timestamp_seconds")
                              .Help("When the last mail poll cycle succeeded, in seconds since the epoch.")
                              .Register(*registry_)
                              .Add({})),
      mail_cycle_outcomes_(kMaxSmallSet),
      mail_outcomes_(kMaxSmallSet) {
  auto& reminders =
      prometheus::BuildCounter()
          .Name("halcy_reminders_total")
          .Help("Reminders found due, claimed, delivered, reclaimed after a lease, cancelled, and failed.")
          .Register(*registry_);
  // All events get their counter up front, so Reminders() only indexes an array and needs no
  // lookup, and an event that has not happened yet shows as zero.
  for (std::size_t i = 0; i < kReminderEvents; ++i) reminders_[i] = &reminders.Add({{"event", kReminderEventNames[i]}});
  reminder_lag_ = &prometheus::BuildHistogram()
                       .Name("halcy_reminder_delivery_lag_seconds")
                       .Help("Time from a reminder's due time to its delivery.")
                       .Register(*registry_)
                       .Add({}, kLagBuckets);
  // Series an alert or a dashboard compares with zero exist from the start.
  for (const char* scope : {"user", "global", "shared"}) labelled(scopes_, rate_limited_, "scope", scope);
  for (const char* outcome : {"ok", "failed"}) labelled(mail_cycle_outcomes_, mail_cycles_, "outcome", outcome);
  for (const char* outcome : {"puzzle", "not_a_puzzle", "refused", "unreadable"}) {
    labelled(mail_outcomes_, mails_, "outcome", outcome);
  }
  // The information is in the labels; the constant 1 lets a query join version and revision onto
  // other series.
  prometheus::BuildGauge()
      .Name("halcy_build_info")
      .Help("The bot's build; the value is always 1.")
      .Register(*registry_)
      .Add({{"version", build.version}, {"revision", build.revision}})
      .Set(1);
}

Metrics::~Metrics() = default;

// The three sources are put one after another and not merged by name, so a pulled metric should
// not reuse a name the registry already has. The pulled callbacks run inside this call, on the
// caller's thread.
std::string Metrics::Scrape() const {
  auto families = registry_->Collect();
  for (auto&& family : pulled_->Collect()) families.push_back(std::move(family));
  for (auto&& family : process_->Collect()) families.push_back(std::move(family));
  // Families that have no series yet (a route never asked) are left out:
  // a TYPE line without samples says nothing.
  std::erase_if(families, [](const prometheus::MetricFamily& f) { return f.metric.empty(); });
  return text_->Serialize(std::move(families));
}

void Metrics::AddPulledGauge(const std::string& name, const std::string& help, prometheus::Labels labels,
                             std::function<double()> read) {
  pulled_->Add(name, help, prometheus::MetricType::Gauge, std::move(labels), std::move(read));
}

void Metrics::AddPulledCounter(const std::string& name, const std::string& help, prometheus::Labels labels,
                               std::function<double()> read) {
  pulled_->Add(name, help, prometheus::MetricType::Counter, std::move(labels), std::move(read));
}

// --- commands ---

CommandSeries Metrics::makeCommandSeries(const std::string& command) {
  CommandSeries series{};
  // Resolves two invocations times three outcomes, six counters, and two histograms in one go, so
  // that finishing a command is only indexing. It also makes the outcomes that have not occurred
  // show as zero.
  for (int i = 0; i < 2; ++i) {
    for (int o = 0; o < 3; ++o) {
      series.outcome[i][o] = &commands_total_.Add(
          {{"command", command}, {"invocation", kInvocationNames[i]}, {"outcome", kOutcomeNames[o]}});
    }
    series.duration[i] =
        &command_duration_.Add({{"command", command}, {"invocation", kInvocationNames[i]}}, kCommandBuckets);
  }
  return series;
}

// Names given here are found by Find in commandSeries and so take none of the places in the
// smaller cache for unknown names. Giving a name twice makes nothing new.
void Metrics::KnowCommands(std::span<const std::string> names) {
  for (const auto& name : names) {
    known_commands_.Get(name,
                        [this](const std::string& label, CommandSeries& series) { series = makeCommandSeries(label); });
  }
}

// Find never adds an entry, so an unknown name cannot use up room meant for the registry's
// commands; it goes to the second, smaller cache instead. Entries are not removed, so the
// reference stays valid as long as the Metrics.
const CommandSeries& Metrics::commandSeries(std::string_view command) {
  if (const CommandSeries* known = known_commands_.Find(command)) return *known;
  return other_commands_.Get(
      command, [this](const std::string& label, CommandSeries& series) { series = makeCommandSeries(label); });
}

// The caller shares the record among whatever works on the command, and the command is counted
// when the last holder lets go. The record updates series that belong to this Metrics, which must
// therefore outlive it.
std::shared_ptr<CommandRecord> Metrics::StartCommand(std::string_view command, Invocation invocation,
                                                     std::chrono::steady_clock::time_point start) {
  return std::make_shared<CommandRecord>(*this, command, invocation, start);
}

CommandRecord::CommandRecord(Metrics& metrics, std::string_view command, Invocation invocation,
                             std::chrono::steady_clock::time_point start)
    : series_(metrics.commandSeries(command)), invocation_(static_cast<int>(invocation)), start_(start) {}

void CommandRecord::Replied() noexcept {
  // Kept as a plain tick count, which the destructor reads as nanoseconds; this relies on a steady
  // clock that ticks in nanoseconds.
  const auto after = (std::chrono::steady_clock::now() - start_).count();
  std::int64_t none = 0;
  // Zero stands for "no reply yet", so the exchange succeeds for the first reply and leaves the
  // value alone for later ones. Raising the time to at least 1 keeps an immediate reply from
  // looking like none.
  first_reply_.compare_exchange_strong(none, std::max<std::int64_t>(after, 1), std::memory_order_relaxed);
}

CommandRecord::~CommandRecord() {
  // Refused wins over errored when both flags are set, so a command counts under a single outcome.
  const int outcome = refused_.load(std::memory_order_relaxed) ? 1 : errored_.load(std::memory_order_relaxed) ? 2 : 0;
  series_.outcome[invocation_][outcome]->Increment();
  std::int64_t took = first_reply_.load(std::memory_order_relaxed);
  // Without a reply the duration is the record's whole life, from the given start to now.
  if (took == 0) took = (std::chrono::steady_clock::now() - start_).count();
  series_.duration[invocation_]->Observe(seconds(std::chrono::nanoseconds(took)));
}

// --- gateway ---

Metrics::ShardSeries& Metrics::shardSeries(int shard) {
  // Shard numbers below kShardSlots have an array slot that skips both the string and the hash
  // lookup. Others, negative ones included, go through the cache each time.
  const bool slotted = shard >= 0 && static_cast<std::size_t>(shard) < kShardSlots;
  if (slotted) {
    if (ShardSeries* series = shard_slots_[shard].load(std::memory_order_acquire)) return *series;
  }
  const std::string key = std::to_string(shard);
  // The callback runs under the cache's mutex and before the entry is published, so other threads
  // never see a half-filled ShardSeries. Shards past the bound share one whose label is "other".
  ShardSeries& series = shards_.Get(key, [this](const std::string& label, ShardSeries& series) {
    series.shard = label;
    series.events = std::make_unique<LabelCache<prometheus::Counter*>>(kMaxEventTypes);
    series.reasons = std::make_unique<LabelCache<prometheus::Counter*>>(kMaxSmallSet);
    // Casts the index to the enum, so ShardState must run from 0 without gaps up to kShardStates.
    for (std::size_t s = 0; s < kShardStates; ++s) {
      series.state[s] =
          &shard_state_.Add({{"shard", label}, {"state", std::string(ShardStateName(static_cast<ShardState>(s)))}});
    }
    series.heartbeat = &heartbeat_.Add({{"shard", label}}, kHeartbeatBuckets);
    series.identify_wait = &identify_wait_.Add({{"shard", label}}, kIdentifyBuckets);
  });
  // Threads that race here store the same pointer, because the cache hands out one series per
  // label. Release pairs with the acquire load above, so whoever reads the pointer also sees the
  // filled series.
  if (slotted) shard_slots_[shard].store(&series, std::memory_order_release);
  return series;
}

// The cache holds pointers that start as null; the callback sets the pointer once, to a counter
// the family owns, before it is published. From then on a known value costs a lookup without a
// lock. Each cache must be used with a single family and label, since the value alone is its key.
prometheus::Counter& Metrics::labelled(LabelCache<prometheus::Counter*>& cache,
                                       prometheus::Family<prometheus::Counter>& family, const char* label,
                                       std::string_view value) {
  return *cache.Get(value, [&](const std::string& v, prometheus::Counter*& counter) {
    counter = &family.Add({{label, v}});
  });
}

void Metrics::SetShardState(int shard, ShardState state) {
  auto& series = shardSeries(shard);
  // Writes the gauge of each state, so that the one for the old state goes back to 0 without
  // having to be remembered.
  for (std::size_t s = 0; s < kShardStates; ++s) series.state[s]->Set(s == static_cast<std::size_t>(state) ? 1 : 0);
}

void Metrics::HeartbeatAcknowledged(int shard, std::chrono::nanoseconds round_trip) {
  shardSeries(shard).heartbeat->Observe(seconds(round_trip));
}

void Metrics::Reconnecting(int shard, std::string_view reason) {
  auto& series = shardSeries(shard);
  {
    // The reason is kept for Resumed, which labels its counter with it. The lock is needed because
    // a string can't be read while another thread assigns it.
    std::lock_guard lock(series.mutex);
    series.last_reason = reason;
  }
  // The cache belongs to the shard, so the bound of 16 reasons counts per shard; a 17th distinct
  // reason is counted as "other".
  series.reasons
      ->Get(reason,
            [&](const std::string& label, prometheus::Counter*& counter) {
              counter = &reconnects_.Add({{"shard", series.shard}, {"reason", label}});
            })
      ->Increment();
  SetShardState(shard, ShardState::Disconnected);
}

void Metrics::Resumed(int shard) {
  auto& series = shardSeries(shard);
  // Copied out so that the family's lookup, which takes a lock of its own, runs after this mutex
  // is released.
  std::string reason;
  {
    std::lock_guard lock(series.mutex);
    reason = series.last_reason;
  }
  // Rare: the family's own lookup is cheap enough here.
  resumes_.Add({{"shard", series.shard}, {"reason", reason}}).Increment();
  SetShardState(shard, ShardState::Resumed);
}

void Metrics::GatewayEvent(int shard, std::string_view type) {
  auto& series = shardSeries(shard);
  // The type comes off the wire, so it is cut to 64 bytes before it becomes a key and a label;
  // types that agree in those bytes share a series.
  series.events
      ->Get(type.substr(0, 64),
            [&](const std::string& label, prometheus::Counter*& counter) {
              counter = &events_.Add({{"shard", series.shard}, {"type", label}});
            })
      ->Increment();
}

void Metrics::IdentifyWaited(int shard, std::chrono::nanoseconds waited) {
  shardSeries(shard).identify_wait->Observe(seconds(waited));
}

// --- REST ---

void Metrics::RestAnswered(std::string_view route, int status) {
  // A route's first answer makes the counters for all six classes, so the ones not seen yet read
  // zero and later answers only index the array.
  auto& series = routes_.Get(route, [this](const std::string& label, RouteSeries& made) {
    for (std::size_t c = 0; c < 6; ++c) {
      made.status_class[c] = &rest_requests_.Add({{"route", label}, {"status_class", kStatusClasses[c]}});
    }
  });
  // 404 gives 4, which is "4xx"; 0, 99 and 600 all fall outside the range and count as "none".
  const int c = status >= 100 && status < 600 ? status / 100 : 0;
  series.status_class[c]->Increment();
}

void Metrics::RateLimited(std::string_view scope) { labelled(scopes_, rate_limited_, "scope", scope).Increment(); }

void Metrics::RestRetried(std::string_view reason) {
  labelled(retry_reasons_, rest_retries_, "reason", reason).Increment();
}

void Metrics::BucketWaited(std::chrono::nanoseconds waited) { bucket_wait_->Observe(seconds(waited)); }

// --- database ---

std::string StatementOperation(std::string_view sql) {
  // Takes the next word off the front of sql, in lower case. It skips to a letter, then reads
  // letters, digits, '_' and '.', so "public.guilds" stays one word while quotes and brackets are
  // passed over. An empty result means no letter is left. sql is the function's own view, so the
  // caller's is untouched.
  auto word = [&sql]() {
    std::size_t i = 0;
    while (i < sql.size() && !std::isalpha(static_cast<unsigned char>(sql[i]))) ++i;
    std::size_t j = i;
    while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '.')) {
      ++j;
    }
    std::string w(sql.substr(i, j - i));
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sql.remove_prefix(j);
    return w;
  };
  const std::string verb = word();
  if (verb.empty()) return "other";
  // The word after which the statement names its table.
  std::string_view before;
  // "INSERT INTO puzzles (body)" looks for "into" and gives "insert puzzles". "UPDATE guilds SET
  // ..." names its table right after the verb, so the empty marker takes the next word and gives
  // "update guilds".
  if (verb == "select" || verb == "delete")
    before = "from";
  else if (verb == "insert")
    before = "into";
  else if (verb == "update")
    before = "";
  else
    return verb;  // begin, listen, create, with, ...
  // Looks at no more than 64 words after the verb. A statement that ends sooner, such as "SELECT
  // now()", or names its table later gives the bare verb, so the label stays short in either case.
  for (int guard = 0; guard < 64; ++guard) {
    std::string w = word();
    if (w.empty()) return verb;
    if (before.empty() || w == before) {
      // With an empty marker w is already the table; otherwise w was the marker and the table is
      // the word after it.
      std::string table = before.empty() ? w : word();
      if (table.empty()) return verb;
      return verb + " " + table;
    }
  }
  return verb;
}

std::string SqlstateClass(std::string_view sqlstate) {
  // Five digits or capital letters are required, and the first two are the class: "23505" gives
  // "23". Anything else becomes "unknown", so a malformed code can't turn into a label of its own.
  const bool well_formed = sqlstate.size() == 5 && std::all_of(sqlstate.begin(), sqlstate.end(), [](char c) {
                             return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z');
                           });
  return well_formed ? std::string(sqlstate.substr(0, 2)) : std::string("unknown");
}

void Metrics::StatementDone(std::string_view sql, std::chrono::nanoseconds took, std::string_view sqlstate) {
  statementDone(sql, took, sqlstate, std::nullopt);
}

void Metrics::StatementDone(std::string_view sql, std::chrono::steady_clock::time_point start,
                            std::chrono::steady_clock::time_point end, std::string_view sqlstate) {
  // The end time is passed on as the moment of the answer, which saves reading the clock again.
  statementDone(sql, end - start, sqlstate, end);
}

void Metrics::statementDone(std::string_view sql, std::chrono::nanoseconds took, std::string_view sqlstate,
                            std::optional<std::chrono::steady_clock::time_point> end) {
  // Keyed by the whole SQL text, so a text is parsed only the first time it is seen. Two texts
  // with the same operation get the same histogram, since Family::Add returns the existing series
  // for equal labels.
  auto& series = statements_.Get(sql, [this](const std::string& label, StatementSeries& made) {
    const std::string operation = label == "other" ? label : StatementOperation(label);
    made.duration = &statement_duration_.Add({{"operation", operation}}, kStatementBuckets);
  });
  series.duration->Observe(seconds(took));
  const auto answered = [&] { DatabaseAnswered(end ? *end : std::chrono::steady_clock::now()); };
  // An empty code means the statement succeeded: it counts as an answer and adds no error.
  if (sqlstate.empty()) {
    answered();
    return;
  }
  // A code such as "23505" is an error that the server itself reported, so it is counted and still
  // shows that the database answers; "08006" is only counted.
  const std::string cls = SqlstateClass(sqlstate);
  // Class 08 is the connection's failure, not the server's answer.
  if (cls != "08") answered();
  labelled(sqlstate_classes_, database_errors_, "sqlstate_class", cls).Increment();
}

void Metrics::DatabaseAnswered(std::chrono::steady_clock::time_point when) {
  // Zero is kept for "never answered", so the stored tick count is at least 1.
  const auto ticks = std::max<std::int64_t>(when.time_since_epoch().count(), 1);
  std::int64_t seen = database_answer_.load(std::memory_order_relaxed);
  // Moves the time forward only. With 50 stored, a late report of 40 ends the loop at once; a
  // failed exchange reloads seen, and the comparison is made again with the newer value.
  while (seen < ticks && !database_answer_.compare_exchange_weak(seen, ticks, std::memory_order_relaxed)) {
  }
}

std::optional<std::chrono::steady_clock::time_point> Metrics::DatabaseLastAnswer() const {
  const auto ticks = database_answer_.load(std::memory_order_relaxed);
  if (ticks == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

// --- scheduler and mail ---

void Metrics::Reminders(ReminderEvent event, std::int64_t count) {
  // A counter may only grow, so zero and negative counts are passed over.
  if (count > 0) reminders_[static_cast<int>(event)]->Increment(static_cast<double>(count));
}

void Metrics::ReminderLag(std::chrono::nanoseconds lag) {
  // A delivery stamped before the due time would give a negative lag, which is recorded as 0 to
  // keep the histogram's sum from falling.
  reminder_lag_->Observe(seconds(std::max(lag, std::chrono::nanoseconds(0))));
}

void Metrics::MailCycle(std::string_view outcome) {
  labelled(mail_cycle_outcomes_, mail_cycles_, "outcome", outcome).Increment();
  // Only "ok" moves the timestamp, so its age tells how long mail polling has gone without
  // success. It takes the system clock because a steady clock's zero point is not the epoch.
  if (outcome == "ok") {
    mail_last_success_->Set(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
}

void Metrics::MailSeen(std::string_view outcome) { labelled(mail_outcomes_, mails_, "outcome", outcome).Increment(); }

}  // namespace halcy::metrics
