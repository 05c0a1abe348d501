#pragma once
// Chart parts (root c:chartSpace): reading one into a chart definition, and
// the data references both directions share. A series names its data with
// texts in the program's spelling (a reference, a defined name, a literal
// list in braces); inside a part they sit in `f` elements in the file
// spelling, with cached points beside them.
//
//   auto chart = chart::read_chart(root);              // none: no known plot
//   chart::num_data("val", "Sheet1!$B$2:$B$9", wb, 0);  // <c:val><c:numRef>...

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/features/chart.h"
#include "model/workbook.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::chart {

using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::features::Chart;
using quarn_model::features::ChartKind;
using quarn_model::features::Trendline;
using quarn_model::workbook::DefinedName;
using quarn_model::workbook::Workbook;

// At most this many cells are cached for one reference.
inline constexpr std::size_t kMaxCachedCells = 100'000;

// ---- references ----

// A text that is a single defined-name expression.
struct ChartName {
  enum class Kind : std::uint8_t { None, Unscoped, Scoped };
  Kind kind = Kind::None;
  std::size_t sheet = 0;  // Scoped: the sheet named before "!"
  std::string name;       // the name text (after "!" when scoped)
  const DefinedName* found = nullptr;
};
ChartName chart_name(const Workbook& workbook, std::size_t sheet, std::string_view text);

// The reference as a part's `f` element spells it: defined names as
// "[0]!Name" or "Sheet!Name", everything else in the file spelling.
std::string chart_ref_to_file(const Workbook& workbook, std::size_t sheet, std::string_view text);
// Back to the model: trimmed, one "=" dropped, "[0]!" left out where it
// stands before a name (never inside quotes or inside another name).
std::string chart_ref_from_file(std::string_view text);

struct RefTarget {
  std::size_t sheet = 0;
  RangeRef range;
};
// The sheet and range of a text that is one reference; none for anything
// else, an unknown sheet or another workbook.
std::optional<RefTarget> ref_target(const Workbook& workbook, std::size_t sheet, std::string_view text);
// The cells behind a reference, row by row; whole lines cut to the used
// range; none past kMaxCachedCells cells.
std::optional<std::vector<Value>> ref_values(const Workbook& workbook, std::size_t sheet, std::string_view text);
// The cells of a range, row by row (an empty cell gives Empty).
std::vector<Value> range_values(const quarn_model::sheet::Sheet& sheet, const RangeRef& range);

// ---- data elements written ----

// `<c:{tag}>` with a numRef and its cache, or a numLit for a braced list. A
// reference whose cells cannot be found (a defined name, another
// workbook) takes `kept_cache`, the cache the file held, if any.
std::string num_data(std::string_view tag, std::string_view text, const Workbook& workbook, std::size_t sheet,
                     std::string_view kept_cache = {});
// `<c:{tag}>` with a strRef and its cache, or a strLit for a braced list;
// `kept_cache` as for num_data.
std::string str_data(std::string_view tag, std::string_view text, const Workbook& workbook, std::size_t sheet,
                     std::string_view kept_cache = {});
// `<c:cat>` with a multiLvlStrRef for a category range of two or more
// lines; none when the categories do not qualify.
std::optional<std::string> multi_level_cat(std::string_view categories, const RefTarget& target,
                                           std::optional<std::string_view> values, const Workbook& workbook,
                                           std::size_t sheet);
// The items of a braced text list: {"a,b", c ,"say ""hi"""} gives
// `a,b`, `c`, `say "hi"`; at least one item.
std::vector<std::string> literal_items(std::string_view text);
// The labels of the category levels of a range (level 0 the line nearest
// the data): `across` when levels run across the columns (one label per
// row), else down the rows; levels 0 to `last`.
std::vector<std::vector<std::string>> category_levels(const quarn_model::sheet::Sheet& sheet, const RangeRef& range,
                                                      bool across, std::size_t last);

// ---- the legend ----

// The legend's position as the chart parts spell it: "r", "l", "t", "b"
// (never None, which is no legend element at all).
std::string_view legend_letters(quarn_model::features::LegendPos pos);
// And back: "b", "t" and "l"; anything else, "r" and "tr" among them, is
// Right.
quarn_model::features::LegendPos legend_from_letters(std::string_view letters);

// ---- reading ----

// The model text of a data element (val, cat, tx, xVal, yVal,
// bubbleSize): its reference, or its literal points as a braced list.
std::optional<std::string> data_ref(const xml::El* element);
// The `val` of each axId child.
std::vector<std::string> axis_ids(const xml::El& element);
// The `v` texts of a numLit (trimmed) or strLit (quoted) element's points.
std::vector<std::string> literal_points(const xml::El& literal);
// The kind of a chart group element; none for anything else.
std::optional<ChartKind> group_kind(const xml::El& element);
// One trendline element; none for an unknown type.
std::optional<Trendline> read_trendline(const xml::El& element, const quarn_model::style::Theme* theme = nullptr);
// The text of a title element's rich text or cached cell.
std::optional<std::string> rich_title(const xml::El& title);
// The plot area's (horizontal, vertical) axes as the model's x and y: the
// category and first value axis, or for scatter and bubble plots (`first`
// group kind) the axes the first group names by its two axis ids, in that
// order (failing those, the first value axes at the bottom or top and at a
// side).
std::pair<const xml::El*, const xml::El*> plot_axes(const xml::El& plot, ChartKind first);
// The root of a chart part to a chart (id 0, default anchor); none without
// a chart group the reader knows. Colours are resolved under `theme` where
// their transforms need it (see drawing::dml_color).
std::optional<Chart> read_chart(const xml::El& root, const quarn_model::style::Theme* theme = nullptr);

}  // namespace quarn_xlsx::chart
