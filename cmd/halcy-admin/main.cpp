// halcy-admin: operator tasks on the bot's database.
//
//   halcy-admin init     create the missing tables and apply the upgrade steps
//   halcy-admin --help
//
// The database is the one DATABASE_URL names, exactly as the bot uses it.
#include <array>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/postgres/database.hpp"
#include "support/console.hpp"

namespace {

using Args = std::span<const std::string_view>;

struct Subcommand {
  std::string_view name;
  std::string_view usage;    // arguments after the name
  std::string_view summary;  // one line for --help
  int (*run)(Args args);
};

std::string databaseURL() {
  const char* url = std::getenv("DATABASE_URL");
  return url ? url : "";
}

int initCommand(Args args) {
  if (!args.empty()) {
    fmt::print(stderr, "halcy-admin init: takes no arguments\n");
    return 2;
  }
  halcy::postgres::ConnectDatabase(databaseURL());
  halcy::postgres::InitializeDatabase();
  return 0;
}

constexpr std::array<Subcommand, 1> kSubcommands{{
    {"init", "", "create the missing tables and apply the upgrade steps (as the bot does at start)",
     initCommand},
}};

void printUsage(std::FILE* to) {
  fmt::print(to, "Usage: halcy-admin <command> [arguments]\n\nCommands:\n");
  for (const Subcommand& c : kSubcommands) {
    std::string head = c.usage.empty() ? std::string(c.name) : fmt::format("{} {}", c.name, c.usage);
    fmt::print(to, "  {:<24} {}\n", head, c.summary);
  }
  fmt::print(to,
             "\nThe database is the one the environment variable DATABASE_URL names (a\n"
             "postgres:// URL or key=value connection string; unset means libpq's defaults).\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    printUsage(stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printUsage(stdout);
    return 0;
  }
  for (const Subcommand& c : kSubcommands) {
    if (args[0] == c.name) return c.run(Args(args).subspan(1));
  }
  fmt::print(stderr, "halcy-admin: unknown command \"{}\"\n\n", args[0]);
  printUsage(stderr);
  return 2;
}
