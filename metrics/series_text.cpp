#include "metrics/series_text.hpp"

#include <utility>

#include <prometheus/text_serializer.h>

namespace halcy::metrics {
namespace {

bool sameValues(const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
  if (a.timestamp_ms != b.timestamp_ms || a.label != b.label) return false;
  if (a.counter.value != b.counter.value || a.gauge.value != b.gauge.value || a.untyped.value != b.untyped.value) {
    return false;
  }
  if (a.histogram.sample_count != b.histogram.sample_count || a.histogram.sample_sum != b.histogram.sample_sum ||
      a.histogram.bucket.size() != b.histogram.bucket.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.histogram.bucket.size(); ++i) {
    if (a.histogram.bucket[i].cumulative_count != b.histogram.bucket[i].cumulative_count ||
        a.histogram.bucket[i].upper_bound != b.histogram.bucket[i].upper_bound) {
      return false;
    }
  }
  if (a.summary.sample_count != b.summary.sample_count || a.summary.sample_sum != b.summary.sample_sum ||
      a.summary.quantile.size() != b.summary.quantile.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.summary.quantile.size(); ++i) {
    if (a.summary.quantile[i].quantile != b.summary.quantile[i].quantile ||
        a.summary.quantile[i].value != b.summary.quantile[i].value) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string SeriesText::Serialize(std::vector<prometheus::MetricFamily> families) {
  const prometheus::TextSerializer serializer;
  std::lock_guard lock(mutex_);
  std::vector<Kept> next(families.size());
  std::string out;
  out.reserve(last_size_ + last_size_ / 8);
  // One family holding a single series: what the serializer writes for it
  // is the family's header, then the series' lines.
  std::vector<prometheus::MetricFamily> one(1);
  bool cut = true;  // every series' text followed its header, as expected
  for (std::size_t f = 0; f < families.size() && cut; ++f) {
    const auto& family = families[f];
    // The same family at the same place as the last time: its series are
    // compared with the ones there, in order (the registry's order is
    // stable while no series is added).
    Kept* before = f < kept_.size() && kept_[f].family.name == family.name && kept_[f].family.help == family.help &&
                           kept_[f].family.type == family.type
                       ? &kept_[f]
                       : nullptr;
    Kept& kept = next[f];
    one[0].name = family.name;
    one[0].help = family.help;
    one[0].type = family.type;
    one[0].metric.clear();
    kept.header = before ? std::move(before->header) : serializer.Serialize(one);
    out += kept.header;
    kept.texts.reserve(family.metric.size());
    for (std::size_t m = 0; m < family.metric.size(); ++m) {
      const auto& metric = family.metric[m];
      if (before && m < before->family.metric.size() && sameValues(metric, before->family.metric[m])) {
        kept.texts.push_back(std::move(before->texts[m]));
      } else {
        one[0].metric.assign(1, metric);
        std::string text = serializer.Serialize(one);
        cut = text.starts_with(kept.header);
        if (!cut) break;
        kept.texts.push_back(text.substr(kept.header.size()));
      }
      out += kept.texts.back();
    }
  }
  if (!cut) {
    // Not the serializer this was written for: it writes everything again.
    kept_.clear();
    last_size_ = 0;
    return serializer.Serialize(families);
  }
  for (std::size_t f = 0; f < families.size(); ++f) next[f].family = std::move(families[f]);
  kept_ = std::move(next);
  last_size_ = out.size();
  return out;
}

}  // namespace halcy::metrics
