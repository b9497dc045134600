// Reads the corpus of reminder texts and measures how many come out as the
// time a person means. Each category of rules has its own exact tests; this
// one keeps the whole in view, so it asks for 95 of every 100 texts and
// lists every text that misses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pkg/dateparse/dateparse.hpp"
#include "tests/dateparse/local_zone.hpp"

namespace halcy::dateparse {
namespace {

using testing::Local;
using testing::ScopedZone;
using testing::Stamp;

struct Entry {
  std::string text;
  std::string expected;  // "YYYY-MM-DD HH:MM[:SS]" or "-"
  std::string category;  // the "## name" line above it
};

std::vector<Entry> ReadCorpus() {
  std::ifstream in(HALCY_DATEPARSE_CORPUS);
  std::vector<Entry> entries;
  std::string line, category;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) category = line.substr(3);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t bar = line.rfind(" | ");
    if (bar == std::string::npos) continue;
    Entry e{line.substr(0, bar), line.substr(bar + 3), category};
    if (e.expected.size() == 16) e.expected += ":00";
    entries.push_back(e);
  }
  return entries;
}

TEST(Corpus, ReadsTheTimePeopleMean) {
  ScopedZone zone("XST-05:30");
  const auto base = Local(2027, 3, 10, 14, 30);
  const std::vector<Entry> entries = ReadCorpus();
  ASSERT_GT(entries.size(), 300u);
  std::size_t right = 0, timed = 0, timed_right = 0, untimed = 0, untimed_right = 0;
  std::string misses;
  // Per category, in the order of the file: texts and right ones.
  std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> categories;
  for (const Entry& e : entries) {
    const Result<std::optional<Match>> r = Parse(e.text, base);
    std::string got = "error";
    if (r) got = *r ? Stamp((*r)->time) : "-";
    const bool ok = got == e.expected;
    right += ok;
    if (categories.empty() || categories.back().first != e.category) categories.push_back({e.category, {0, 0}});
    ++categories.back().second.first;
    categories.back().second.second += ok;
    if (e.expected == "-") {
      ++untimed;
      untimed_right += ok;
    } else {
      ++timed;
      timed_right += ok;
    }
    if (!ok) {
      misses += "  \"" + e.text + "\": expected " + e.expected + ", got " + got;
      if (r && *r) misses += " from \"" + (*r)->phrase + "\"";
      misses += "\n";
    }
  }
  const double accuracy = 100.0 * static_cast<double>(right) / static_cast<double>(entries.size());
  std::printf("corpus: %zu of %zu right (%.1f%%); with a time %zu of %zu, without %zu of %zu\n", right, entries.size(),
              accuracy, timed_right, timed, untimed_right, untimed);
  for (const auto& [name, counts] : categories) {
    std::printf("  %s: %zu of %zu (%.1f%%)\n", name.c_str(), counts.second, counts.first,
                100.0 * static_cast<double>(counts.second) / static_cast<double>(counts.first));
  }
  std::printf("%s", misses.c_str());
  EXPECT_GE(accuracy, 95.0) << misses;
}

}  // namespace
}  // namespace halcy::dateparse
