#pragma once
// Series resolved once per label value. A lookup takes no lock: it probes a
// fixed table of atomic pointers to entries that, once published, never
// change or go. The first time a value comes, its entry is made under the
// cache's mutex and then published. At most `bound` values are kept; any
// further one shares the series made for "other", so that no stream of
// outside values (event types off the wire) can grow the series without end.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halcy::metrics {

template <class Series>
class LabelCache {
 public:
  explicit LabelCache(std::size_t bound) : bound_(bound), mask_(tableSize(bound) - 1), slots_(mask_ + 1) {}
  LabelCache(const LabelCache&) = delete;
  LabelCache& operator=(const LabelCache&) = delete;

  // The series of `value`, filled by make(label, series) the first time
  // (label is the value, or "other" past the bound). make runs under the
  // cache's mutex.
  template <class Make>
  Series& Get(std::string_view value, Make&& make) {
    const std::size_t hash = std::hash<std::string_view>{}(value);
    if (Series* found = find(value, hash)) return *found;
    // Full: the value is not in the table and never will be.
    if (Series* other = other_.load(std::memory_order_acquire)) return *other;
    return insert(value, hash, make);
  }

  // The series of `value` when it was made before; none otherwise.
  Series* Find(std::string_view value) const { return find(value, std::hash<std::string_view>{}(value)); }

 private:
  struct Entry {
    Entry(std::size_t h, std::string l) : hash(h), label(std::move(l)) {}
    const std::size_t hash;
    const std::string label;
    Series series{};
  };

  // A power of two at least twice the bound, so that probes stay short.
  static std::size_t tableSize(std::size_t bound) {
    std::size_t size = 4;
    while (size < 2 * (bound + 1)) size *= 2;
    return size;
  }

  Series* find(std::string_view value, std::size_t hash) const {
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Entry* entry = slots_[i].load(std::memory_order_acquire);
      if (!entry) return nullptr;
      if (entry->hash == hash && entry->label == value) return const_cast<Series*>(&entry->series);
    }
  }

  template <class Make>
  Series& insert(std::string_view value, std::size_t hash, Make& make) {
    std::lock_guard lock(mutex_);
    if (Series* found = find(value, hash)) return *found;
    if (Series* other = other_.load(std::memory_order_relaxed)) return *other;
    if (entries_.size() >= bound_) {
      auto other = std::make_unique<Entry>(0, "other");
      make(other->label, other->series);
      Series& series = other->series;
      entries_.push_back(std::move(other));
      other_.store(&series, std::memory_order_release);
      return series;
    }
    auto made = std::make_unique<Entry>(hash, std::string(value));
    make(made->label, made->series);
    std::size_t i = hash & mask_;
    while (slots_[i].load(std::memory_order_relaxed)) i = (i + 1) & mask_;
    slots_[i].store(made.get(), std::memory_order_release);
    Series& series = made->series;
    entries_.push_back(std::move(made));
    return series;
  }

  const std::size_t bound_;
  const std::size_t mask_;
  std::vector<std::atomic<const Entry*>> slots_;  // published entries; empty slots end a probe
  std::atomic<Series*> other_{nullptr};           // made once the bound is reached
  std::mutex mutex_;                              // makers only
  std::vector<std::unique_ptr<Entry>> entries_;   // owned, in the order made (the "other" one last)
};

}  // namespace halcy::metrics
