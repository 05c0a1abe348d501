/*
 * Changes which fields an existing PivotTable shows and how, and reports them. Editing commands
 * parse their parameters first and hand a step to the shared update routine, which runs it on a
 * copy of the table, stores the copy and refreshes the output only if the step succeeded. Steps
 * compare names with same_field and store the source's or calculated field's own spelling. Fields
 * enter and leave the axes through helpers that also keep the place of the Σ Values entry right,
 * so the axis lists should not be resized directly. The reading commands work on the document
 * without a transaction.
 */
#include "engine/cmd/pivot/fields.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/pivot/create.h"
#include "engine/cmd/pivot/params.h"
#include "engine/pivot/sheets.h"
#include "pivot/items.h"
#include "pivot/calc.h"
#include "engine/params.h"
#include "engine/pivot/refresh.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::pivot::fields {

namespace {

using quarn_pivot::same_field;
using quarn_model::PivotCalcField;
using quarn_model::PivotDateGroup;
using quarn_model::PivotFilter;
using quarn_model::PivotValue;
using quarn_model::Workbook;

// Limit on the value fields of one table; add_to_area applies it.
constexpr std::size_t kMaxValueFields = 256;
// Stands for the place of the value captions on an axis, not for a source column. No area list
// contains it, so move_field has to test for it before looking up a field.
constexpr std::string_view kValuesField = "\u03a3 Values";

std::vector<PivotField>& axis(PivotTable& p, bool rows) { return rows ? p.rows : p.columns; }

// The Σ Values position after the field at `index` of an axis came in.
void after_insert(PivotTable& p, bool rows, std::size_t index) {
  // Nothing to do when the other axis changed, or when no position is stored, which places Σ
  // Values after all fields of its axis.
  if (rows != p.values_on_rows || !p.values_position) return;
  // The position is the index of the field that Σ Values precedes. With rows A, B and position 1,
  // inserting X at 1 gives A, X, B and position 2, still right before B; inserting at 2 leaves
  // position 1.
  if (index <= *p.values_position) ++*p.values_position;
  // A stored position is always smaller than the number of fields; the place at the end is
  // expressed by no position.
  if (*p.values_position >= axis(p, rows).size()) p.values_position.reset();
}

// ... and after the field at `index` went out.
void after_remove(PivotTable& p, bool rows, std::size_t index) {
  if (rows != p.values_on_rows || !p.values_position) return;
  // With rows A, B, C and position 2, removing A gives position 1, still before C. Removing C
  // itself leaves 2, which no longer lies inside the list, so the next line clears it.
  if (index < *p.values_position) --*p.values_position;
  if (*p.values_position >= axis(p, rows).size()) p.values_position.reset();
}

// Takes the first field of the axis named `name`, keeping the position upkeep.
std::optional<PivotField> take_one(PivotTable& p, bool rows, std::string_view name) {
  auto& list = axis(p, rows);
  const auto it = std::ranges::find_if(list, [&](const PivotField& f) { return same_field(f.source_col, name); });
  if (it == list.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(it - list.begin());
  // Moved out before the erase, which would destroy the field and invalidate the iterator. The
  // index is taken earlier for the same reason.
  PivotField out = std::move(*it);
  list.erase(it);
  // Must follow the erase, because after_remove compares the position with the shortened list.
  after_remove(p, rows, index);
  return out;
}

// The value field captioned `name`, else the first summarising it.
std::vector<PivotValue>::iterator find_value(PivotTable& p, std::string_view name) {
  // The captions of the whole list are tried before any source column, so a later value captioned
  // `Sales` wins over an earlier one that summarises Sales.
  auto it = std::ranges::find_if(p.values, [&](const PivotValue& v) { return same_field(v.name, name); });
  if (it == p.values.end())
    it = std::ranges::find_if(p.values, [&](const PivotValue& v) { return same_field(v.source_col, name); });
  return it;
}

// For values and filters only; axis fields go through insert_axis_field. No position means the
// end, and a larger one is clamped: position 9 in a list of three inserts at 3.
template <class T>
void insert_at(std::vector<T>& list, std::optional<std::size_t> position, T item) {
  const std::size_t at = std::min(position.value_or(list.size()), list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

bool is_calculated(const PivotTable& p, std::string_view name) {
  return std::ranges::any_of(p.calculated_fields, [&](const PivotCalcField& c) { return same_field(c.name, name); });
}

Result<Json> move_values_field(std::string_view context, PivotTable& p, std::string_view from, std::string_view to,
                               std::optional<std::size_t> position) {
  // Σ Values is on exactly one axis, given by `values_on_rows`, so `from` has to name that one.
  if (from != (p.values_on_rows ? "rows" : "columns"))
    return std::unexpected(bad(context, fmt::format("`{}` isn't in the {} area", kValuesField, from)));
  if (to != "rows" && to != "columns")
    return std::unexpected(other("The field you are moving cannot be placed in that PivotTable area."));
  // No list changes: moving Σ Values only switches the flag and sets the position.
  p.values_on_rows = to == "rows";
  // A position is kept only on the rows and only in front of an existing field. With two row
  // fields, 1 is stored, while 2 means the end and clears it. On the columns the entry goes last.
  if (position && p.values_on_rows && *position < p.rows.size())
    p.values_position = *position;
  else
    p.values_position.reset();
  return Json{{"field", kValuesField}, {"to", to}};
}

// Moves a field to another place in the area it is in.
Result<void> move_within(std::string_view context, PivotTable& p, std::string_view field, std::string_view area,
                         std::optional<std::size_t> position) {
  if (area == "values") {
    const auto it = find_value(p, field);
    if (it == p.values.end()) return std::unexpected(bad(context, fmt::format("`{}` isn't in the values area", field)));
    // The item leaves the list before the new place is worked out, so `position` counts without
    // it: moving A in A, B, C to 2 gives B, C, A.
    PivotValue v = std::move(*it);
    p.values.erase(it);
    insert_at(p.values, position, std::move(v));
  } else if (area == "filters") {
    const auto it = std::ranges::find_if(p.filters, [&](const PivotFilter& f) { return same_field(f.source_col, field); });
    if (it == p.filters.end())
      return std::unexpected(bad(context, fmt::format("`{}` isn't in the filters area", field)));
    // The whole filter moves, so its selection is kept.
    PivotFilter f = std::move(*it);
    p.filters.erase(it);
    insert_at(p.filters, position, std::move(f));
  } else {
    const bool rows = area == "rows";
    // Only the first match moves; another level of a grouped date stays where it is.
    auto f = take_one(p, rows, field);
    if (!f) return std::unexpected(bad(context, fmt::format("`{}` isn't in the {} area", field, area)));
    insert_axis_field(p, rows, std::move(*f), position);
  }
  return {};
}

// The words are lower case because show_as_word lowers the text before comparing. `none` is a
// second word for `normal`.
constexpr std::array<std::pair<std::string_view, quarn_model::PivotShowAs>, 7> kShowAs = {{
    {"normal", quarn_model::PivotShowAs::Normal},
    {"none", quarn_model::PivotShowAs::Normal},
    {"percentofgrandtotal", quarn_model::PivotShowAs::PercentOfGrandTotal},
    {"percentofcolumntotal", quarn_model::PivotShowAs::PercentOfColumnTotal},
    {"percentofrowtotal", quarn_model::PivotShowAs::PercentOfRowTotal},
    {"runningtotal", quarn_model::PivotShowAs::RunningTotal},
    {"rank", quarn_model::PivotShowAs::Rank},
}};

std::optional<quarn_model::PivotShowAs> show_as_word(std::string_view text) {
  // Makes the camelCase words that pivot_json writes acceptable as input, such as
  // `percentOfRowTotal`. Blanks are not trimmed.
  const std::string lower = quarn_core::unicode::ascii_lower(text);
  for (const auto& [word, v] : kShowAs)
    if (word == lower) return v;
  return std::nullopt;
}

// Whether a caption is the one the function gave (in any case), or that one
// numbered to keep it unique.
bool automatic_caption(const PivotValue& v) {
  // Has to be called while the value still has its former function, since the expected caption is
  // built from it.
  const std::string base = auto_name(v.func, v.source_col);
  if (same_field(v.name, base)) return true;
  // The numbered form is the one unique_value_name makes, digits directly after the caption. If
  // the automatic caption is `X`, then `X2` counts as automatic and `X 2` as the user's own.
  if (v.name.size() <= base.size() || !v.name.starts_with(base)) return false;
  return std::ranges::all_of(std::string_view(v.name).substr(base.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Runs `step` on a copy of the addressed table and makes the result take effect. The step may
// change the copy freely and return an error at any point; its JSON goes back to the caller with
// the refreshed range added.
Result<Json> update(Session& session, const Json& params, const Step& step) {
  auto at = find_pivot(session, params);
  QUARN_TRY(at);
  const auto [sheet, index] = *at;
  const bool replace = params::replace_param(params);
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    Workbook& wb = ctx.workbook;
    auto found = pivot_at(wb, {sheet, index});
    QUARN_TRY(found);
    // Until the step has succeeded the stored table is untouched, so steps need no undo of their
    // own.
    PivotTable copy = **found;
    // Read for each edit, so a step resolves names and numeric columns against the source as it is
    // now.
    auto source = quarn_engine::pivot::read_source(wb, copy.source, sheet);
    if (!source) return std::unexpected(other(std::move(source.error())));
    auto out = step(copy, *source);
    if (!out) return out;
    // The refresh reads the rows again.
    source->records = quarn_pivot::Records();
    // The table is found by its index again, which works because steps get only the copy and
    // cannot add or remove tables.
    auto s = ctx.sheet_mut(sheet);
    QUARN_TRY(s);
    (*s)->pivots[index] = std::move(copy);
    // Works on the stored table, so the copy has to be in place by now.
    auto range = quarn_engine::pivot::refresh(wb, sheet, index, replace);
    if (!range) return std::unexpected(other(std::move(range.error())));
    ctx.full_recalc = true;
    // A step without a result of its own may return null; it becomes an object so that `range` can
    // be added.
    if (out->is_null()) *out = Json::object();
    if (out->is_object()) (*out)["range"] = range->a1();
    return out;
  });
}

// Gives the name in the source's spelling, so stored fields do not depend on how the caller typed
// it.
Result<std::string> canonical(std::string_view context, const Source& source, std::string_view name) {
  if (const auto col = source.col(name)) return source.names[*col];
  return std::unexpected(bad(context, fmt::format("no field `{}` in the source data", name)));
}

Result<std::string> canonical_any(std::string_view context, const PivotTable& pivot, const Source& source,
                                  std::string_view name) {
  // Source columns come before calculated fields, so a column wins if both match.
  if (const auto col = source.col(name)) return source.names[*col];
  for (const PivotCalcField& c : pivot.calculated_fields)
    if (same_field(c.name, name)) return c.name;
  // The source was searched above, so this call only produces the error for an unknown name.
  return canonical(context, source, name);
}

bool in_axes(const PivotTable& pivot, std::string_view name) {
  const auto named = [&](const PivotField& f) { return same_field(f.source_col, name); };
  return std::ranges::any_of(pivot.rows, named) || std::ranges::any_of(pivot.columns, named);
}

std::optional<PivotField> take_from_axes(PivotTable& pivot, std::string_view name) {
  // Every match is removed, not just one, because a date can stand on an axis at several levels.
  // With Date by years and then months in the rows, both go and the one by years is returned; rows
  // are searched before columns.
  std::optional<PivotField> first;
  for (const bool rows : {true, false}) {
    while (auto f = take_one(pivot, rows, name))
      if (!first) first = std::move(f);
  }
  return first;
}

void insert_axis_field(PivotTable& pivot, bool rows, PivotField field, std::optional<std::size_t> position) {
  auto& list = axis(pivot, rows);
  // The clamped index is also what after_insert needs; the requested one could lie past the end
  // and would not show where the field went.
  const std::size_t at = std::min(position.value_or(list.size()), list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(field));
  after_insert(pivot, rows, at);
}

Result<void> add_to_area(PivotTable& pivot, const Source& source, const Placement& request) {
  // A name counts as calculated only when the source has no such column, in line with the order in
  // canonical_any.
  const bool calculated = !source.col(request.field) && is_calculated(pivot, request.field);
  if (calculated && request.area != "values")
    return std::unexpected(other("A calculated field can only be placed in the Values area."));
  auto resolved = canonical_any(request.context, pivot, source, request.field);
  QUARN_TRY(resolved);
  const std::string& name = *resolved;
  if (request.area == "rows" || request.area == "columns") {
    // A field that is already on an axis is moved, so it may pass even when the limit is reached.
    if (!in_axes(pivot, name) && pivot.rows.size() + pivot.columns.size() >= kMaxAxisFields)
      return std::unexpected(other(fmt::format("A PivotTable can have at most {} row and column fields.", kMaxAxisFields)));
    // A moved field keeps its sorting, date grouping and collapsed items; a new one starts with
    // defaults.
    PivotField field = take_from_axes(pivot, name).value_or(PivotField{name, {}, {}, {}, {}});
    // A filter without a selection only marks a place in the filters area, so it goes when the
    // field moves to an axis. One with a selection stays and now narrows the axis field.
    std::erase_if(pivot.filters, [&](const PivotFilter& f) { return !f.selected && same_field(f.source_col, name); });
    insert_axis_field(pivot, request.area == "rows", std::move(field), request.position);
  } else if (request.area == "values") {
    // Refuses when 256 value fields are present, so the last one allowed is the 256th. The axes
    // are not touched in this branch.
    if (pivot.values.size() > kMaxValueFields - 1)
      return std::unexpected(other(fmt::format("A PivotTable can have at most {} value fields.", kMaxValueFields)));
    // An explicit function wins. Without one, calculated fields and numeric columns are summed and
    // the rest are counted.
    PivotFunc func = PivotFunc::Count;
    if (request.func)
      func = *request.func;
    else if (calculated)
      func = PivotFunc::Sum;
    else if (const auto col = source.col(name); col && source.numeric[*col])
      func = PivotFunc::Sum;
    std::string caption;
    // A caption of blanks only counts as none and is replaced by the automatic one.
    if (!request.caption || quarn_core::unicode::trim(*request.caption).empty()) {
      caption = auto_name(func, name);
    } else {
      // A caption equal to a source column would make the name ambiguous. Only a caption from the
      // caller is tested.
      if (source.col(*request.caption)) return std::unexpected(other("PivotTable field name already exists."));
      caption = *request.caption;
    }
    PivotValue v;
    v.source_col = name;
    v.func = func;
    // A caption in use is numbered instead of refused, so a second `Total` becomes `Total2`.
    v.name = unique_value_name(pivot, caption, std::nullopt);
    insert_at(pivot.values, request.position, std::move(v));
  } else {
    (void)take_from_axes(pivot, name);
    // The field has just left both axes. A filter it already has is taken out and inserted again
    // at the requested position, which keeps its selection and avoids a second filter for the same
    // field.
    const auto it = std::ranges::find_if(pivot.filters, [&](const PivotFilter& f) { return same_field(f.source_col, name); });
    PivotFilter f{name, std::nullopt};
    if (it != pivot.filters.end()) {
      f = std::move(*it);
      pivot.filters.erase(it);
    }
    insert_at(pivot.filters, request.position, std::move(f));
  }
  return {};
}

Result<std::string> remove_from_area(std::string_view context, PivotTable& pivot, std::string_view name,
                                     std::string_view area) {
  if (area == "rows" || area == "columns") {
    // Takes one field only, so a date grouped at two levels needs two calls to leave the axis.
    auto f = take_one(pivot, area == "rows", name);
    if (!f) return std::unexpected(bad(context, fmt::format("`{}` isn't in the {} area", name, area)));
    // The field's filter goes with it even if it has a selection. move_field therefore copies the
    // filter before it calls this.
    std::erase_if(pivot.filters, [&](const PivotFilter& e) { return same_field(e.source_col, f->source_col); });
    return f->source_col;
  }
  if (area == "values") {
    // `name` may be a caption or a source column, but the source column is returned, so a caller
    // can place the field elsewhere with it.
    const auto it = find_value(pivot, name);
    if (it == pivot.values.end())
      return std::unexpected(bad(context, fmt::format("`{}` isn't in the values area", name)));
    // Copied first, as the erase destroys the value it is read from.
    std::string col = it->source_col;
    pivot.values.erase(it);
    return col;
  }
  // A filter on an axis field belongs to that axis and not to the filters area, so it isn't found
  // here.
  const auto it = std::ranges::find_if(pivot.filters, [&](const PivotFilter& f) {
    return same_field(f.source_col, name) && !in_axes(pivot, f.source_col);
  });
  if (it == pivot.filters.end()) return std::unexpected(bad(context, fmt::format("`{}` isn't in the filters area", name)));
  std::string col = it->source_col;
  pivot.filters.erase(it);
  return col;
}

std::string auto_name(PivotFunc func, std::string_view field) {
  return quarn_model::features::default_value_name(func, field, quarn_model::features::CaptionStyle::Commands);
}

// Gives `base` or, if it is taken, the first free number from 2 on: with `Total` and `Total2`
// present, `Total3`. When all numbers up to 9999 are taken it returns `base` itself.
std::string unique_value_name(const PivotTable& pivot, const std::string& base, std::optional<std::size_t> except) {
  const auto taken = [&](std::string_view text) {
    for (std::size_t i = 0; i < pivot.values.size(); ++i)
      if (i != except && same_field(pivot.values[i].name, text)) return true;
    return false;
  };
  if (!taken(base)) return base;
  for (int n = 2; n <= 9999; ++n) {
    std::string candidate = fmt::format("{}{}", base, n);
    if (!taken(candidate)) return candidate;
  }
  return base;
}

bool is_values_field(const Source& source, std::string_view field) {
  const std::string_view t = quarn_core::unicode::trim(field);
  // The caption with the sign must match exactly. The plain word `values` works in any case, but
  // only while the source has no column of that name, which would then be meant.
  if (t == kValuesField) return true;
  return same_field(t, "values") && !source.col("values");
}

Result<Json> add_field(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.addField";
  auto field = params::field_param(kId, params);
  QUARN_TRY(field);
  auto area = params::area_param(kId, params::text_param(params, "area"));
  QUARN_TRY(area);
  auto func = params::func_text(kId, params);
  QUARN_TRY(func);
  std::optional<std::string> caption;
  if (const auto name = params::text_param(params, "name")) caption = std::string(*name);
  // Without a position the field goes to the end of its area.
  const auto position = params::position_param(params, "position");
  return update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    if (auto r = add_to_area(p, source, {position, kId, *field, *area, caption, *func}); !r)
      return std::unexpected(r.error());
    // Resolved again so that the reply carries the stored spelling rather than the caller's.
    auto resolved = canonical_any(kId, p, source, *field);
    QUARN_TRY(resolved);
    return Json{{"area", *area}, {"field", *resolved}};
  });
}

Result<Json> remove_field(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.removeField";
  auto field = params::field_param(kId, params);
  QUARN_TRY(field);
  // Stays empty when no area is given, which means removing the field wherever it is.
  std::optional<std::string> area;
  if (const auto text = params::text_param(params, "area")) {
    auto a = params::area_param(kId, text);
    QUARN_TRY(a);
    area = std::move(*a);
  }
  return update(session, params, [&](PivotTable& p, const Source&) -> Result<Json> {
    if (area) {
      if (auto r = remove_from_area(kId, p, *field, *area); !r) return std::unexpected(r.error());
      return Json::object();
    }
    // All four areas are tried. The call stands left of `||`, so it runs even after an earlier
    // area had the field; the other way round, the removal would stop at the first hit.
    bool removed = false;
    for (const std::string_view a : {"rows", "columns", "values", "filters"})
      removed = remove_from_area(kId, p, *field, a).has_value() || removed;
    if (!removed) return std::unexpected(bad(kId, fmt::format("`{}` isn't in the PivotTable", *field)));
    return Json::object();
  });
}

Result<Json> move_field(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.moveField";
  auto field = params::field_param(kId, params);
  QUARN_TRY(field);
  auto from = params::area_param(kId, params::text_param(params, "from"));
  QUARN_TRY(from);
  auto to = params::area_param(kId, params::text_param(params, "to"));
  QUARN_TRY(to);
  const auto position = params::position_param(params, "position");
  return update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    // Comes first because Σ Values is in no list, and the lookups below would report it as
    // missing.
    if (is_values_field(source, *field)) return move_values_field(kId, p, *from, *to, position);
    // Within one area the item itself is moved, so captions, functions and selections survive.
    // Between areas it is removed and added again.
    if (*from == *to) {
      if (auto r = move_within(kId, p, *field, *from, position); !r) return std::unexpected(r.error());
      return Json::object();
    }
    const auto named = [&](const PivotField& f) { return same_field(f.source_col, *field); };
    // Copied before the removal, which discards the field; add_to_area would then create one with
    // default settings.
    std::optional<PivotField> kept;
    if (auto it = std::ranges::find_if(p.rows, named); it != p.rows.end())
      kept = *it;
    else if (auto jt = std::ranges::find_if(p.columns, named); jt != p.columns.end())
      kept = *jt;
    // Copied for the same reason: taking a field off an axis also erases its filter.
    std::optional<PivotFilter> kept_filter;
    if (auto it = std::ranges::find_if(p.filters, [&](const PivotFilter& f) { return same_field(f.source_col, *field); });
        it != p.filters.end())
      kept_filter = *it;
    auto name = remove_from_area(kId, p, *field, *from);
    QUARN_TRY(name);
    // Function and caption are left empty, so a field that arrives in the values area gets the
    // defaults.
    if (auto r = add_to_area(p, source, {position, kId, *name, *to, std::nullopt, std::nullopt}); !r)
      return std::unexpected(r.error());
    if (*to == "rows" || *to == "columns") {
      auto& list = axis(p, *to == "rows");
      const auto it = std::ranges::find_if(list, [&](const PivotField& f) { return same_field(f.source_col, *name); });
      // Puts back sorting, grouping and collapsed items. The name is the same, so the list's
      // length and the Σ Values position stay right.
      if (it != list.end() && kept) *it = *kept;
      const bool has_filter =
          std::ranges::any_of(p.filters, [&](const PivotFilter& f) { return same_field(f.source_col, *name); });
      // Restores a filter that had a selection, unless add_to_area left one in place. Moving a
      // filtered Region from rows to columns thus keeps its selected items, and moving it out of
      // the filters area does too.
      if (kept_filter && kept_filter->selected && !has_filter) p.filters.push_back(*kept_filter);
    }
    return Json{{"field", *name}, {"to", *to}};
  });
}

Result<Json> value_settings(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.valueSettings";
  const auto field = params::text_param(params, "field");
  const auto index = params::position_param(params, "index");
  auto func = params::func_text(kId, params);
  QUARN_TRY(func);
  std::optional<quarn_model::PivotShowAs> show_as;
  if (const auto text = params::text_param(params, "showAs")) {
    show_as = show_as_word(*text);
    if (!show_as) return std::unexpected(bad(kId, fmt::format("unknown showAs `{}`", *text)));
  }
  const auto name = params::text_param(params, "name");
  const Json* format = ::quarn_engine::params::member(params, "numberFormat");
  return update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    // `index` wins over `field`, which helps when one column is summarised several times. With
    // neither, index 0 is used, provided that the table has exactly one value field.
    std::size_t at = 0;
    if (index) {
      if (*index >= p.values.size()) return std::unexpected(bad(kId, "no value field at that index"));
      at = *index;
    } else if (field) {
      const auto it = find_value(p, *field);
      if (it == p.values.end()) return std::unexpected(bad(kId, fmt::format("`{}` isn't in the values area", *field)));
      at = static_cast<std::size_t>(it - p.values.begin());
    } else if (p.values.size() != 1) {
      return std::unexpected(bad(kId, "pass `field` or `index`"));
    }
    PivotValue v = p.values[at];
    if (*func) {
      // Asked before the function changes, because the test compares the caption with the one the
      // present function gives.
      const bool automatic = automatic_caption(v);
      v.func = **func;
      // Only an automatic caption follows the function; one the user chose stays. Passing `at`
      // keeps the value's own caption from counting as taken.
      if (automatic) v.name = unique_value_name(p, auto_name(v.func, v.source_col), at);
    }
    // An explicit name is applied after the automatic one and so replaces it. Unlike in
    // add_to_area, a caption in use is refused here, not numbered.
    if (name) {
      const std::string_view trimmed = quarn_core::unicode::trim(*name);
      if (trimmed.empty()) return std::unexpected(other("The name isn't valid."));
      bool taken = source.col(trimmed).has_value();
      for (std::size_t i = 0; i < p.values.size(); ++i)
        if (i != at && same_field(p.values[i].name, trimmed)) taken = true;
      if (taken) return std::unexpected(other("PivotTable field name already exists."));
      v.name = std::string(trimmed);
    }
    if (show_as) v.show_as = *show_as;
    // A missing parameter leaves the format alone, while null or an empty string clears it. Codes
    // of more than 255 bytes are refused.
    if (format) {
      if (format->is_null() || (format->is_string() && format->get_ref<const std::string&>().empty()))
        v.number_format.reset();
      else if (format->is_string() && format->get_ref<const std::string&>().size() <= 255)
        v.number_format = format->get<std::string>();
      else
        return std::unexpected(bad(kId, "`numberFormat` is a format code or null"));
    }
    p.values[at] = v;
    return Json{{"name", v.name}};
  });
}

