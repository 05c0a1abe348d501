#pragma once
// Functions that work on arrays by their nature, whatever the formula around
// them. Two readers of a formula need this and neither can reach the function
// registry: the XLSX writer, which decides whether a formula must be stored
// as an array formula for programs without dynamic arrays, and the
// evaluation of formulas those programs wrote, which finds where they
// intersected a reference implicitly.

#include <string_view>

namespace quarn_formula::array_functions {

// Evaluates every argument as an array, so nothing below it is intersected
// or lifted element by element (MMULT, SUMPRODUCT). Names in upper case.
bool array_native(std::string_view name);

// Gives an array whatever its arguments hold (TRANSPOSE, SORT, SEQUENCE).
bool gives_array(std::string_view name);

}  // namespace quarn_formula::array_functions
