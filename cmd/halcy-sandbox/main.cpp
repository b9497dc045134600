/*
 * Passes the arguments, without the program's name, to Run and returns its status.
 */
#include <string>
#include <vector>

#include "cmd/halcy-sandbox/sandbox.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return halcy::sandbox::Run(args);
}