Result<Json> calculated_field(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.calculatedField";
  constexpr std::size_t kMaxCalculated = 256;
  const auto given = params::text_param(params, "name");
  // Without a name nothing is edited: the call asks the interface to open its dialog with a
  // proposed name and returns null.
  if (!given) {
    auto at = find_pivot(session, params);
    QUARN_TRY(at);
    const DocState* doc = session.active_doc();
    if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
    auto found = pivot_at(*doc->workbook, *at);
    QUARN_TRY(found);
    const PivotTable& p = **found;
    std::string proposed;
    // Takes the lowest number whose name no calculated field has, so with Field1 and Field3
    // present it proposes Field2.
    for (std::size_t n = 1;; ++n) {
      proposed = fmt::format("Field{}", n);
      if (std::ranges::none_of(p.calculated_fields, [&](const PivotCalcField& c) {
            return same_field(quarn_core::unicode::trim(c.name), proposed);
          }))
        break;
    }
    session.request_ui(
        session::UiDialog{"pivotCalculatedField", Json{{"formula", "= 0"}, {"name", proposed}, {"pivot", p.name}}});
    return Json(nullptr);
  }
  const std::string name(quarn_core::unicode::trim(*given));
  // The limit counts characters rather than bytes, so it works on the decoded length.
  const std::size_t chars = quarn_core::unicode::length(name);
  if (chars < 1 || chars > 255) return std::unexpected(bad(kId, "`name` must be 1 to 255 characters"));
  const bool remove = ::quarn_engine::params::bool_param(params, "delete").value_or(false);
  std::optional<std::string> formula;
  if (const auto f = params::text_param(params, "formula")) {
    const std::string_view t = quarn_core::unicode::trim(*f);
    // Formulas are stored with a leading `=`: `Price*2` becomes `=Price*2`, and one that has the
    // sign is only trimmed.
    formula = t.starts_with('=') ? std::string(t) : fmt::format("={}", t);
  }
  const bool as_value = ::quarn_engine::params::bool_param(params, "values").value_or(true);
  // A deletion needs the name only; adding or changing a field needs a formula as well.
  if (!remove && !formula) return std::unexpected(bad(kId, "missing `formula`"));
  return update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    const auto it = std::ranges::find_if(p.calculated_fields, [&](const PivotCalcField& c) {
      return same_field(c.name, name);
    });
    if (remove) {
      if (it == p.calculated_fields.end())
        return std::unexpected(bad(kId, fmt::format("no calculated field `{}`", name)));
      p.calculated_fields.erase(it);
      // Value fields that summarise the deleted field go too, since they would otherwise name a
      // field that no longer exists.
      std::erase_if(p.values, [&](const PivotValue& v) { return same_field(v.source_col, name); });
      return Json{{"deleted", true}, {"name", name}};
    }
    if (source.col(name)) return std::unexpected(other("PivotTable field name already exists."));
    // Decided now because the push_back below can invalidate `it`.
    const bool is_new = it == p.calculated_fields.end();
    if (is_new) {
      // Only a new field counts against the limit; changing a formula works even when the table is
      // full.
      if (p.calculated_fields.size() >= kMaxCalculated)
        return std::unexpected(
            other(fmt::format("A PivotTable can have at most {} calculated fields.", kMaxCalculated)));
      p.calculated_fields.push_back(PivotCalcField{name, *formula});
    } else {
      it->formula = *formula;
    }
    // Built after the change so that the new formula is compiled together with the other
    // calculated fields and cycles through them show up. An error here discards the copy, and the
    // stored table keeps its former formulas.
    const quarn_pivot::calc::CalcSet set(p, source.names);
    const auto at = set.index(name);
    if (!at) return std::unexpected(other("There's no such calculated field."));
    if (const auto& compiled = set.compiled()[*at]; !compiled) return std::unexpected(bad(kId, compiled.error()));
    if (set.is_cyclic(*at)) return std::unexpected(bad(kId, fmt::format("`{}` refers to itself through its formula", name)));
    // A changed field is not added again, and `values` set to false creates the field without
    // showing it.
    if (is_new && as_value &&
        std::ranges::none_of(p.values, [&](const PivotValue& v) { return same_field(v.source_col, name); })) {
      if (auto r = add_to_area(p, source, {std::nullopt, kId, name, "values", std::nullopt, std::nullopt}); !r)
        return std::unexpected(r.error());
    }
    Json list = Json::array();
    for (const PivotCalcField& c : p.calculated_fields) list.push_back(Json{{"formula", c.formula}, {"name", c.name}});
    return Json{{"calculatedFields", std::move(list)}, {"formula", *formula}, {"name", name}};
  });
}

