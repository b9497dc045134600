/*
 * Runs the words of a command as one program and turns the way the run stopped into a reply or a
 * failure. A halted run yields the tape's text, repaired to valid UTF-8; the other stops yield a
 * message paired with a separate error.
 */
#include "internal/exts/P_reply.hpp"

#include <cstdint>

#include "internal/exts/P_machine.hpp"

namespace halcy::exts {
namespace {

// False past the end of the text, so a sequence cut short counts as invalid and nothing is read
// out of bounds.
bool continuation(std::string_view text, std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
  if (i >= text.size()) return false;
  auto byte = static_cast<unsigned char>(text[i]);
  return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte there
// starts none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(text, i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // Two leads narrow the second byte: E0 80 80 would be an overlong form, and ED A0 80 would be
    // the surrogate U+D800.
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(text, i + 1, low, high) && continuation(text, i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs at least 90 to avoid an overlong form; F4 allows at most 8F, as F4 90 80 80 would
    // be U+110000.
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(text, i + 1, low, high) && continuation(text, i + 2) && continuation(text, i + 3) ? 4 : 0;
  }
  return 0;
}

std::string validUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequenceLength(bytes, i);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Skips one byte only, so the next is examined afresh: C3 41 becomes one replacement
      // character followed by "A".
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

}  // namespace

std::expected<std::string, PFailure> PReply(std::span<const std::string> words) {
  const std::string program = PProgramText(words);
  const PRun run = RunP(program);
  switch (run.stop) {
    case PStop::Halted:
      return validUtf8(PTapeText(run.tape));
    case PStop::InvalidCharacter:
      // The byte is shown as a number from 0 to 255; without the cast, one above 127 would come
      // out negative where char is signed.
      return std::unexpected(PFailure{
          "Invalid Character: " + std::to_string(static_cast<unsigned char>(program[run.position])),
          halcy::Error("invalid character")});
    case PStop::UnmatchedBracket:
      // The run counts positions from zero and the message from one, so a bracket at the very
      // start is reported at position 1.
      return std::unexpected(PFailure{"Unmatched Bracket: " + std::string(1, program[run.position]) +
                                          " at position " + std::to_string(run.position + 1),
                                      halcy::Error("unmatched bracket")});
    case PStop::OutOfBudget:
      break;
  }
  return std::unexpected(
      PFailure{"Program did not halt within " + std::to_string(kPInstructionBudget) + " instructions",
               halcy::Error("instruction budget exhausted")});
}

}  // namespace halcy::exts
