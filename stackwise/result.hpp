#pragma once
// The library's own result type: a value or an error text.
//
// Stackwise depends on nothing, not even the application's error type, so it
// carries its failures as a plain text that callers show unchanged. The type
// mirrors the part of std::expected that callers use (has_value, value,
// operator*, error) so that it reads the same at the call site.
#include <string>
#include <utility>
#include <variant>

namespace stackwise {

struct Error {
  std::string text;  // shown to the user unchanged
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; only valid when there is no value.
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace stackwise
