// halcy-admin: the operator's tool for the rows the bot reads but never
// writes (guilds, their prefixes, users).
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/halcy-admin/commands.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return halcy::admin::Run(args, std::getenv("DATABASE_URL"), std::cout, std::cerr);
}
