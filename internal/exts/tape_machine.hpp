#pragma once
// The tape machine of the P command: a language of the P'' family with six
// one-byte instructions on a circular tape of 1999 byte cells.
//
//   +  add 1 to the current cell (255 wraps to 0)
//   -  subtract 1 (0 wraps to 255)
//   R  head one cell right (1998 wraps to 0)
//   L  head one cell left (0 wraps to 1998)
//   (  when the cell is 0, continue after the matching )
//   )  when the cell is not 0, continue after the matching (
//
// Brackets are paired once before the run, by nesting, over the program text
// alone; a jump whose bracket has no partner stops the run instead of letting
// a scan run off either end. A run also stops at the first executed byte that
// is no instruction, and after a fixed number of executed instructions, so
// that no program holds a worker for long. Nothing is allocated per
// instruction.
//
// This header and its source use only the standard library, so the fuzzing
// build (clang with libFuzzer) compiles them as they are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halcy::exts {

inline constexpr std::size_t kPTapeSize = 1999;
// About ten million instructions take a few tens of milliseconds.
inline constexpr std::uint64_t kPInstructionBudget = 10'000'000;

using PTape = std::array<std::uint8_t, kPTapeSize>;

enum class PStop {
  Halted,            // the instruction index passed the end of the program
  InvalidCharacter,  // a byte outside the instruction set was executed
  UnmatchedBracket,  // a jump was due at a bracket that has no partner
  OutOfBudget,       // the instruction budget ran out before the program ended
};

struct PRun {
  PStop stop = PStop::Halted;
  std::size_t position = 0;    // index of the byte that stopped the run (unless Halted)
  std::uint64_t executed = 0;  // instructions executed
  PTape tape{};
  std::size_t head = 0;
};

// Runs program on a fresh tape, executing at most budget instructions.
PRun RunP(std::string_view program, std::uint64_t budget = kPInstructionBudget);

// The bytes of the non-zero cells, from cell 0 to cell 1998.
std::string PTapeText(const PTape& tape);

// The program of the P command: its words joined with no separator.
std::string PProgramText(std::span<const std::string> words);

}  // namespace halcy::exts
