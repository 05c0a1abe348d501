/*
 * Handles the PivotTable commands that filter, sort, group, collapse, lay out, refresh, re-source
 * and delete. Most of them check their parameters first and then pass `fields::update` a step that
 * alters a working copy, so a malformed request fails before an edit starts. Steps that need a row
 * or column field get it through `axis_field`, while `subtotals` and `grand_totals` only rewrite
 * their parameters and hand over to `layout`. `refresh_all` and `delete_pivot` open their own
 * transaction, because one covers many PivotTables and the other leaves none to store.
 */
#include "engine/cmd/pivot/layout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/pivot/create.h"
#include "engine/cmd/pivot/fields.h"
#include "engine/cmd/pivot/params.h"
#include "engine/params.h"
#include "engine/pivot/sheets.h"
#include "pivot/items.h"
#include "pivot/charts.h"
#include "engine/pivot/refresh.h"
#include "pivot/source.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::pivot::layout {

namespace {

using quarn_pivot::same_field;
using quarn_pivot::Source;
using quarn_model::PivotField;
using quarn_model::PivotFilter;
using quarn_model::PivotTable;
using quarn_model::Workbook;

// Drops the axis fields the new source lacks, keeping the Σ Values position.
void drop_axis(PivotTable& p, bool rows, const std::vector<std::string>& headers, Json& dropped) {
  auto& list = rows ? p.rows : p.columns;
  // The index moves on only when a field is kept, since erasing shifts the next field into slot
  // `i`.
  for (std::size_t i = 0; i < list.size();) {
    if (quarn_pivot::find_name(headers, list[i].source_col)) {
      ++i;
      continue;
    }
    // The name is recorded before the erase; afterwards `list[i]` would be the following field or
    // past the end.
    dropped.push_back(list[i].source_col);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    // `values_position` counts slots on one axis only, so it is adjusted just when that axis is
    // the one being trimmed. With rows A, B, C and position 2, dropping A gives position 1 of two
    // fields. Dropping C as well leaves one field, and position 1 is no longer below the size, so
    // it is reset.
    if (rows == p.values_on_rows && p.values_position) {
      if (i < *p.values_position) --*p.values_position;
      if (*p.values_position >= list.size()) p.values_position.reset();
    }
  }
}

// Works on any list whose elements have a `source_col`. Names are appended to the `dropped` array
// shared with `drop_axis`, so a field used in two areas is reported twice.
template <class T>
void drop_missing(std::vector<T>& list, const std::vector<std::string>& headers, Json& dropped) {
  std::erase_if(list, [&](const T& e) {
    if (quarn_pivot::find_name(headers, e.source_col)) return false;
    dropped.push_back(e.source_col);
    return true;
  });
}

// Shared limit on item labels: a longer `selected` list is refused, a longer `items` list is cut
// short, and it is also the limit passed to `distinct_labels`.
constexpr std::size_t kMaxSelected = 100'000;

// Matches exactly, so the caller must lower-case the word first. An empty result means an unknown
// word, which differs from `PivotSort::None`, a valid order.
std::optional<quarn_model::PivotSort> order_word(std::string_view lower) {
  using quarn_model::PivotSort;
  constexpr std::pair<std::string_view, PivotSort> kWords[] = {
      {"asc", PivotSort::Asc},   {"a-z", PivotSort::Asc},     {"ascending", PivotSort::Asc},
      {"desc", PivotSort::Desc}, {"z-a", PivotSort::Desc},    {"descending", PivotSort::Desc},
      {"none", PivotSort::None}, {"manual", PivotSort::None}, {"source", PivotSort::None},
  };
  for (const auto& [word, v] : kWords)
    if (word == lower) return v;
  return std::nullopt;
}

// The labels `selected` names; none for every item.
Result<std::optional<std::vector<std::string>>> selected_param(const Json& params) {
  constexpr std::string_view kId = "pivot.filter";
  const Json* sel = ::quarn_engine::params::member(params, "selected");
  // Absent and null are both a success holding no list, which `filter` takes as a request to lift
  // the selection.
  if (sel == nullptr || sel->is_null()) return std::nullopt;
  if (sel->is_string()) return std::vector<std::string>{sel->get<std::string>()};
  if (!sel->is_array()) return std::unexpected(bad(kId, "`selected` is a list of item labels or null"));
  if (sel->size() > kMaxSelected) return std::unexpected(bad(kId, "too many items"));
  std::vector<std::string> labels;
  labels.reserve(sel->size());
  // Labels are compared as text, so other JSON values are turned into it: null becomes "(blank)"
  // and the number 2024 becomes "2024".
  for (const Json& e : *sel) labels.push_back(e.is_null() ? "(blank)" : e.is_string() ? e.get<std::string>() : e.dump());
  // An empty list is an error and not a synonym for null, as it would leave no item to show.
  if (labels.empty()) return std::unexpected(other("You must select at least one item."));
  return labels;
}

}  // namespace

