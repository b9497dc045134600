/*
 * Keeps the faults a test has ordered, each under its method and route template, until the server
 * asks for them. The setters store a fault with a count, and the Take methods hand it out and use
 * the count up in one step under the mutex, so two requests at once cannot take the same last one.
 * The limits are only read and stay until replaced or cleared.
 */
#include "standin/faults.hpp"

namespace halcy::standin {

// The lookup is exact, so the name must be given in lower case; an absent header and an empty one
// look the same.
std::string LoggedRequest::Header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string() : it->second;
}

// The route is the template, not the path requested: GET /channels/{channel_id} covers every
// channel.
std::string Faults::Key(std::string_view method, std::string_view route) {
  std::string key(method);
  key += ' ';
  key += route;
  return key;
}

void Faults::FailRoute(std::string method, std::string route, int status, boost::json::value body, int count,
                       std::map<std::string, std::string> headers) {
  std::lock_guard lock(mutex_);
  // Orders for one route queue up: a second one starts when the first is used up.
  failures_[Key(method, route)].push_back(Counted{count, Failure{status, std::move(body), std::move(headers)}});
}

void Faults::FailAfterServing(std::string method, std::string route, int status, boost::json::value body, int count) {
  std::lock_guard lock(mutex_);
  failures_after_[Key(method, route)].push_back(Counted{count, Failure{status, std::move(body)}});
}

void Faults::DropConnection(std::string method, std::string route, int count) {
  std::lock_guard lock(mutex_);
  // Counts add up: calls with 1 and 2 drop three requests.
  drops_[Key(method, route)] += count;
}

void Faults::Delay(std::string method, std::string route, Ms delay, int count) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier delay on the route. The Failure is only a filler here, as TakeDelay reads
  // the count and the delay.
  delays_[Key(method, route)] = Counted{count, Failure{0, nullptr}, delay};
}

void Faults::LimitBucket(std::string method, std::string route, int limit, Ms window) {
  std::lock_guard lock(mutex_);
  buckets_[Key(method, route)] = Limit{limit, window};
}

void Faults::LimitGlobal(int limit, Ms window) {
  std::lock_guard lock(mutex_);
  global_ = Limit{limit, window};
}

void Faults::Clear() {
  std::lock_guard lock(mutex_);
  failures_.clear();
  failures_after_.clear();
  drops_.clear();
  delays_.clear();
  buckets_.clear();
  global_.reset();
}

std::optional<Faults::Failure> Faults::TakeFailure(std::string_view method, std::string_view route) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(Key(method, route));
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  auto& first = it->second.front();
  // Copied before the count goes down, because the erase destroys the entry that first refers to.
  Failure failure = first.failure;
  if (--first.count <= 0) it->second.erase(it->second.begin());
  return failure;
}

std::optional<Faults::Failure> Faults::TakeFailureAfterServing(std::string_view method, std::string_view route) {
  std::lock_guard lock(mutex_);
  auto it = failures_after_.find(Key(method, route));
  if (it == failures_after_.end() || it->second.empty()) return std::nullopt;
  auto& first = it->second.front();
  Failure failure = first.failure;
  if (--first.count <= 0) it->second.erase(it->second.begin());
  return failure;
}

bool Faults::TakeDrop(std::string_view method, std::string_view route) {
  std::lock_guard lock(mutex_);
  auto it = drops_.find(Key(method, route));
  if (it == drops_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

Faults::Ms Faults::TakeDelay(std::string_view method, std::string_view route) {
  std::lock_guard lock(mutex_);
  auto it = delays_.find(Key(method, route));
  // A used-up delay stays in the map with count 0. A negative count is never lowered, so it holds
  // for all requests.
  if (it == delays_.end() || it->second.count == 0) return Ms{0};
  if (it->second.count > 0) --it->second.count;
  return it->second.delay;
}

std::optional<Faults::Limit> Faults::BucketLimit(std::string_view method, std::string_view route) const {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(Key(method, route));
  if (it == buckets_.end()) return std::nullopt;
  return it->second;
}

std::optional<Faults::Limit> Faults::GlobalLimit() const {
  std::lock_guard lock(mutex_);
  return global_;
}

}  // namespace halcy::standin
