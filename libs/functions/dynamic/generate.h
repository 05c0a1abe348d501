#pragma once
// Arrays made anew: evenly stepped and random numbers of a requested size,
// arrays stacked on top of each other or side by side, and an array grown
// to a size with a pad value.

#include <cstddef>
#include <expected>
#include <span>
#include <utility>

#include "functions/registry.h"

namespace quarn_functions::dynamic {

// Cell limits of a requested size.
inline constexpr std::size_t kMaxRows = 1'048'576;
inline constexpr std::size_t kMaxCols = 16'384;

// The (rows, columns) of the first two arguments, each 1 when left out:
// #VALUE! for a negative or non-finite count, #CALC! for 0, #NUM! beyond
// the grid or 10,000,000 cells.
std::expected<std::pair<std::size_t, std::size_t>, CellError> dims(std::span<const Arg> args);

Value h_sequence(std::span<const Arg> args, CallContext& ctx);
Value h_randarray(std::span<const Arg> args, CallContext& ctx);
Value h_vstack(std::span<const Arg> args, CallContext& ctx);
Value h_hstack(std::span<const Arg> args, CallContext& ctx);
Value h_expand(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::dynamic
