#pragma once
// Pivot-table definitions: the source, the report's place, the fields of
// the rows, columns, values and filters areas, calculated fields and the
// layout switches. Definitions hold no results; the pivot engine computes
// the report and remembers only the range it wrote. Source columns are
// named by their header text; nothing here checks them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/json.h"
#include "core/value.h"
#include "model/preserved.h"

namespace quarn_model::features {

enum class PivotSort : std::uint8_t { Asc, Desc, None };
inline constexpr std::array<std::string_view, 3> kPivotSortNames = {"Asc", "Desc", "None"};

enum class PivotDateGroup : std::uint8_t { None, Years, Quarters, Months, Days };
inline constexpr std::array<std::string_view, 5> kPivotDateGroupNames = {"None", "Years", "Quarters", "Months",
                                                                         "Days"};

enum class PivotFunc : std::uint8_t {
  Sum,
  Count,         // values of any kind
  Average,
  Max,
  Min,
  Product,
  CountNumbers,  // numeric values only
  StdDev,        // sample
  StdDevP,       // population
  Var,
  VarP,
};
inline constexpr std::array<std::string_view, 11> kPivotFuncNames = {
    "Sum", "Count", "Average", "Max", "Min", "Product", "CountNumbers", "StdDev", "StdDevP", "Var", "VarP"};

enum class PivotShowAs : std::uint8_t {
  Normal,
  PercentOfGrandTotal,
  PercentOfColumnTotal,
  PercentOfRowTotal,
  RunningTotal,
  Rank,
};
inline constexpr std::array<std::string_view, 6> kPivotShowAsNames = {
    "Normal", "PercentOfGrandTotal", "PercentOfColumnTotal", "PercentOfRowTotal", "RunningTotal", "Rank"};

enum class PivotLayout : std::uint8_t { Compact, Outline, Tabular };
inline constexpr std::array<std::string_view, 3> kPivotLayoutNames = {"Compact", "Outline", "Tabular"};

// A field of the rows or columns area.
struct PivotField {
  std::string source_col;  // header text of the source column
  PivotSort sort = PivotSort::Asc;
  PivotDateGroup date_group = PivotDateGroup::None;
  std::vector<std::string> collapsed_items;  // labels of collapsed items
  // Without a sort: the labels in the order a file listed them; they come
  // first in that order, items it did not list follow in record order.
  std::vector<std::string> item_order;
  friend bool operator==(const PivotField&, const PivotField&) = default;
};

// A field of the values area.
struct PivotValue {
  std::string source_col;  // a source column or a calculated field's name
  PivotFunc func = PivotFunc::Sum;
  std::string name;  // caption in the report
  PivotShowAs show_as = PivotShowAs::Normal;
  std::optional<std::string> number_format;
  friend bool operator==(const PivotValue&, const PivotValue&) = default;
};

// A report filter. None lets every item through; an empty list lets none.
struct PivotFilter {
  std::string source_col;
  std::optional<std::vector<std::string>> selected;
  friend bool operator==(const PivotFilter&, const PivotFilter&) = default;
};

// A named formula over other fields' names ("=Sales*0.1").
struct PivotCalcField {
  std::string name;
  std::string formula;  // kept as read; the commands add the leading "="
  friend bool operator==(const PivotCalcField&, const PivotCalcField&) = default;
};

// What a line of a report's row or column area stands for, by its
// spelling in pivot parts (`t`): items, a subtotal (the default one or a
// function's), the grand total or a blank line.
enum class PivotLineType : std::uint8_t {
  Data,
  Default,
  Sum,
  CountA,
  Avg,
  Max,
  Min,
  Product,
  Count,
  StdDev,
  StdDevP,
  Var,
  VarP,
  Grand,
  Blank,
  CountNums,
  AvgA,
};
inline constexpr std::array<std::string_view, 17> kPivotLineTypeNames = {
    "data", "default", "sum",  "countA", "avg",   "max",   "min",       "product", "count",
    "stdDev", "stdDevP", "var", "varP",   "grand", "blank", "countNums", "avgA"};

// One line of a report's row or column area as a pivot part lists it: its
// type, how many leading items it shares with the line before (`r`), the
// value field it shows (`i`), and where its own items (`x`, from that depth
// on) end in its axis's list of items.
struct PivotLine {
  PivotLineType type = PivotLineType::Data;
  std::uint32_t repeat = 0;
  std::uint32_t value = 0;
  std::uint32_t items_end = 0;
  friend bool operator==(const PivotLine&, const PivotLine&) = default;
};

// The lines of one axis with the fields they index: per axis field its
// name and item labels (texts, sharing the items' characters); the values
// marker has no name or labels. Every
// line's items follow one another in one list, each an index into its axis
// field's `labels` (for the values marker: a value field).
struct PivotAxisLines {
  std::vector<std::string> fields;
  std::vector<std::vector<quarn_core::Value>> labels;
  std::optional<std::size_t> marker;  // position of the values marker
  std::vector<PivotLine> lines;
  std::vector<std::uint32_t> items;

