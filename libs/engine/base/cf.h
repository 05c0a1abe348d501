#pragma once
// The conditional look of cells: what the conditional formats of a sheet do
// to one cell — format overrides from the matching style rules, a colour
// from a colour scale, a data bar, an icon, and whether the value is shown.
// Rules that need figures about their whole range (top/bottom, averages,
// duplicates, scales, bars, icons) have them computed once per cache. A
// cache serves one sheet of one unchanged workbook: drop it when either may
// have changed. Nothing here changes the workbook.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/features/cf_value.h"
#include "model/style/color.h"
#include "model/style/style.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_calc::recalc {
class Evaluations;
}

namespace quarn_engine::cf {

struct RuleFormulas;

using quarn_model::features::CfValueKind;
using quarn_model::style::Rgb;
using quarn_model::style::Style;
using quarn_model::workbook::Workbook;

// Figures about the cells of one rule's ranges.
struct RuleStats {
  std::vector<double> sorted_numbers;                         // ascending
  std::unordered_map<std::string, std::uint64_t> text_counts;  // lower-cased texts (duplicates rules only)
  double mean = 0;
  double deviation = 0;  // population standard deviation
};

struct DataBar {
  float fraction = 0;  // 0..1: the filled share of the bar's full length
  Rgb color;
  bool gradient = true;
};

struct CfLook {
  std::optional<Style> style_overrides;
  std::optional<std::pair<std::string, std::uint32_t>> icon;  // set name, icon index
  std::optional<DataBar> bar;
  std::optional<Rgb> scale_color;
  bool hide_value = false;
};

class CfCache {
 public:
  // None when the sheet has no conditional formats or none contributes.
  // Fills the cache with the figures the cell's rules need.
  std::optional<CfLook> look(const Workbook& workbook, std::size_t sheet, std::uint32_t row, std::uint32_t col);

 private:
  std::unordered_map<std::size_t, RuleStats> stats_;  // by conditional format index
  // Where the rules' formulas are evaluated, made at the first: the ranges
  // they read and what the lookups and counts index in them are shared by
  // every cell (a COUNTIF over the rule's range counts it once).
  std::shared_ptr<quarn_calc::recalc::Evaluations> evaluations_;
  // The rules' formulas parsed once each, with the aggregates over fixed
  // ranges in them (a SUM($A$1:$J$1000) in every cell's rule) computed
  // once; each cell evaluates its rule's formula moved to it.
  std::shared_ptr<RuleFormulas> formulas_;
};

// A formula written for the corner cell, moved to (row, col): relative
// references shift, absolute ones stay; text that does not parse is kept.
std::string relative(std::string_view formula, std::uint32_t corner_row, std::uint32_t corner_col, std::uint32_t row,
                     std::uint32_t col);

// The number a threshold stands for in a rule's figures; a formula is
// evaluated at (row, col).
double threshold(const Workbook& workbook, std::size_t sheet, std::uint32_t row, std::uint32_t col,
                 const RuleStats& stats, const CfValueKind& kind);

// A cell's format with a conditional look folded in, as the look is shown:
// a fill, a font colour, an underline and the four sides replace the
// format's when set; bold, italic and strike are added; a number format
// other than General replaces the format's. Diagonals are never touched.
Style fold(Style style, const CfLook& look);

}  // namespace quarn_engine::cf
