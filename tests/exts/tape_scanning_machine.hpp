#pragma once
// A second P machine, written straight from the language's rules, that the
// tests and the fuzzer compare the real one against: it scans for the partner
// bracket with a nesting counter at each jump (slow, but obviously right), and
// stops at either end of the program instead of running past it.
#include <cstdint>
#include <string_view>

#include "internal/exts/tape_machine.hpp"

namespace halcy::testing {

inline halcy::exts::PRun ScanningMachine(std::string_view program, std::uint64_t budget) {
  using halcy::exts::kPTapeSize;
  using halcy::exts::PStop;
  halcy::exts::PRun run;
  std::size_t ip = 0;
  std::size_t head = 0;
  std::uint64_t executed = 0;
  auto finish = [&](PStop why) {
    run.stop = why;
    run.position = why == PStop::Halted ? 0 : ip;
    run.executed = executed;
    run.head = head;
    return run;
  };
  for (; ip < program.size(); ++ip, ++executed) {
    if (executed == budget) return finish(PStop::OutOfBudget);
    char c = program[ip];
    if (c == '+') {
      ++run.tape[head];
    } else if (c == '-') {
      --run.tape[head];
    } else if (c == 'R') {
      head = (head + 1) % kPTapeSize;
    } else if (c == 'L') {
      head = (head + kPTapeSize - 1) % kPTapeSize;
    } else if (c == '(' && run.tape[head] == 0) {
      long counter = 0;
      std::size_t at = ip + 1;
      for (; at < program.size(); ++at) {
        if (counter <= 0 && program[at] == ')') break;
        if (program[at] == '(') ++counter;
        if (program[at] == ')') --counter;
      }
      if (at == program.size()) return finish(PStop::UnmatchedBracket);
      ip = at;
    } else if (c == ')' && run.tape[head] != 0) {
      long counter = 0;
      std::size_t at = ip;
      bool found = false;
      while (!found && at > 0) {
        --at;
        if (counter <= 0 && program[at] == '(')
          found = true;
        else if (program[at] == ')')
          ++counter;
        else if (program[at] == '(')
          --counter;
      }
      if (!found) return finish(PStop::UnmatchedBracket);
      ip = at;
    } else if (c != '(' && c != ')') {
      return finish(PStop::InvalidCharacter);
    }
  }
  return finish(PStop::Halted);
}

}  // namespace halcy::testing