  void add(PivotLineType type, std::uint32_t repeat, std::uint32_t value, std::span<const std::uint32_t> own) {
    items.insert(items.end(), own.begin(), own.end());
    lines.push_back(PivotLine{type, repeat, value, static_cast<std::uint32_t>(items.size())});
  }
  std::span<const std::uint32_t> items_of(std::size_t line) const {
    const std::uint32_t begin = line == 0 ? 0 : lines[line - 1].items_end;
    return {items.data() + begin, items.data() + lines[line].items_end};
  }
  friend bool operator==(const PivotAxisLines&, const PivotAxisLines&) = default;
};

// The row and column lines of the report last laid out (or as its file
// listed them), written back into pivot parts. Not saved in the JSON
// document and no part of the definition's value.
struct PivotReportLines {
  bool recorded = false;  // none recorded: the layout is not one this records
  PivotAxisLines rows;
  PivotAxisLines cols;
  friend bool operator==(const PivotReportLines&, const PivotReportLines&) { return true; }
};

// What a file said of one cache field that the engine does not use,
// written back with the field while the cache holds it.
struct PivotFieldKept {
  std::string name;                          // the cache field's name
  std::optional<std::string> caption;        // its caption in the report
  std::optional<std::string> cache_caption;  // the cache field's own caption
  std::optional<std::string> subtotal_caption;  // the words of its subtotal lines
  // Its automatic subtotal where it differs from the table's, and the
  // functions of its custom subtotals (Sum … VarP) in file order; both hold
  // while the table's subtotals are as read.
  std::optional<bool> default_subtotal;
  std::vector<PivotLineType> subtotals;
  // Captions the file gave items in place of their labels: label, caption.
  std::vector<std::pair<std::string, std::string>> item_captions;
  // The labels of its items in the order the file listed them, where that
  // is not the cache's order; a field on no row or column axis keeps it
  // here (one on those axes in its `item_order`).
  std::vector<std::string> item_order;
};

// The name a file gave the cache field of one date-group level of a field.
struct PivotGroupName {
  std::string field;  // the grouped source field
  PivotDateGroup by = PivotDateGroup::Years;
  std::string name;
};

// The cache parts of a PivotTable as read, written back while its source
// is missing and unchanged: the definition, its records and the
// relationship id by which the definition names them.
struct PivotCacheKept {
  std::string source;
  preserved::SharedBytes definition;
  preserved::SharedBytes records;  // null: none
  std::string records_id;
};

// What a PivotTable's parts held beyond its definition, written back as
// read. Not saved in the JSON document and no part of the definition's
// value.
struct PivotKept {
  bool subtotals = true;  // the table's subtotals when read
  std::vector<PivotFieldKept> fields;
  std::vector<PivotGroupName> group_names;
  std::shared_ptr<const PivotCacheKept> cache;

  const PivotFieldKept* field(std::string_view name) const;
  friend bool operator==(const PivotKept&, const PivotKept&) { return true; }
};

// One PivotTable definition. A value-initialised record (`PivotTable{}`) is
// the default definition every reader and the create command start from.
struct PivotTable {
  std::uint32_t id = 0;
  std::string name = "PivotTable1";
  // A table name, or an A1 range with an optional sheet ("Sheet1!$A$1:$E$200")
  // whose first row holds the field names.
  std::string source;
  quarn_core::CellRef anchor;  // top-left cell of the report
  std::vector<PivotField> rows;  // outermost first
  std::vector<PivotField> columns;
  std::vector<PivotValue> values;  // report order
  std::vector<PivotFilter> filters;
  PivotLayout layout = PivotLayout::Compact;
  bool enable_show_details = true;
  bool grand_totals_rows = true;  // a grand-total column with each row's total
  bool grand_totals_cols = true;  // a grand-total row with each column's total
  bool subtotals = true;
  bool subtotals_top = true;  // subtotals at the top of their group
  std::string style = "PivotStyleLight16";
  bool show_headers = true;
  // The cells the report took when last written; none until then.
  std::optional<quarn_core::RangeRef> last_range;
  std::vector<PivotCalcField> calculated_fields;
  bool values_on_rows = false;  // the values pseudo-field in the rows area
  // Its position among its area's fields; none: after the last.
  std::optional<std::size_t> values_position;
  // Captions a file gave in place of "Row Labels", "Column Labels", "Grand
  // Total" and "Values" (a translated report keeps its own); none: those.
  std::optional<std::string> row_header_caption;
  std::optional<std::string> col_header_caption;
  std::optional<std::string> grand_total_caption;
  std::optional<std::string> data_caption;
  // Likewise the words a translated report shows for a report filter with
  // no selection ("(All)"), with several items ("(Multiple Items)"), and
  // around an item on its subtotal line ("{} Total", `{}` the item).
  std::optional<std::string> all_caption;
  std::optional<std::string> multiple_items_caption;
  std::optional<std::string> item_total_caption;
  // With several value fields on columns and no column field: a row above
  // the value names holds the values caption, as files show it by default.
  bool values_row = false;
  PivotReportLines report_lines;
  PivotKept kept;

