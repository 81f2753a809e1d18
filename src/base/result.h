// Errors as values: the string is the user-facing text, passed unchanged up to the UI.
// Any thread.
#pragma once
#include <expected>
#include <string>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;

// A success that carries no value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace base
