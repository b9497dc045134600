#pragma once
// Logger lines a piece of code wrote to standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace halcy::testing {

// The texts of the logger lines fn wrote ("YYYY/MM/DD HH:MM:SS text"); a line
// that is not a logger line is kept whole, marked "NOT A LOG LINE: ".
inline std::vector<std::string> LoggedBy(const std::function<void()>& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  std::string err = ::testing::internal::GetCapturedStderr();
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, stamp) ? m[1].str() : "NOT A LOG LINE: " + line);
  }
  return texts;
}

inline std::size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

inline std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

}  // namespace halcy::testing
