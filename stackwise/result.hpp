#pragma once
// The library's own result type: a value or an error text.
//
// Stackwise depends on nothing, not even the application's error type, so it
// carries its failures as a plain text that callers show unchanged.
#include <expected>
#include <string>

namespace stackwise {

struct Error {
  std::string text;  // shown to the user unchanged
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace stackwise