// Searches rows before columns. The pointer refers to an element inside `pivot`, so it must not be
// used after either list gains or loses fields.
Result<PivotField*> axis_field(std::string_view context, PivotTable& pivot, std::string_view name) {
  for (auto* list : {&pivot.rows, &pivot.columns})
    for (PivotField& f : *list)
      if (same_field(f.source_col, name)) return &f;
  return std::unexpected(bad(context, fmt::format("`{}` isn't in the rows or columns area", name)));
}

Result<Json> filter(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.filter";
  auto field = params::field_param(kId, params);
  QUARN_TRY(field);
  auto selected = selected_param(params);
  QUARN_TRY(selected);
  // The selection was parsed outside the step; `*selected` is itself an optional, and its being
  // empty means every item.
  return fields::update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    auto name = fields::canonical(kId, source, *field);
    QUARN_TRY(name);
    const auto it = std::ranges::find_if(p.filters, [&](const PivotFilter& f) { return same_field(f.source_col, *name); });
    // An existing entry takes the new list. When the selection is lifted, the entry is erased if
    // the field also sits in rows or columns, where it stays in the report without it. Otherwise
    // only the selection is cleared, because erasing the entry would take the field out of the
    // filters altogether.
    if (it != p.filters.end()) {
      if (*selected)
        it->selected = *selected;
      else if (fields::in_axes(p, *name))
        p.filters.erase(it);
      else
        it->selected.reset();
    } else if (*selected) {
      // With neither an entry nor a selection nothing is added, so lifting a filter that isn't
      // there succeeds without change.
      p.filters.push_back(PivotFilter{*name, *selected});
    }
    return Json{{"field", *name}};
  });
}

Result<Json> sort(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.sort";
  auto field = params::field_param(kId, params);
  QUARN_TRY(field);
  // A missing `order` sorts ascending; "none" has to be asked for.
  const std::string lower = quarn_core::unicode::ascii_lower(params::text_param(params, "order").value_or("asc"));
  const auto order = order_word(lower);
  if (!order) return std::unexpected(bad(kId, fmt::format("unknown order `{}` (asc|desc|none)", lower)));
  return fields::update(session, params, [&](PivotTable& p, const Source&) -> Result<Json> {
    auto f = axis_field(kId, p, *field);
    QUARN_TRY(f);
    (*f)->sort = *order;
    return Json::object();
  });
}

Result<Json> group(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.group";
  auto field = params::field_param(kId, params);
  QUARN_TRY(field);
  const std::string_view by = params::text_param(params, "by").value_or("months");
  const auto grouping = params::grouping_text(kId, by);
  QUARN_TRY(grouping);
  return fields::update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    // Only real groupings need a numeric source column. Ungrouping skips the check, so it still
    // works on a field whose column has since turned to text.
    if (*grouping != quarn_model::PivotDateGroup::None) {
      const auto col = source.col(*field);
      if (!col) return std::unexpected(bad(kId, fmt::format("no field `{}` in the source data", *field)));
      if (!source.numeric[*col]) return std::unexpected(other("Cannot group that selection."));
    }
    // Grouping changes the item labels, so labels collapsed under the former grouping would no
    // longer match. They are cleared on every call, even when the grouping stays the same.
    auto f = axis_field(kId, p, *field);
    QUARN_TRY(f);
    (*f)->date_group = *grouping;
    (*f)->collapsed_items.clear();
    return Json::object();
  });
}

