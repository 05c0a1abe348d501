#pragma once
// The bounds of the non-empty part of a block of values.

#include <cstddef>
#include <optional>
#include <span>

#include "core/value.h"

namespace quarn_calc::eval::trimrange {

struct Bounds {
  std::size_t first_row = 0;
  std::size_t last_row = 0;
  std::size_t first_col = 0;
  std::size_t last_col = 0;
};

// Rows and columns relative to the block; none when every value is Empty.
std::optional<Bounds> bounds(std::span<const quarn_core::Value> values, std::size_t cols);

}  // namespace quarn_calc::eval::trimrange
