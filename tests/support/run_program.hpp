#pragma once
// A program run to its end by a test, its output kept.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace halcy::testing {

struct ProgramRun {
  int status = -1;  // exit status (128 + signal when a signal ended it); -1 when it did not end in time
  std::string out;  // standard output, each line with its line break
  std::string err;  // standard error, the same way
};

// Runs the program with the arguments and exactly the environment given,
// standard input /dev/null. A program that has not ended within the limit is
// killed and fails the test.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::map<std::string, std::string> env, std::chrono::seconds limit);

}  // namespace halcy::testing