Result<Json> collapse(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.collapse";
  auto field = params::field_param(kId, params);
  QUARN_TRY(field);
  const bool collapsing = ::quarn_engine::params::bool_param(params, "collapse").value_or(true);
  std::optional<std::vector<std::string>> given;
  // Without an `items` array the command covers the whole field. An empty array is different:
  // `given` is set but holds nothing, so no item changes.
  if (const Json* items = ::quarn_engine::params::member(params, "items"); items != nullptr && items->is_array()) {
    given.emplace();
    // Extra entries are ignored without an error, and so are entries that aren't strings.
    const std::size_t n = std::min(items->size(), kMaxSelected);
    for (std::size_t i = 0; i < n; ++i)
      if ((*items)[i].is_string()) given->push_back((*items)[i].get<std::string>());
  }
  return fields::update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    std::vector<std::string> labels;
    if (given) {
      labels = *given;
    } else if (const auto col = source.col(*field)) {
      // The labels must be built with the grouping the field has now, or a field grouped by months
      // would get labels that match none of its items.
      auto group = quarn_model::PivotDateGroup::None;
      const auto named = [&](const PivotField& f) { return same_field(f.source_col, *field); };
      if (auto it = std::ranges::find_if(p.rows, named); it != p.rows.end())
        group = it->date_group;
      else if (auto jt = std::ranges::find_if(p.columns, named); jt != p.columns.end())
        group = jt->date_group;
      labels = quarn_pivot::distinct_labels(*session.active_doc()->workbook, source, *col, group, kMaxSelected);
    }
    auto f = axis_field(kId, p, *field);
    QUARN_TRY(f);
    auto& collapsed = (*f)->collapsed_items;
    // Labels are compared with `same_field`, the same rule as for field names, both when adding
    // and when removing.
    const auto holds = [](const std::vector<std::string>& list, std::string_view label) {
      return std::ranges::any_of(list, [&](const std::string& l) { return same_field(l, label); });
    };
    // Collapsing adds only labels not yet held, so repeating it creates no duplicates. Collapsing
    // a whole field stores the labels found at that moment; an item that appears in the source
    // later isn't among them.
    if (collapsing) {
      for (const std::string& label : labels)
        if (!holds(collapsed, label)) collapsed.push_back(label);
    } else if (!given) {
      // Expanding a whole field empties the list instead of removing the labels found, which also
      // gets rid of labels the source no longer has.
      collapsed.clear();
    } else {
      // With Jan and Feb collapsed, expanding `items` of Feb leaves Jan.
      std::erase_if(collapsed, [&](const std::string& l) { return holds(labels, l); });
    }
    return Json{{"collapsed", collapsed}};
  });
}