Result<Json> fields(Session& session, const Json& params) {
  auto at = find_pivot(session, params);
  QUARN_TRY(at);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  const auto [sheet, index] = *at;
  auto found = pivot_at(wb, *at);
  QUARN_TRY(found);
  const PivotTable& p = **found;
  Json out = create::pivot_json(wb.sheets, sheet, p);
  // A source that cannot be read does not fail the command. The table is still described, and the
  // reason goes into `error` below.
  const auto source = quarn_engine::pivot::read_source(wb, p.source, sheet);
  Json list = Json::array();
  const auto summarised = [&](std::string_view name) {
    return std::ranges::any_of(p.values, [&](const PivotValue& v) { return same_field(v.source_col, name); });
  };
  if (source) {
    for (std::size_t c = 0; c < source->names.size(); ++c) {
      const std::string& name = source->names[c];
      const auto named = [&](const PivotField& f) { return same_field(f.source_col, name); };
      Json areas = Json::array();
      if (std::ranges::any_of(p.rows, named)) areas.push_back("rows");
      if (std::ranges::any_of(p.columns, named)) areas.push_back("columns");
      if (summarised(name)) areas.push_back("values");
      // The same rule as in remove_from_area: a filter on an axis field does not put the field in
      // the filters area.
      if (!in_axes(p, name) &&
          std::ranges::any_of(p.filters, [&](const PivotFilter& f) { return same_field(f.source_col, name); }))
        areas.push_back("filters");
      // `samples` holds at most five distinct labels of the column, ungrouped, as a preview of its
      // contents.
      list.push_back(Json{{"areas", std::move(areas)},
                          {"date", static_cast<bool>(source->dates[c])},
                          {"name", name},
                          {"numeric", static_cast<bool>(source->numeric[c])},
                          {"samples", quarn_pivot::distinct_labels(wb, *source, c, PivotDateGroup::None, 5)}});
    }
  }
  // Calculated fields are listed after the source columns and even when the source is unreadable,
  // since they are stored with the table. The values area is the only one they can be in.
  for (const PivotCalcField& c : p.calculated_fields)
    list.push_back(Json{{"areas", summarised(c.name) ? Json::array({"values"}) : Json::array()},
                        {"calculated", true},
                        {"date", false},
                        {"formula", c.formula},
                        {"name", c.name},
                        {"numeric", true},
                        {"samples", Json::array()}});
  out["fields"] = std::move(list);
  // The reply has either `records` or `error`, which tells a caller whether the source columns are
  // in the list.
  if (source)
    out["records"] = source->records.size();
  else
    out["error"] = source.error();
  return out;
}

Result<Json> list(Session& session, const Json&) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  Json out = Json::array();
  // Goes through the sheets in workbook order and needs no source data, so a table with a broken
  // source is listed like the others.
  for (std::size_t s = 0; s < wb.sheet_count(); ++s)
    for (const PivotTable& p : wb.sheet(s)->pivots) out.push_back(create::pivot_json(wb.sheets, s, p));
  return out;
}

}  // namespace quarn_engine::cmd::pivot::fields
