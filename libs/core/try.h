#pragma once
// Passing a failure on. QUARN_TRY(x) returns x's error from the enclosing
// function, as std::unexpected, when the std::expected x holds one; else
// nothing happens and x goes on holding its value (x may be any expression
// of a std::expected type; an lvalue is not moved from).
// QUARN_TRY_LET(name, expr) does the same for `expr` and then declares
// `name` as its value, moved out: the reader of a record layout reads one
// field a line.

#include <expected>  // IWYU pragma: export
#include <utility>

#define QUARN_TRY(...)                                                                            \
  do {                                                                                            \
    auto&& quarn_try_outcome_ = (__VA_ARGS__);                                                    \
    if (!quarn_try_outcome_)                                                                      \
      return std::unexpected(std::forward<decltype(quarn_try_outcome_)>(quarn_try_outcome_).error()); \
  } while (false)

#define QUARN_TRY_LET(name, ...)          \
  auto name##_outcome_ = (__VA_ARGS__);   \
  QUARN_TRY(name##_outcome_);             \
  auto name = std::move(*name##_outcome_)
