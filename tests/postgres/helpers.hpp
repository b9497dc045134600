#pragma once
// Shared pieces of the persistence tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/postgres/database.hpp"
#include "tests/support/test_database.hpp"

namespace halcy::postgres::test {

struct Output {
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs fn and returns what it wrote to standard output and standard error.
inline Output Capture(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  fn();
  Output o;
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

// One start of the bot's database part: ConnectDatabase, then
// InitializeDatabase on its pool, which is closed afterwards.
inline Output Start(const std::string& conninfo) {
  return Capture([&] {
    auto db = ConnectDatabase(conninfo);
    InitializeDatabase(*db);
  });
}

// The texts of logger lines ("YYYY/MM/DD HH:MM:SS text"); a line that is not
// a logger line is kept whole, prefixed by "NOT A LOG LINE: ".
inline std::vector<std::string> LogTexts(const std::string& err) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, stamp) ? m[1].str() : "NOT A LOG LINE: " + line);
  }
  return texts;
}

// A scratch database with a pool of its own.
class ScratchPool : public ::testing::Test {
 protected:
  ScratchPool() : pool(*Pool::Open(scratch.Conninfo())) {}

  // The values of a one-column query, one text per row ("NULL" for NULL).
  std::vector<std::string> Column(std::string_view sql) {
    std::vector<std::string> values;
    auto rows = pool->Query(sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().text();
    if (!rows) return values;
    for (Row row : *rows) values.push_back(row.IsNull(0) ? "NULL" : row.String(0));
    return values;
  }

  halcy::testing::ScratchDatabase scratch;
  std::unique_ptr<Pool> pool;
};

}  // namespace halcy::postgres::test
