#include "internal/exts/tape_machine.hpp"

#include <vector>

namespace halcy::exts {
namespace {

constexpr std::size_t kNoPartner = static_cast<std::size_t>(-1);

// partner[i] is the index of the bracket paired with the bracket at i, or
// kNoPartner. Pairing by nesting gives exactly what a scan with a nesting
// counter finds: the nearest bracket of the other kind with a balanced text
// between them.
std::vector<std::size_t> pairBrackets(std::string_view program) {
  std::vector<std::size_t> partner(program.size(), kNoPartner);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (program[i] == '(') {
      open.push_back(i);
    } else if (program[i] == ')' && !open.empty()) {
      partner[i] = open.back();
      partner[open.back()] = i;
      open.pop_back();
    }
  }
  return partner;
}

}  // namespace

PRun RunP(std::string_view program, std::uint64_t budget) {
  PRun run;
  const std::vector<std::size_t> partner = pairBrackets(program);
  PTape& tape = run.tape;
  const std::size_t size = program.size();
  std::size_t head = 0;
  std::size_t ip = 0;
  std::uint64_t left = budget;
  PStop why = PStop::Halted;

  // A stopping case sets why and continues, which leaves the loop with ip
  // still at the byte that stopped the run.
  while (ip < size && why == PStop::Halted) {
    if (left == 0) {
      why = PStop::OutOfBudget;
      continue;
    }
    switch (program[ip]) {
      case '+':
        ++tape[head];
        break;
      case '-':
        --tape[head];
        break;
      case 'R':
        head = head == kPTapeSize - 1 ? 0 : head + 1;
        break;
      case 'L':
        head = head == 0 ? kPTapeSize - 1 : head - 1;
        break;
      case '(':
      case ')':
        if ((tape[head] == 0) == (program[ip] == '(')) {
          if (partner[ip] == kNoPartner) {
            why = PStop::UnmatchedBracket;
            continue;
          }
          ip = partner[ip];  // execution goes on after the partner
        }
        break;
      default:
        why = PStop::InvalidCharacter;
        continue;
    }
    --left;
    ++ip;
  }
  run.stop = why;
  run.position = why == PStop::Halted ? 0 : ip;
  run.executed = budget - left;
  run.head = head;
  return run;
}

std::string PTapeText(const PTape& tape) {
  std::string text;
  for (std::uint8_t cell : tape)
    if (cell != 0) text += static_cast<char>(cell);
  return text;
}

std::string PProgramText(std::span<const std::string> words) {
  std::string program;
  for (const std::string& word : words) program += word;
  return program;
}

}  // namespace halcy::exts
