/*
 * Turns the outcome of one tape run into a reply text or a failure, choosing the message by the
 * reason the run stopped.
 */
#include "internal/exts/tape_reply.hpp"

#include <cstdint>

#include "internal/exts/tape_machine.hpp"
#include "support/utf8.hpp"

namespace halcy::exts {

std::expected<std::string, PFailure> PReply(std::span<const std::string> words) {
  const std::string program = PProgramText(words);
  const PRun run = RunP(program);
  switch (run.stop) {
    case PStop::Halted:
      return halcy::ToValidUtf8(PTapeText(run.tape));
    case PStop::InvalidCharacter:
      // The cast keeps bytes above 127 positive: 0xC3 reads 195, not -61 where char is signed.
      return std::unexpected(
          PFailure{"Invalid Character: " + std::to_string(static_cast<unsigned char>(program[run.position])),
                   halcy::Error("invalid character")});
    case PStop::UnmatchedBracket:
      // The index counts from 0 and the message from 1, so a lone "(" is reported at position 1.
      return std::unexpected(PFailure{"Unmatched Bracket: " + std::string(1, program[run.position]) + " at position " +
                                          std::to_string(run.position + 1),
                                      halcy::Error("unmatched bracket")});
    case PStop::OutOfBudget:
      break;
  }
  return std::unexpected(
      PFailure{"Program did not halt within " + std::to_string(kPInstructionBudget) + " instructions",
               halcy::Error("instruction budget exhausted")});
}

}  // namespace halcy::exts
