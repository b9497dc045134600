// The MIME walk on a typical puzzle mail (the sandbox's sample: a
// multipart/alternative with a quoted-printable text/plain part and an HTML
// part): opening it, the From list, the Subject, the Date and the plain-text
// part, as the poller and the distributor read every puzzle mail.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pkg/email/mail.hpp"

namespace {

std::string sample() {
  std::ifstream in(HALCY_PUZZLE_SAMPLE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_PuzzleMail(benchmark::State& state) {
  const std::string text = sample();
  for (auto _ : state) {
    auto mail = halcy::email::Mail::Open(text);
    if (!mail) state.SkipWithError("the sample is not a mail");
    auto from = mail->From();
    auto subject = mail->Subject();
    auto date = mail->Date();
    auto plain = mail->PlainText();
    benchmark::DoNotOptimize(from);
    benchmark::DoNotOptimize(subject);
    benchmark::DoNotOptimize(date);
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PuzzleMail);

void BM_PlainTextOnly(benchmark::State& state) {
  const std::string text = sample();
  auto mail = halcy::email::Mail::Open(text);
  for (auto _ : state) {
    auto plain = mail->PlainText();
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainTextOnly);

}  // namespace

BENCHMARK_MAIN();
