#pragma once
// The cached-value oracle: every formula result the producing application
// cached in a file is the expected answer for the engine's recalculation of
// the same workbook. Also the formula questions it asks (volatility, the
// functions called, the text shown) and the index that tells root-cause
// mismatches from those downstream of another mismatching cell.
//
//   calc::CalcReport r = calc::oracle(as_opened, recalculated, calc, trusted, settings);

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calc/eval/host.h"
#include "calc/recalc/calc.h"
#include "calc/recalc/key.h"
#include "formula/ast.h"
#include "model/cell.h"
#include "model/workbook.h"
#include "quarn-cli/check/records.h"

namespace quarn_cli::check::calc {

using quarn_calc::recalc::CellKey;
using quarn_formula::Expr;
using quarn_model::workbook::Workbook;

// Upper-cased (ASCII) defined names.
using NameSet = std::unordered_set<std::string>;

// Calls NOW, TODAY, RAND, RANDARRAY, RANDBETWEEN or INFO, calls
// CELL("filename", ...), or refers to a name in `names`.
bool is_volatile(const Expr& expr, const NameSet& names);
// The defined names whose formulas are volatile, directly or through other
// names, upper-cased; scopes are not told apart.
NameSet volatile_names(const Workbook& workbook);
// Distinct called function names, ascending by bytes.
std::vector<std::string> functions_of(const Expr& expr);

// Which reference areas hold a mismatching cell, answered without visiting
// the cells of an area.
class MismatchIndex {
 public:
  explicit MismatchIndex(std::span<const CellKey> cells);
  // Whether the area holds a mismatching cell other than `own`.
  bool hits(const quarn_calc::eval::Area& area, const CellKey& own) const;

 private:
  std::unordered_map<std::pair<std::size_t, std::uint32_t>, std::set<std::uint32_t>, quarn_calc::recalc::FxHash>
      rows_by_column_;
  std::unordered_map<std::size_t, std::set<std::uint32_t>, quarn_calc::recalc::FxHash> columns_by_sheet_;
};

// "number → #VALUE!": the expected value's description, then the engine's.
std::string signature(const Value& expected, const Value& actual);

// Compares every formula cell's cached value in `as_opened` with its value
// in `recalculated` (which `calc` has just fully recalculated). `trusted`
// false: the cached values are not results and none is compared.
CalcReport oracle(const Workbook& as_opened, const Workbook& recalculated, const quarn_calc::recalc::Calc& calc,
                  bool trusted, const Settings& settings);

}  // namespace quarn_cli::check::calc
