// Errors as values: the string is the user-facing text, passed unchanged up to the UI.
// Any thread.
#pragma once
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;

// A success that carries no value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

namespace detail {

// The value a successful Result holds (moved out of an rvalue, copied from an lvalue); nothing
// for a Status. Returned by value, so that it outlives the Result it came from.
template <class R>
auto take_value(R&& r) -> typename std::remove_cvref_t<R>::value_type {
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>)
    return *std::forward<R>(r);
}

}  // namespace detail

}  // namespace base

// Passes a failure up unchanged: `auto body = KESTRUNE_TRY(read_body(...));` is the value of a
// successful Result, and `KESTRUNE_TRY(save(...));` a Status checked; a failure returns its text
// from the enclosing function. The expression is evaluated once. A GNU statement expression (g++
// and clang); __extension__ keeps -Wpedantic quiet about it.
#define KESTRUNE_TRY(...)                                                                \
  __extension__({                                                                        \
    auto&& kestrune_try_ = (__VA_ARGS__);                                                \
    if (!kestrune_try_)                                                                  \
      return ::base::fail(std::forward<decltype(kestrune_try_)>(kestrune_try_).error()); \
    ::base::detail::take_value(std::forward<decltype(kestrune_try_)>(kestrune_try_));    \
  })
