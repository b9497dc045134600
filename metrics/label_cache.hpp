#pragma once
// Series resolved once per label value: a lookup under a shared lock, and
// the first time a value comes, its series made under the exclusive lock.
// At most `bound` values are kept; any further one shares the series made
// for "other", so that no stream of outside values (event types off the
// wire) can grow the series without end.
#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace halcy::metrics {

template <class Series>
class LabelCache {
 public:
  explicit LabelCache(std::size_t bound) : bound_(bound) {}

  // The series of `value`, filled by make(label, series) the first time
  // (label is the value, or "other" past the bound). make runs under the
  // cache's lock.
  template <class Make>
  Series& Get(std::string_view value, Make&& make) {
    {
      std::shared_lock lock(mutex_);
      if (auto found = map_.find(value); found != map_.end()) return *found->second;
    }
    std::unique_lock lock(mutex_);
    if (auto found = map_.find(value); found != map_.end()) return *found->second;
    if (map_.size() >= bound_) {
      if (!other_) {
        other_ = std::make_unique<Series>();
        make(std::string("other"), *other_);
      }
      return *other_;
    }
    auto made = std::make_unique<Series>();
    make(std::string(value), *made);
    Series& series = *made;
    map_.emplace(std::string(value), std::move(made));
    return series;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  const std::size_t bound_;
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Series>, Hash, std::equal_to<>> map_;
  std::unique_ptr<Series> other_;
};

}  // namespace halcy::metrics
