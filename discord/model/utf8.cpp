/*
 * Checks text for valid UTF-8 and replaces what is not. Both public functions walk from the front
 * with ValidSequence, which judges one sequence and tells how far to step. SanitizeUtf8 builds its
 * output piece by piece only when a first check of the whole text fails.
 */
#include "discord/model/utf8.hpp"

#include <cstdint>

namespace halcy::discord {
namespace {

// Length of the valid sequence at `pos`, or 0 when it is invalid; `bad`
// receives how many bytes form the maximal invalid subpart (at least 1).
std::size_t ValidSequence(std::string_view text, std::size_t pos, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED (ED
    // A0 would begin U+D800) and code points above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return 0;
    std::uint8_t c = byte(pos + i);
    std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    // Counts the bytes accepted so far: E2 82 41 fails at 41 with bad = 2, so one replacement
    // covers E2 82 and 41 is then read as "A".
    bad = i + 1;
  }
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) noexcept {
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = ValidSequence(text, pos, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = ValidSequence(text, pos, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace halcy::discord
