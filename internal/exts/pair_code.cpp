/*
 * Turns command words into numbers, packs or unpacks them, and writes the result as reply text.
 * The reply functions give up at the first wrong word count or unreadable number, so the bit
 * arithmetic sees only parsed values.
 */
#include "internal/exts/pair_code.hpp"

#include "stackwise/number_text.hpp"

namespace halcy::exts {

std::int64_t EncodePair(std::int64_t x, std::int64_t y) {
  // Unsigned, so that a bit can be shifted up to position 63. A negative number keeps just its low
  // 32 bits: x = -1 with y = 0 decodes as (4294967295, 0).
  auto ux = static_cast<std::uint64_t>(x);
  auto uy = static_cast<std::uint64_t>(y);
  std::uint64_t z = 0;
  for (unsigned i = 0; i < 32; ++i) {
    // For x = 3 and y = 1, x fills bits 0 and 2 and y fills bit 1, giving 5 + 2 = 7; DecodePair(7)
    // returns (3, 1).
    z |= ((ux >> i) & 1u) << (2 * i);
    z |= ((uy >> i) & 1u) << (2 * i + 1);
  }
  return static_cast<std::int64_t>(z);
}

std::pair<std::int64_t, std::int64_t> DecodePair(std::int64_t z) {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  // A positive z has at most 63 bits, so i stays below 32.
  for (unsigned i = 0; z > 0; ++i, z >>= 2) {
    x |= static_cast<std::uint64_t>(z & 1) << i;
    y |= static_cast<std::uint64_t>((z >> 1) & 1) << i;
  }
  return {static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
}

std::optional<std::string> EncodeReply(std::span<const std::string> words) {
  if (words.size() != 2) return std::nullopt;
  std::optional<std::int64_t> x = stackwise::ReadInteger(words[0]);
  std::optional<std::int64_t> y = stackwise::ReadInteger(words[1]);
  if (!x || !y) return std::nullopt;
  return std::to_string(EncodePair(*x, *y));
}

std::optional<std::string> DecodeReply(std::span<const std::string> words) {
  if (words.size() != 1) return std::nullopt;
  std::optional<std::int64_t> z = stackwise::ReadInteger(words[0]);
  if (!z) return std::nullopt;
  auto [x, y] = DecodePair(*z);
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace halcy::exts
