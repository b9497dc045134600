#pragma once
// The encode and decode commands: two signed 64-bit integers packed into one
// by interleaving their bits, and unpacked again.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace halcy::exts {

// Bit i of x goes to bit 2i, bit i of y to bit 2i + 1; bits 32 to 63 of both
// are lost. Bit 63 of the result (bit 31 of y) is its sign.
std::int64_t EncodePair(std::int64_t x, std::int64_t y);

// The inverse for positive z: bit pairs of z, lowest first, become bit i of x
// and of y. A z of 0 or less gives (0, 0).
std::pair<std::int64_t, std::int64_t> DecodePair(std::int64_t z);

// The reply of encode for its words: the packed number, or no reply unless
// there are exactly two words that both read as integers.
std::optional<std::string> EncodeReply(std::span<const std::string> words);

// The reply of decode for its words: "(x, y)", or no reply unless there is
// exactly one word and it reads as an integer.
std::optional<std::string> DecodeReply(std::span<const std::string> words);

}  // namespace halcy::exts