// Every setting is optional, and one that isn't given keeps its present value, which is why each
// is held as an optional until the step runs.
Result<Json> layout(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.layout";
  std::optional<quarn_model::PivotLayout> shape;
  if (const auto text = params::text_param(params, "layout")) {
    const std::string lower = quarn_core::unicode::ascii_lower(*text);
    if (lower == "compact")
      shape = quarn_model::PivotLayout::Compact;
    else if (lower == "outline")
      shape = quarn_model::PivotLayout::Outline;
    else if (lower == "tabular")
      shape = quarn_model::PivotLayout::Tabular;
    else
      return std::unexpected(bad(kId, fmt::format("unknown layout `{}` (compact|outline|tabular)", lower)));
  }
  std::optional<bool> subtotals;
  std::optional<bool> top;
  // A boolean switches subtotals without touching their place; the words "top" and "bottom" switch
  // them on and set the place too.
  if (const auto on = ::quarn_engine::params::bool_param(params, "subtotals")) {
    subtotals = *on;
  } else if (const auto text = params::text_param(params, "subtotals")) {
    const std::string lower = quarn_core::unicode::ascii_lower(*text);
    if (lower == "top" || lower == "bottom") {
      subtotals = true;
      top = lower == "top";
    } else if (lower == "none" || lower == "off") {
      subtotals = false;
    } else {
      return std::unexpected(bad(kId, fmt::format("unknown subtotals `{}` (top|bottom|none)", lower)));
    }
  }
  const auto style = params::text_param(params, "style");
  // The length is counted in bytes: 64 passes, 65 is refused.
  if (style && style->size() > 64) return std::unexpected(bad(kId, "style name too long"));
  const auto rows = ::quarn_engine::params::bool_param(params, "grandTotalsRows");
  const auto cols = ::quarn_engine::params::bool_param(params, "grandTotalsCols");
  const auto headers = ::quarn_engine::params::bool_param(params, "showHeaders");
  return fields::update(session, params, [&](PivotTable& p, const Source&) -> Result<Json> {
    if (shape) {
      p.layout = *shape;
      // Must come before the explicit place is applied below. A request for tabular with subtotals
      // "top" sets this to false and then to true, so the caller's word wins.
      if (*shape == quarn_model::PivotLayout::Tabular) p.subtotals_top = false;
    }
    if (subtotals) p.subtotals = *subtotals;
    if (top) p.subtotals_top = *top;
    if (style) p.style = std::string(*style);
    if (rows) p.grand_totals_rows = *rows;
    if (cols) p.grand_totals_cols = *cols;
    if (headers) p.show_headers = *headers;
    std::string word(quarn_model::features::name(p.layout));
    word[0] = quarn_core::unicode::ascii_lower(word[0]);
    return Json{{"layout", word}};
  });
}

// Other layout settings in the same parameters are applied as well, and an unknown `mode` is
// reported under the id of `pivot.layout`.
Result<Json> subtotals(Session& session, const Json& params) {
  return layout(session, with(params, "subtotals", std::string(params::text_param(params, "mode").value_or("top"))));
}

// `mode` sets both flags and makes `rows` and `cols` ignored: "rows" gives true and false. Without
// `mode`, a flag that isn't given stays as it is in the PivotTable.
Result<Json> grand_totals(Session& session, const Json& params) {
  std::optional<bool> rows;
  std::optional<bool> cols;
  if (const auto mode = params::text_param(params, "mode")) {
    const std::string lower = quarn_core::unicode::ascii_lower(*mode);
    if (lower == "on") {
      rows = cols = true;
    } else if (lower == "off") {
      rows = cols = false;
    } else if (lower == "rows") {
      rows = true;
      cols = false;
    } else if (lower == "cols" || lower == "columns") {
      rows = false;
      cols = true;
    } else {
      return std::unexpected(bad("pivot.grandTotals", fmt::format("unknown mode `{}` (off|on|rows|columns)", lower)));
    }
  } else {
    rows = ::quarn_engine::params::bool_param(params, "rows");
    cols = ::quarn_engine::params::bool_param(params, "cols");
  }
  // Keys can be set only on an object, so anything else is replaced by an empty one. The caller's
  // parameters are left unchanged.
  Json next = params.is_object() ? params : Json::object();
  if (rows) next["grandTotalsRows"] = *rows;
  if (cols) next["grandTotalsCols"] = *cols;
  return layout(session, next);
}

Result<Json> refresh(Session& session, const Json& params) {
  // The step alters nothing; reading the source afresh and rewriting the report is what `update`
  // does around it.
  return fields::update(session, params,
                        [](PivotTable&, const Source& source) -> Result<Json> {
                          return Json{{"records", source.records.size()}};
                        });
}

