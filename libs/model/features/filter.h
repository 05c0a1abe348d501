#pragma once
// The AutoFilter a sheet carries outside any table, and the per-column
// filter criteria that it shares with a table's own filter. The records only
// describe filters; the filter commands decide which rows to hide.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "model/features/one_of.h"
#include "model/style/color.h"

namespace quarn_model::features {

// Rows whose cell shows one of `values` (ASCII case ignored); `blanks`
// also shows empty cells.
struct FilterValues {
  std::vector<std::string> values;
  bool blanks = false;
  friend bool operator==(const FilterValues&, const FilterValues&) = default;
};
// (operator text, operand text): "=", "<>", ">", ">=", "<", "<=",
// "beginsWith", "endsWith", "contains", "notContains"; kept as given.
using FilterCondition = std::pair<std::string, std::string>;
// One or two conditions; with `b`, `both` requires both, else either.
struct FilterCustom {
  FilterCondition a;
  std::optional<FilterCondition> b;
  bool both = false;  // the JSON key "and"
  friend bool operator==(const FilterCustom&, const FilterCustom&) = default;
};
// The `count` highest (or lowest) numbers, or that percentage of them.
struct FilterTop10 {
  bool bottom = false;
  bool percent = false;
  std::uint32_t count = 0;
  friend bool operator==(const FilterTop10&, const FilterTop10&) = default;
};
// true: above the column's average; false: below it.
struct FilterAboveAverage {
  bool above = true;
  friend bool operator==(const FilterAboveAverage&, const FilterAboveAverage&) = default;
};
struct FilterFillColor {
  style::Color color;
  friend bool operator==(const FilterFillColor&, const FilterFillColor&) = default;
};
struct FilterFontColor {
  style::Color color;
  friend bool operator==(const FilterFontColor&, const FilterFontColor&) = default;
};
// An icon of a conditional-format icon set ("3Arrows") and its index.
struct FilterIcon {
  std::string set;
  std::optional<std::uint32_t> id;
  friend bool operator==(const FilterIcon&, const FilterIcon&) = default;
};

// One column's criterion. The special members and the constructors are
// defined in the model library, so the variant's code is compiled once.
struct FilterCriterion {
  using Values = FilterValues;
  using Condition = FilterCondition;
  using Custom = FilterCustom;
  using Top10 = FilterTop10;
  using AboveAverage = FilterAboveAverage;
  using FillColor = FilterFillColor;
  using FontColor = FilterFontColor;
  using Icon = FilterIcon;

  using Kinds = std::variant<Values, Custom, Top10, AboveAverage, FillColor, FontColor, Icon>;
  Kinds v;

  FilterCriterion();  // Values with no values
  // A criterion of the given kind: FilterCriterion{FilterValues{...}}.
  template <class T>
    requires kAlternativeOf<T, Kinds>
  FilterCriterion(T kind);
  FilterCriterion(const FilterCriterion&);
  FilterCriterion(FilterCriterion&&) noexcept;
  FilterCriterion& operator=(const FilterCriterion&);
  FilterCriterion& operator=(FilterCriterion&&) noexcept;
  ~FilterCriterion();

  friend bool operator==(const FilterCriterion&, const FilterCriterion&);
};

// Column offset within the filtered range (0 is the range's first column)
// and its criterion. The commands keep at most one pair per column.
using FilterColumn = std::pair<std::uint32_t, FilterCriterion>;

struct AutoFilter {
  quarn_core::RangeRef range;  // first row holds the buttons
  std::vector<FilterColumn> criteria;
  friend bool operator==(const AutoFilter&, const AutoFilter&) = default;
};

}  // namespace quarn_model::features

// The container the model keeps these records in, compiled once in the model
// library (filter.cpp) instead of in every unit that copies or destroys them.
extern template class std::vector<quarn_model::features::FilterColumn>;

namespace quarn_model {
using features::AutoFilter;
using features::FilterCriterion;
}  // namespace quarn_model

namespace quarn_core::json {

// {"Values": {...}}, {"Custom": {...}}, {"Top10": {...}},
// {"AboveAverage": bool}, {"FillColor": colour}, {"FontColor": colour},
// {"Icon": {...}}.
template <>
struct Codec<quarn_model::features::FilterCriterion> {
  static Result<quarn_model::features::FilterCriterion> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::FilterCriterion& c);
};

template <>
struct Codec<quarn_model::features::AutoFilter> {
  static Result<quarn_model::features::AutoFilter> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::AutoFilter& f);
};

}  // namespace quarn_core::json
