#pragma once
// The process's Prometheus series: one Metrics object, made by the process
// and handed to whatever records (the gateway session, the REST client, the
// pool, the dispatcher, the workers). Nothing here is global.
//
// Recording is cheap: every series a hot path touches is resolved once (a
// command's, a route's, a shard's) and then is an atomic add or a histogram
// observation. Label values come only from bounded sets the code knows
// (command names, route templates, event types, SQL statements of the
// stores); a value beyond a family's bound is counted as "other", so that no
// outside input can grow the series without end.
//
// Scrape gives the text exposition of everything: the registry's families,
// the gauges read at scrape time, the process collector and the build info.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "metrics/label_cache.hpp"
#include "metrics/series_text.hpp"

namespace halcy::metrics {

enum class Invocation { Prefix, Slash };
enum class Outcome { Ok, Refused, Error };

// A gateway shard's connection as the series show it.
enum class ShardState { Connecting, Ready, Resumed, Disconnected, Stopped };
inline constexpr std::size_t kShardStates = 5;
std::string_view ShardStateName(ShardState state);

// Due: claimed for the first time; Reclaimed: claimed again after a lease
// ran out; Claimed: either. Then Delivered (posted), Failed (the post
// failed; the task is done all the same) or Cancelled.
enum class ReminderEvent { Due, Claimed, Delivered, Reclaimed, Cancelled, Failed };
inline constexpr std::size_t kReminderEvents = 6;

struct BuildInfo {
  std::string version = "dev";
  std::string revision = "unknown";
};

class Metrics;

// A command's series: counts by [invocation][outcome], durations by invocation.
struct CommandSeries {
  prometheus::Counter* outcome[2][3];
  prometheus::Histogram* duration[2];
};

// One command invocation in flight, shared by the copies of its context.
// When the last copy goes, the command is counted: refused when the checks
// refused it, error when a command error was reported for it, ok otherwise;
// its duration runs to the first reply's answer (to the end when it never
// replied).
class CommandRecord {
 public:
  CommandRecord(Metrics& metrics, std::string_view command, Invocation invocation,
                std::chrono::steady_clock::time_point start);
  ~CommandRecord();
  CommandRecord(const CommandRecord&) = delete;
  CommandRecord& operator=(const CommandRecord&) = delete;

  void Replied() noexcept;
  void Failed() noexcept { errored_.store(true, std::memory_order_relaxed); }
  void Refused() noexcept { refused_.store(true, std::memory_order_relaxed); }

