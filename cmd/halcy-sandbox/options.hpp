#pragma once
// The command line of halcy-sandbox.
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "support/error.hpp"

namespace halcy::sandbox {

struct Options {
  bool json = false;   // --json: one JSON object per action
  bool fresh = false;  // --fresh: start from an empty database
  std::string state;   // --state DIR: the sandbox's own folder (default .sandbox in the source tree)
  std::chrono::milliseconds settle{1000};  // --settle MS: quiet time before stopping at the end
  std::chrono::milliseconds pace{200};     // --pace MS: quiet time after each posted line
  std::string bot;                         // --bot PATH: the halcy binary (default: beside halcy-sandbox)
  std::chrono::nanoseconds clock{0};       // --clock +DURATION: the bot's clock runs this far ahead
  int shards = 1;                          // --shards N: the stand-in's gateway has N shards, and the bot runs them all
  // --metrics[=ADDR]: the bot serves its metrics endpoint there (alone: a
  // free loopback port) and prints the address; empty: no endpoint.
  std::string metrics;
  // --dashboard[=ADDR]: the bot serves its web dashboard there; empty: none.
  std::string dashboard;
  bool help = false;
};

// The arguments after the program's name.
[[nodiscard]] Result<Options> ParseOptions(std::span<const std::string> args);
std::string UsageText();
// The help of the steering lines.
std::string SteeringHelp();

}  // namespace halcy::sandbox
