#pragma once
// Value operators and element-by-element combination of arrays.

#include <cstdint>
#include <expected>
#include <optional>

#include "calc/eval/host.h"
#include "core/date.h"
#include "formula/ast.h"

namespace quarn_calc::eval::array {

using quarn_core::DateSystem;
using quarn_formula::BinOp;

// Joined texts longer than this (UTF-8 bytes) give #VALUE!.
inline constexpr std::size_t kMaxJoinedText = 131'068;

// An operand read as a number: numbers, logicals, empty 0, text by the
// typed-input grammar, an array through its first element.
std::expected<double, CellError> operand_number(const Value& v, DateSystem ds);
// Non-finite results give #NUM!; negative zero becomes 0.
Value checked(double x);

// An arithmetic operator (+, -, *, /, ^) on two numbers, as the value
// operators compute it.
Value arithmetic(BinOp op, double x, double y);
// A sign operator (-, + or %) on a number, as the value operators compute it.
Value sign(quarn_formula::UnOpKind op, double x);
// The value operator on two values; arrays are read through their first element.
Value binary_scalar(BinOp op, const Value& l, const Value& r, DateSystem ds);
// The value operator with broadcasting over arrays.
Value binary_values(BinOp op, const Value& l, const Value& r, DateSystem ds);
// A numeric unary function element by element; with keep_text, text passes unchanged.
Value map_unary(const Value& v, quarn_formula::ast::FnRef<Value(double)> f, bool keep_text, DateSystem ds);
// None for an array of two or more elements; the one element of a one-element
// array; Empty for an empty array; other values unchanged.
std::optional<Value> single(const Value& v);

// rows x cols, none when the product overflows or exceeds the cell limit.
std::optional<uint64_t> cells_within_limit(uint64_t rows, uint64_t cols);

// The element (r, c) of a value taken as an array, single rows and columns
// repeated, #N/A outside; a plain value is every element.
Value element(const Value& v, std::size_t r, std::size_t c);
// Rows r0..r1 and columns c0..c1 of an array (bounds inclusive and inside
// the shape), Empty where the data ends.
Value sub_array(const Array& a, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1);

// Element-wise application with broadcasting (a plain value counts as 1 x 1).
Value zip2(const Value& a, const Value& b, quarn_formula::ast::FnRef<Value(const Value&, const Value&)> f);
Value zip3(const Value& a, const Value& b, const Value& c,
           quarn_formula::ast::FnRef<Value(const Value&, const Value&, const Value&)> f);

}  // namespace quarn_calc::eval::array