 private:
  const CommandSeries& series_;
  const int invocation_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::int64_t> first_reply_{0};  // nanoseconds after start; 0: none yet
  std::atomic<bool> errored_{false};
  std::atomic<bool> refused_{false};
  friend class Metrics;
};

class Metrics {
 public:
  explicit Metrics(BuildInfo build = {});
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The text exposition of every series (Prometheus's text format 0.0.4).
  std::string Scrape() const;
  // The registry, for series a later part of the process adds itself.
  prometheus::Registry& Registry() { return *registry_; }

  // A gauge (or a counter kept elsewhere) whose value `read` gives at each
  // scrape, on the scraping thread: it must be cheap and never block. Same
  // name, other labels: one family.
  void AddPulledGauge(const std::string& name, const std::string& help, prometheus::Labels labels,
                      std::function<double()> read);
  void AddPulledCounter(const std::string& name, const std::string& help, prometheus::Labels labels,
                        std::function<double()> read);

  // Commands. KnowCommands resolves the series of these names (the
  // registry's commands) ahead; others count as "other".
  void KnowCommands(std::span<const std::string> names);
  std::shared_ptr<CommandRecord> StartCommand(
      std::string_view command, Invocation invocation,
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());

  // Gateway, per shard.
  void SetShardState(int shard, ShardState state);
  void HeartbeatAcknowledged(int shard, std::chrono::nanoseconds round_trip);
  // reason: a short word from a fixed set ("reconnect_requested", ...).
  void Reconnecting(int shard, std::string_view reason);
  void Resumed(int shard);
  void GatewayEvent(int shard, std::string_view type);
  void IdentifyWaited(int shard, std::chrono::nanoseconds waited);

  // REST. route: the route's template id ("GET /channels/{channel_id}");
  // status 0: no answer (the connection failed).
  void RestAnswered(std::string_view route, int status);
  // scope: "user", "global" or "shared" (what Discord's X-RateLimit-Scope said).
  void RateLimited(std::string_view scope);
  // reason: "server_error" or "connection".
  void RestRetried(std::string_view reason);
  void BucketWaited(std::chrono::nanoseconds waited);
  void RestStarted() { rest_in_flight_->Increment(); }
  void RestEnded() { rest_in_flight_->Decrement(); }

  // Database. sql: the statement's text (a constant of a store); its
  // operation label is its verb and table ("select tags"). sqlstate: empty on
  // success. answered: the server answered (success or a statement error,
  // not a lost connection).
  void StatementDone(std::string_view sql, std::chrono::nanoseconds took, std::string_view sqlstate);
  // The same, from the instants the caller read anyway: the end is also when
  // the database last answered, with no clock read of its own.
  void StatementDone(std::string_view sql, std::chrono::steady_clock::time_point start,
                     std::chrono::steady_clock::time_point end, std::string_view sqlstate);
  // When the database last answered a statement; none yet.
  std::optional<std::chrono::steady_clock::time_point> DatabaseLastAnswer() const;
  void DatabaseAnswered(std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());

  // Scheduler.
  void Reminders(ReminderEvent event, std::int64_t count = 1);
  void ReminderLag(std::chrono::nanoseconds lag);

  // Mail. cycle outcome: "ok" or "failed"; mail outcome: "puzzle",
  // "not_a_puzzle", "refused", "unreadable" (or another short word of the poller's).
  void MailCycle(std::string_view outcome);
  void MailSeen(std::string_view outcome);

 private:
  friend class CommandRecord;
  struct ShardSeries {
    prometheus::Gauge* state[kShardStates];
    prometheus::Histogram* heartbeat;
    prometheus::Histogram* identify_wait;
    std::string shard;
    // Event types and reconnect reasons of this shard.
    std::unique_ptr<LabelCache<prometheus::Counter*>> events;
    std::unique_ptr<LabelCache<prometheus::Counter*>> reasons;
    std::mutex mutex;
    std::string last_reason = "none";  // of the latest reconnect, for the resume that follows
  };
  struct RouteSeries {
    prometheus::Counter* status_class[6];  // no answer, 1xx .. 5xx
  };
  struct StatementSeries {
    prometheus::Histogram* duration;
  };
  struct Pulled;
  class PulledCollector;

  const CommandSeries& commandSeries(std::string_view command);
  void statementDone(std::string_view sql, std::chrono::nanoseconds took, std::string_view sqlstate,
                     std::optional<std::chrono::steady_clock::time_point> end);
  CommandSeries makeCommandSeries(const std::string& command);
  ShardSeries& shardSeries(int shard);
  prometheus::Counter& labelled(LabelCache<prometheus::Counter*>& cache,
                                prometheus::Family<prometheus::Counter>& family, const char* label,
                                std::string_view value);

  std::shared_ptr<prometheus::Registry> registry_;
  std::shared_ptr<PulledCollector> pulled_;
  std::shared_ptr<prometheus::Collectable> process_;
  std::unique_ptr<SeriesText> text_;  // the last scrape's text of each series

  prometheus::Family<prometheus::Counter>& commands_total_;
  prometheus::Family<prometheus::Histogram>& command_duration_;
  // The registry's commands, made before the first command; others come
  // and are bounded apart from them.
  LabelCache<CommandSeries> known_commands_;
  LabelCache<CommandSeries> other_commands_;

  prometheus::Family<prometheus::Gauge>& shard_state_;
  prometheus::Family<prometheus::Histogram>& heartbeat_;
  prometheus::Family<prometheus::Counter>& reconnects_;
  prometheus::Family<prometheus::Counter>& resumes_;
  prometheus::Family<prometheus::Counter>& events_;
  prometheus::Family<prometheus::Histogram>& identify_wait_;
  LabelCache<ShardSeries> shards_;
  // The series of shards 0 .. kShardSlots - 1 by number, filled from shards_
  // on first use, so that an event's shard is found without making its label.
  static constexpr std::size_t kShardSlots = 256;
  std::unique_ptr<std::atomic<ShardSeries*>[]> shard_slots_;

  prometheus::Family<prometheus::Counter>& rest_requests_;
  prometheus::Family<prometheus::Counter>& rate_limited_;
  prometheus::Family<prometheus::Counter>& rest_retries_;
  prometheus::Histogram* bucket_wait_;
  prometheus::Gauge* rest_in_flight_;
  LabelCache<RouteSeries> routes_;
  LabelCache<prometheus::Counter*> scopes_;
  LabelCache<prometheus::Counter*> retry_reasons_;

  prometheus::Family<prometheus::Histogram>& statement_duration_;
  prometheus::Family<prometheus::Counter>& database_errors_;
  LabelCache<StatementSeries> statements_;
  LabelCache<prometheus::Counter*> sqlstate_classes_;
  std::atomic<std::int64_t> database_answer_{0};  // steady_clock ticks; 0: never

  prometheus::Counter* reminders_[kReminderEvents];
  prometheus::Histogram* reminder_lag_;

  prometheus::Family<prometheus::Counter>& mail_cycles_;
  prometheus::Family<prometheus::Counter>& mails_;
  prometheus::Gauge* mail_last_success_;
  LabelCache<prometheus::Counter*> mail_cycle_outcomes_;
  LabelCache<prometheus::Counter*> mail_outcomes_;
};

// The label of an SQL statement: its verb and first table, lower case
// ("select tags", "insert tasks", "listen"); "other" when it names none.
std::string StatementOperation(std::string_view sql);

// The SQLSTATE class of a code ("23505" -> "23"); "unknown" for anything
// that is not five digits or upper-case letters.
std::string SqlstateClass(std::string_view sqlstate);

}  // namespace halcy::metrics
