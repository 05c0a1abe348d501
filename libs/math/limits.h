#pragma once
// The limits every equation source passes before it is interpreted, the one
// error type of equations, and the guard that turns a breakdown inside the
// parser or a converter into that error.
//
//   if (auto e = quarn_math::check(source)) report(e->message, e->char_pos(source));

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarn_math {

inline constexpr std::size_t kMaxSource = 4096;  // bytes
inline constexpr std::size_t kMaxNesting = 32;   // groups, \left and \begin

struct MathError {
  std::optional<std::pair<std::size_t, std::size_t>> span;  // bytes, half-open
  std::string message;

  // The 1-based character position of the span's start; none without one.
  std::optional<std::size_t> char_pos(std::string_view source) const;
  friend bool operator==(const MathError&, const MathError&) = default;
};

// "An equation can be at most 4096 bytes long.", made once.
const MathError& source_too_long();
// Length and nesting only.
std::optional<MathError> check_caps(std::string_view source);
// The limits, then a full parse.
std::optional<MathError> check(std::string_view source);
// A parser's span made safe for `source` (none when it cuts a character).
std::optional<std::pair<std::size_t, std::size_t>> normalise_span(std::string_view source, std::size_t start,
                                                                  std::size_t end);

inline constexpr std::string_view kBrokeDown = "This equation could not be laid out.";

// The conversion's result, or the breakdown error when it throws.
template <class F>
auto guarded(F&& conversion) -> decltype(conversion()) {
  try {
    return conversion();
  } catch (...) {
    return decltype(conversion())(std::unexpected(MathError{std::nullopt, std::string(kBrokeDown)}));
  }
}

}  // namespace quarn_math