  static PivotTable defaults() { return PivotTable{}; }

  // The label of `item`'s subtotal line: "East Total", or the kept words.
  std::string item_total(std::string_view item) const;

  friend bool operator==(const PivotTable&, const PivotTable&) = default;
};

// Whether `groups` holds `g`.
bool contains(std::span<const PivotDateGroup> groups, PivotDateGroup g);

std::string_view name(PivotSort v);
std::string_view name(PivotDateGroup v);
std::string_view name(PivotFunc v);
std::string_view name(PivotShowAs v);
std::string_view name(PivotLayout v);
std::string_view name(PivotLineType v);

// Whether two texts name the same pivot field: ASCII letters in either case,
// every other character exactly, nothing trimmed. Source headers are made
// unique by this rule, so every lookup of a field by name (engine, commands,
// pivot parts) uses it; `field_key` is the form names equal by it share.
bool same_field(std::string_view a, std::string_view b);
std::string field_key(std::string_view name);

// Who names a value field: the commands say "Count Numbers" where a pivot
// part's own default caption says "Count"; the other functions read alike.
enum class CaptionStyle : std::uint8_t { Commands, Files };
// "Sum", "Count", ... "StdDevp", "Var", "Varp".
std::string_view func_caption(PivotFunc func, CaptionStyle style);
// The default caption of a value field: "Sum of Sales".
std::string default_value_name(PivotFunc func, std::string_view field, CaptionStyle style);

}  // namespace quarn_model::features

namespace quarn_model {
using features::PivotAxisLines;
using features::PivotCalcField;
using features::PivotDateGroup;
using features::PivotField;
using features::PivotCacheKept;
using features::PivotFieldKept;
using features::PivotFilter;
using features::PivotGroupName;
using features::PivotKept;
using features::PivotFunc;
using features::PivotLayout;
using features::PivotLine;
using features::PivotLineType;
using features::PivotReportLines;
using features::PivotShowAs;
using features::PivotSort;
using features::PivotTable;
using features::PivotValue;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::PivotSort> : UnitEnumCodec<quarn_model::features::PivotSort> {
  static constexpr const auto& kNames = quarn_model::features::kPivotSortNames;
};
template <>
struct Codec<quarn_model::features::PivotDateGroup> : UnitEnumCodec<quarn_model::features::PivotDateGroup> {
  static constexpr const auto& kNames = quarn_model::features::kPivotDateGroupNames;
};
template <>
struct Codec<quarn_model::features::PivotFunc> : UnitEnumCodec<quarn_model::features::PivotFunc> {
  static constexpr const auto& kNames = quarn_model::features::kPivotFuncNames;
};
template <>
struct Codec<quarn_model::features::PivotShowAs> : UnitEnumCodec<quarn_model::features::PivotShowAs> {
  static constexpr const auto& kNames = quarn_model::features::kPivotShowAsNames;
};
template <>
struct Codec<quarn_model::features::PivotLayout> : UnitEnumCodec<quarn_model::features::PivotLayout> {
  static constexpr const auto& kNames = quarn_model::features::kPivotLayoutNames;
};

// Every record: all keys written in declared order; on reading no key is
// required (absent keys keep the defaults above) and the array form may stop
// early.
template <>
struct Codec<quarn_model::features::PivotField> {
  static Result<quarn_model::features::PivotField> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::PivotField& f);
};
template <>
struct Codec<quarn_model::features::PivotValue> {
  static Result<quarn_model::features::PivotValue> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::PivotValue& v);
};
template <>
struct Codec<quarn_model::features::PivotFilter> {
  static Result<quarn_model::features::PivotFilter> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::PivotFilter& f);
};
template <>
struct Codec<quarn_model::features::PivotCalcField> {
  static Result<quarn_model::features::PivotCalcField> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::PivotCalcField& c);
};
template <>
struct Codec<quarn_model::features::PivotTable> {
  static Result<quarn_model::features::PivotTable> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::PivotTable& p);
};

}  // namespace quarn_core::json