Result<Json> refresh_all(Session& session, const Json& params) {
  const bool replace = params::replace_param(params);
  if (session.active_doc() == nullptr) return std::unexpected(EngineError::no_workbook());
  // One edit spans all sheets. A PivotTable that fails is listed in `errors` and the loop goes on,
  // so the command succeeds even if none could be refreshed.
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    Workbook& wb = ctx.workbook;
    std::size_t refreshed = 0;
    Json errors = Json::array();
    for (std::size_t s = 0; s < wb.sheet_count(); ++s) {
      const std::size_t count = wb.sheet(s)->pivots.size();
      for (std::size_t i = 0; i < count; ++i) {
        // Copied beforehand, because the refresh works on the same workbook and the name is still
        // needed for the error entry.
        const std::string name = wb.sheet(s)->pivots[i].name;
        if (auto r = quarn_engine::pivot::refresh(wb, s, i, replace))
          ++refreshed;
        else
          errors.push_back(Json{{"error", r.error()}, {"pivot", name}});
      }
    }
    if (refreshed > 0) ctx.full_recalc = true;
    return Json{{"errors", std::move(errors)}, {"refreshed", refreshed}};
  });
}

Result<Json> change_source(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.changeSource";
  if (!params::text_param(params, "source") && !params::text_param(params, "range"))
    return std::unexpected(bad(kId, "missing `source`"));
  auto text = create::source_param(session, params);
  QUARN_TRY(text);
  auto at = find_pivot(session, params);
  QUARN_TRY(at);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  // The new headers are read before the edit, so an unreadable source leaves the PivotTable as it
  // was. The sheet that holds the PivotTable is passed along with the text.
  auto next = quarn_engine::pivot::read_fields(*doc->workbook, *text, at->first);
  if (!next) return std::unexpected(other(std::move(next.error())));
  const std::vector<std::string> headers = std::move(next->names);
  // Ignores the `Source` it is handed and checks against `headers`. If the rows are Region and
  // Year and the new headers are Region and Sales, Year is removed and reported in `dropped`.
  return fields::update(session, params, [&](PivotTable& p, const Source&) -> Result<Json> {
    p.source = *text;
    Json dropped = Json::array();
    drop_axis(p, true, headers, dropped);
    drop_axis(p, false, headers, dropped);
    drop_missing(p.values, headers, dropped);
    drop_missing(p.filters, headers, dropped);
    return Json{{"dropped", std::move(dropped)}, {"source", *text}};
  });
}

Result<Json> delete_pivot(Session& session, const Json& params) {
  auto at = find_pivot(session, params);
  QUARN_TRY(at);
  const auto [sheet, index] = *at;
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    Workbook& wb = ctx.workbook;
    // Looked up again in the transaction's workbook, since the earlier lookup took place outside
    // the edit.
    auto found = pivot_at(wb, {sheet, index});
    QUARN_TRY(found);
    // Both names are copied because `found` points to the entry erased below, and `bound` needs
    // them while charts are unlinked.
    const std::string sheet_name = wb.sheet(sheet)->name;
    const std::string name = (*found)->name;
    const auto bound = [&](const quarn_model::features::Chart& c) {
      return c.pivot && quarn_pivot::links_to(*c.pivot, sheet_name, name);
    };
    for (std::size_t s = 0; s < wb.sheet_count(); ++s) {
      // Only sheets with a linked chart are opened for change. The charts stay and lose just their
      // link.
      if (!std::ranges::any_of(wb.sheet(s)->charts, bound)) continue;
      auto m = ctx.sheet_mut(s);
      QUARN_TRY(m);
      for (auto& c : (*m)->charts)
        if (bound(c)) c.pivot.reset();
    }
    // Must run before the erase: afterwards `index` would mean the next PivotTable on the sheet,
    // or none.
    quarn_pivot::clear_output(wb, sheet, index);
    auto m = ctx.sheet_mut(sheet);
    QUARN_TRY(m);
    (*m)->pivots.erase((*m)->pivots.begin() + static_cast<std::ptrdiff_t>(index));
    // Formulas anywhere in the workbook may read cells of the removed report.
    ctx.full_recalc = true;
    return Json::object();
  });
}

}  // namespace quarn_engine::cmd::pivot::layout
