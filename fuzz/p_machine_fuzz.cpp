// The P machine on arbitrary programs. Checks the run's invariants and, for
// short programs, compares it with a machine that scans for brackets the
// slow way at every jump.
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "internal/exts/tape_machine.hpp"
#include "tests/exts/tape_scanning_machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using halcy::exts::PStop;
  std::string_view program(reinterpret_cast<const char*>(data), size);
  // A smaller budget than the command's keeps the fuzzer fast; the loop is the same.
  constexpr std::uint64_t budget = 20000;
  const halcy::exts::PRun run = halcy::exts::RunP(program, budget);
  FUZZ_CHECK(run.head < halcy::exts::kPTapeSize);
  FUZZ_CHECK(run.executed <= budget);
  if (run.stop == PStop::Halted) {
    FUZZ_CHECK(run.position == 0);
  } else {
    FUZZ_CHECK(run.position < program.size());
    char at = program[run.position];
    if (run.stop == PStop::UnmatchedBracket) FUZZ_CHECK(at == '(' || at == ')');
    if (run.stop == PStop::InvalidCharacter) FUZZ_CHECK(std::string_view("+-RL()").find(at) == std::string_view::npos);
    if (run.stop == PStop::OutOfBudget) FUZZ_CHECK(run.executed == budget);
  }
  const std::string text = halcy::exts::PTapeText(run.tape);
  FUZZ_CHECK(text.size() <= halcy::exts::kPTapeSize);
  FUZZ_CHECK(text.find('\0') == std::string::npos);

  if (size <= 256) {
    const halcy::exts::PRun slow = halcy::testing::ScanningMachine(program, 5000);
    const halcy::exts::PRun fast = halcy::exts::RunP(program, 5000);
    FUZZ_CHECK(fast.stop == slow.stop);
    FUZZ_CHECK(fast.executed == slow.executed);
    FUZZ_CHECK(fast.position == slow.position);
    FUZZ_CHECK(fast.head == slow.head);
    FUZZ_CHECK(fast.tape == slow.tape);
  }
  return 0;
}
