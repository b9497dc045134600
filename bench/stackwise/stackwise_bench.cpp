// Speed of the P machine and of the solve command's road (infix to RPN, split,
// evaluation, number text).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "internal/exts/tape_machine.hpp"
#include "internal/exts/math_replies.hpp"

namespace {

// Three nested loops of 255 rounds each: about 33 million instructions, so a
// run ends at the instruction budget, the longest a P command can take.
const std::string kLongLoop = "-(R-(R-(-)L-)L-)";

void BM_PMachineLongLoop(benchmark::State& state) {
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    halcy::exts::PRun run = halcy::exts::RunP(kLongLoop);
    benchmark::DoNotOptimize(run.tape);
    instructions += run.executed;
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PMachineLongLoop)->Unit(benchmark::kMillisecond);

// 201 tokens (a well-formed infix expression has an odd count): 7, then 25
// times an operator and ( 12 + 34 * 5 ), the operators taking turns.
std::vector<std::string> expression201() {
  const std::vector<std::string> group = {"(", "12", "+", "34", "*", "5", ")"};
  const std::vector<std::string> ops = {"+", "*", "-", "/", "%"};
  std::vector<std::string> words = {"7"};
  for (std::size_t i = 0; i < 25; ++i) {
    words.push_back(ops[i % ops.size()]);
    words.insert(words.end(), group.begin(), group.end());
  }
  return words;
}

void BM_Solve201Tokens(benchmark::State& state) {
  const std::vector<std::string> words = expression201();
  std::string reply = halcy::exts::SolveReply(words);
  if (!reply.starts_with("The result is: ")) state.SkipWithError(reply.c_str());
  for (auto _ : state) {
    reply = halcy::exts::SolveReply(words);
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(words.size()) + " tokens");
}
BENCHMARK(BM_Solve201Tokens);

}  // namespace

BENCHMARK_MAIN();
