/*
 * Turns pivot definitions into text in two ways: the words a report shows and the JSON a document
 * stores. The first half builds captions, spells enum values and decides when two field names are
 * the same, a rule the lookup of kept fields relies on. The second half pairs JSON keys with
 * struct members in constant tables; one table drives both the reader and the writer of its
 * record, so the two cannot drift apart. A table's codec reaches the smaller records through its
 * vectors of fields, values, filters and calculated fields. No state is kept between calls.
 */
#include "model/features/pivot.h"

#include <algorithm>
#include <tuple>

#include "core/core_json.h"
#include "core/try.h"
#include "core/unicode.h"
#include "model/record_text.h"

namespace quarn_model::features {

bool contains(std::span<const PivotDateGroup> groups, PivotDateGroup g) {
  return std::find(groups.begin(), groups.end(), g) != groups.end();
}

// Puts the item where the first "{}" stands: with no caption kept, "East" gives an empty head,
// then "East", then " Total". The inserted text is not searched again, so an item that itself
// contains "{}" comes out unchanged.
std::string PivotTable::item_total(std::string_view item) const {
  const std::string_view words = item_total_caption ? std::string_view(*item_total_caption) : "{} Total";
  const auto at = words.find("{}");
  // A kept caption without the placeholder is used whole, and the item is then not shown. Leaving
  // here also keeps npos out of the substr calls below.
  if (at == std::string_view::npos) return std::string(words);
  std::string out(words.substr(0, at));
  out += item;
  out += words.substr(at + 2);
  return out;
}

// Searches in list order and returns the first match, or null when none was kept under that name.
// The pointer aims into `fields`, so adding or removing entries there can leave it dangling.
const PivotFieldKept* PivotKept::field(std::string_view name) const {
  const auto it = std::ranges::find_if(fields, [&](const PivotFieldKept& f) { return same_field(f.name, name); });
  return it == fields.end() ? nullptr : &*it;
}

std::string_view name(PivotSort v) { return record_text::name_of(v, kPivotSortNames); }
std::string_view name(PivotDateGroup v) { return record_text::name_of(v, kPivotDateGroupNames); }
std::string_view name(PivotFunc v) { return record_text::name_of(v, kPivotFuncNames); }
std::string_view name(PivotShowAs v) { return record_text::name_of(v, kPivotShowAsNames); }
std::string_view name(PivotLayout v) { return record_text::name_of(v, kPivotLayoutNames); }
// These values number differently from PivotFunc, so a cast between the two changes the meaning: 2
// is Average there but Sum here.
std::string_view name(PivotLineType v) { return record_text::name_of(v, kPivotLineTypeNames); }

bool same_field(std::string_view a, std::string_view b) { return quarn_core::unicode::eq_ignore_ascii_case(a, b); }

// Folds the same letters as same_field, so it can serve as a map key: "Sales" and "SALES" both
// give "sales", while "Sales " keeps its space and stays a different field.
std::string field_key(std::string_view name) { return quarn_core::unicode::ascii_lower(name); }

namespace {
// In the order of PivotFunc.
constexpr std::array<std::string_view, 11> kFuncCaptions = {"Sum", "Count",  "Average", "Max", "Min", "Product",
                                                            "Count", "StdDev", "StdDevp", "Var", "Varp"};
}  // namespace

// Looks the caption up by the function's numeric value, so a new PivotFunc needs its caption at
// the same position in the table. Count and CountNumbers both find "Count" there, which is why the
// commands' wording is chosen before the lookup.
std::string_view func_caption(PivotFunc func, CaptionStyle style) {
  if (func == PivotFunc::CountNumbers && style == CaptionStyle::Commands) return "Count Numbers";
  const auto at = static_cast<std::size_t>(func);
  // A value beyond the table reads as "Sum" instead of indexing past its end.
  return at < kFuncCaptions.size() ? kFuncCaptions[at] : kFuncCaptions[0];
}

// The field name is copied in as given. In the Files style Count and CountNumbers over "Qty" both
// yield "Count of Qty", so this text alone does not identify the function.
std::string default_value_name(PivotFunc func, std::string_view field, CaptionStyle style) {
  std::string out(func_caption(func, style));
  out += " of ";
  out += field;
  return out;
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {

using quarn_model::features::PivotCalcField;
using quarn_model::features::PivotField;
using quarn_model::features::PivotFilter;
using quarn_model::features::PivotTable;
using quarn_model::features::PivotValue;

// The position of the values pseudo-field: a machine-word index or null.
struct OptUsize {
  // Null has to be tried first: take_null reports whether one was there, and only when it was not
  // is a number read. Null becomes an empty optional, which differs from 0, the first position.
  static Result<std::optional<std::size_t>> read(Reader& r) {
    auto n = r.take_null();
    QUARN_TRY(n);
    if (*n) return std::optional<std::size_t>{};
    auto v = Usize::read(r);
    QUARN_TRY(v);
    return std::optional<std::size_t>(*v);
  }
  static void write(Writer& w, const std::optional<std::size_t>& v) {
    if (v) w.u64(*v);
    else w.null();
  }
};

constexpr auto kFieldFields = std::make_tuple(
    field("source_col", &PivotField::source_col).defaulted(), field("sort", &PivotField::sort).defaulted(),
    field("date_group", &PivotField::date_group).defaulted(),
    field("collapsed_items", &PivotField::collapsed_items).defaulted(),
    field("item_order", &PivotField::item_order).defaulted());

constexpr auto kValueFields = std::make_tuple(
    field("source_col", &PivotValue::source_col).defaulted(), field("func", &PivotValue::func).defaulted(),
    field("name", &PivotValue::name).defaulted(), field("show_as", &PivotValue::show_as).defaulted(),
    field("number_format", &PivotValue::number_format).defaulted());

// An absent `selected` key leaves the optional empty, which lets every item through, while a list
// with no entries lets none; the two must stay distinct through a save and a load.
constexpr auto kFilterFields = std::make_tuple(field("source_col", &PivotFilter::source_col).defaulted(),
                                               field("selected", &PivotFilter::selected).defaulted());

constexpr auto kCalcFields = std::make_tuple(field("name", &PivotCalcField::name).defaulted(),
                                             field("formula", &PivotCalcField::formula).defaulted());

// The order here is the order of the written keys and of the array form, so moving an entry
// changes what older arrays mean; a new one belongs at the end. `values_position` names its codec
// explicitly, while the other entries leave it to the member's type.
constexpr auto kTableFields = std::make_tuple(
    field("id", &PivotTable::id).defaulted(), field("name", &PivotTable::name).defaulted(),
    field("source", &PivotTable::source).defaulted(), field("anchor", &PivotTable::anchor).defaulted(),
    field("rows", &PivotTable::rows).defaulted(), field("columns", &PivotTable::columns).defaulted(),
    field("values", &PivotTable::values).defaulted(), field("filters", &PivotTable::filters).defaulted(),
    field("layout", &PivotTable::layout).defaulted(),
    field("enable_show_details", &PivotTable::enable_show_details).defaulted(),
    field("grand_totals_rows", &PivotTable::grand_totals_rows).defaulted(),
    field("grand_totals_cols", &PivotTable::grand_totals_cols).defaulted(),
    field("subtotals", &PivotTable::subtotals).defaulted(),
    field("subtotals_top", &PivotTable::subtotals_top).defaulted(), field("style", &PivotTable::style).defaulted(),
    field("show_headers", &PivotTable::show_headers).defaulted(),
    field("last_range", &PivotTable::last_range).defaulted(),
    field("calculated_fields", &PivotTable::calculated_fields).defaulted(),
    field("values_on_rows", &PivotTable::values_on_rows).defaulted(),
    field<OptUsize>("values_position", &PivotTable::values_position).defaulted(),
    field("row_header_caption", &PivotTable::row_header_caption).defaulted(),
    field("col_header_caption", &PivotTable::col_header_caption).defaulted(),
    field("grand_total_caption", &PivotTable::grand_total_caption).defaulted(),
    field("data_caption", &PivotTable::data_caption).defaulted(),
    field("all_caption", &PivotTable::all_caption).defaulted(),
    field("multiple_items_caption", &PivotTable::multiple_items_caption).defaulted(),
    field("item_total_caption", &PivotTable::item_total_caption).defaulted(),
    field("values_row", &PivotTable::values_row).defaulted());

}  // namespace

Result<PivotField> Codec<PivotField>::read(Reader& r) { return read_record<PivotField>(r, "PivotField", kFieldFields); }
void Codec<PivotField>::write(Writer& w, const PivotField& f) { write_record(w, f, kFieldFields); }

Result<PivotValue> Codec<PivotValue>::read(Reader& r) { return read_record<PivotValue>(r, "PivotValue", kValueFields); }
void Codec<PivotValue>::write(Writer& w, const PivotValue& v) { write_record(w, v, kValueFields); }

Result<PivotFilter> Codec<PivotFilter>::read(Reader& r) {
  return read_record<PivotFilter>(r, "PivotFilter", kFilterFields);
}
void Codec<PivotFilter>::write(Writer& w, const PivotFilter& f) { write_record(w, f, kFilterFields); }

Result<PivotCalcField> Codec<PivotCalcField>::read(Reader& r) {
  return read_record<PivotCalcField>(r, "PivotCalcField", kCalcFields);
}
void Codec<PivotCalcField>::write(Writer& w, const PivotCalcField& c) { write_record(w, c, kCalcFields); }

// `report_lines` and `kept` have no entry in the table, so after a read they hold their defaults:
// nothing recorded and nothing kept. Their equality is always true, so that loss does not make a
// reloaded definition compare unequal.
Result<PivotTable> Codec<PivotTable>::read(Reader& r) { return read_record<PivotTable>(r, "PivotTable", kTableFields); }
void Codec<PivotTable>::write(Writer& w, const PivotTable& p) { write_record(w, p, kTableFields); }

}  // namespace quarn_core::json
