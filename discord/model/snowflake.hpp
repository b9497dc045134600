#pragma once
// A Discord ID: 64 bits inside, decimal text outside.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <fmt/format.h>

#include "support/error.hpp"

namespace halcy::discord {

class Snowflake {
 public:
  constexpr Snowflake() noexcept = default;
  constexpr explicit Snowflake(std::uint64_t value) noexcept : value_(value) {}

  // Decimal digits only, no sign, no blanks, fitting in 64 bits.
  [[nodiscard]] static Result<Snowflake> Parse(std::string_view text);
  // A JSON string of decimal digits, or a non-negative JSON integer.
  [[nodiscard]] static Result<Snowflake> FromJson(const boost::json::value& value);

  constexpr std::uint64_t Value() const noexcept { return value_; }
  // Discord never hands out the ID 0, so 0 stands for "no ID".
  constexpr bool Empty() const noexcept { return value_ == 0; }
  constexpr explicit operator bool() const noexcept { return value_ != 0; }

  std::string ToString() const;

  friend constexpr auto operator<=>(Snowflake, Snowflake) noexcept = default;

 private:
  std::uint64_t value_ = 0;
};

// For boost::hash (boost::unordered_flat_map keys).
inline std::size_t hash_value(Snowflake id) noexcept { return std::hash<std::uint64_t>{}(id.Value()); }

}  // namespace halcy::discord

template <>
struct std::hash<halcy::discord::Snowflake> {
  std::size_t operator()(halcy::discord::Snowflake id) const noexcept { return std::hash<std::uint64_t>{}(id.Value()); }
};

template <>
struct fmt::formatter<halcy::discord::Snowflake> : fmt::formatter<std::uint64_t> {
  template <class FormatContext>
  auto format(halcy::discord::Snowflake id, FormatContext& ctx) const {
    return fmt::formatter<std::uint64_t>::format(id.Value(), ctx);
  }
};
