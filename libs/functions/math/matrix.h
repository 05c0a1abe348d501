#pragma once
// The matrix functions MMULT, MDETERM, MINVERSE and MUNIT.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::math::matrix {

// MMULT's bounds: result cells and multiply-adds.
inline constexpr std::size_t kMaxCells = 10'000'000;
inline constexpr std::size_t kMaxWork = 2'000'000'000;
// MDETERM and MINVERSE eliminate at most this many rows (order n^3 work).
inline constexpr std::size_t kMaxOrder = 2'000;
// MUNIT's dimension must stay below this: 3,162 x 3,162 is the largest
// identity within the result-cell limit.
inline constexpr double kMunitLimit = 3'163;

// A numeric matrix, elements row by row.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> v;

  double& at(std::size_t r, std::size_t c) { return v[r * cols + c]; }
  double at(std::size_t r, std::size_t c) const { return v[r * cols + c]; }
};

// The matrix of one argument (a single value is 1 x 1). The first element
// in row order that is not a number decides: an error value is returned,
// empty, text and logical elements give #VALUE!.
std::expected<Matrix, CellError> matrix(const Value& arg);
// The result array: non-finite elements become #NUM!, then util::array_val.
util::Outcome to_value_array(std::size_t rows, std::size_t cols, std::span<const double> elements);

// #NUM! as a whole when any element of the product is not finite.
util::Outcome mmult(std::span<const Arg> args);
util::Outcome mdeterm(std::span<const Arg> args);
util::Outcome minverse(std::span<const Arg> args);
util::Outcome munit(std::span<const Arg> args);

}  // namespace quarn_functions::math::matrix
