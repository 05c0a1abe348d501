#include "engine/cmd/pivot/layout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/cmd/pivot/create.h"
#include "engine/cmd/pivot/fields.h"
#include "engine/cmd/pivot/params.h"
#include "engine/pivot/charts.h"
#include "engine/pivot/refresh.h"
#include "engine/pivot/source.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::pivot::layout {

namespace {

using quarn_engine::pivot::same_field;
using quarn_engine::pivot::Source;
using quarn_model::PivotField;
using quarn_model::PivotFilter;
using quarn_model::PivotTable;
using quarn_model::Workbook;

// Drops the axis fields the new source lacks, keeping the Σ Values position.
void drop_axis(PivotTable& p, bool rows, const std::vector<std::string>& headers, Json& dropped) {
  auto& list = rows ? p.rows : p.columns;
  for (std::size_t i = 0; i < list.size();) {
    if (quarn_engine::pivot::find_name(headers, list[i].source_col)) {
      ++i;
      continue;
    }
    dropped.push_back(list[i].source_col);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    if (rows == p.values_on_rows && p.values_position) {
      if (i < *p.values_position) --*p.values_position;
      if (*p.values_position >= list.size()) p.values_position.reset();
    }
  }
}

template <class T>
void drop_missing(std::vector<T>& list, const std::vector<std::string>& headers, Json& dropped) {
  std::erase_if(list, [&](const T& e) {
    if (quarn_engine::pivot::find_name(headers, e.source_col)) return false;
    dropped.push_back(e.source_col);
    return true;
  });
}

constexpr std::size_t kMaxSelected = 100'000;

Result<std::string> field_param(std::string_view context, const Json& params) {
  if (const auto f = params::text_param(params, "field")) return std::string(*f);
  return std::unexpected(bad(context, "missing `field`"));
}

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
  const Json* sel = params.contains("selected") ? &params["selected"] : nullptr;
  if (sel == nullptr || sel->is_null()) return std::nullopt;
  if (sel->is_string()) return std::vector<std::string>{sel->get<std::string>()};
  if (!sel->is_array()) return std::unexpected(bad(kId, "`selected` is a list of item labels or null"));
  if (sel->size() > kMaxSelected) return std::unexpected(bad(kId, "too many items"));
  std::vector<std::string> labels;
  labels.reserve(sel->size());
  for (const Json& e : *sel) labels.push_back(e.is_null() ? "(blank)" : e.is_string() ? e.get<std::string>() : e.dump());
  if (labels.empty()) return std::unexpected(other("You must select at least one item."));
  return labels;
}

}  // namespace

Result<PivotField*> axis_field(std::string_view context, PivotTable& pivot, std::string_view name) {
  for (auto* list : {&pivot.rows, &pivot.columns})
    for (PivotField& f : *list)
      if (same_field(f.source_col, name)) return &f;
  return std::unexpected(bad(context, fmt::format("`{}` isn't in the rows or columns area", name)));
}

Result<Json> filter(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.filter";
  auto field = field_param(kId, params);
  if (!field) return std::unexpected(field.error());
  auto selected = selected_param(params);
  if (!selected) return std::unexpected(selected.error());
  return fields::update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    auto name = fields::canonical(kId, source, *field);
    if (!name) return std::unexpected(name.error());
    const auto it = std::ranges::find_if(p.filters, [&](const PivotFilter& f) { return same_field(f.source_col, *name); });
    if (it != p.filters.end()) {
      if (*selected)
        it->selected = *selected;
      else if (fields::in_axes(p, *name))
        p.filters.erase(it);
      else
        it->selected.reset();
    } else if (*selected) {
      p.filters.push_back(PivotFilter{*name, *selected});
    }
    return Json{{"field", *name}};
  });
}

Result<Json> sort(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.sort";
  auto field = field_param(kId, params);
  if (!field) return std::unexpected(field.error());
  const std::string lower = quarn_core::unicode::ascii_lower(params::text_param(params, "order").value_or("asc"));
  const auto order = order_word(lower);
  if (!order) return std::unexpected(bad(kId, fmt::format("unknown order `{}` (asc|desc|none)", lower)));
  return fields::update(session, params, [&](PivotTable& p, const Source&) -> Result<Json> {
    auto f = axis_field(kId, p, *field);
    if (!f) return std::unexpected(f.error());
    (*f)->sort = *order;
    return Json::object();
  });
}

Result<Json> group(Session& session, const Json& params) {
  constexpr std::string_view kId = "pivot.group";
  auto field = field_param(kId, params);
  if (!field) return std::unexpected(field.error());
  const std::string_view by = params::text_param(params, "by").value_or("months");
  const auto grouping = params::group_param(by);
  if (!grouping)
    return std::unexpected(bad(kId, fmt::format("unknown grouping `{}` (years|quarters|months|days|none)", by)));
  return fields::update(session, params, [&](PivotTable& p, const Source& source) -> Result<Json> {
    if (*grouping != quarn_model::PivotDateGroup::None) {
      const auto col = source.col(*field);
      if (!col) return std::unexpected(bad(kId, fmt::format("no field `{}` in the source data", *field)));
      if (!source.numeric[*col]) return std::unexpected(other("Cannot group that selection."));
    }
    auto f = axis_field(kId, p, *field);
    if (!f) return std::unexpected(f.error());
    (*f)->date_group = *grouping;
    (*f)->collapsed_items.clear();
    return Json::object();
  });
}

Result<Json> refresh(Session& session, const Json& params) {
  return fields::update(session, params,
                        [](PivotTable&, const Source& source) -> Result<Json> {
                          return Json{{"records", source.records.size()}};
                        });
}

Result<Json> refresh_all(Session& session, const Json& params) {
  const bool replace = params::replace_param(params);
  if (session.active_doc() == nullptr) return std::unexpected(EngineError::no_workbook());
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    Workbook& wb = ctx.workbook;
    std::size_t refreshed = 0;
    Json errors = Json::array();
    for (std::size_t s = 0; s < wb.sheet_count(); ++s) {
      const std::size_t count = wb.sheet(s)->pivots.size();
      for (std::size_t i = 0; i < count; ++i) {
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
  if (!text) return std::unexpected(text.error());
  auto at = find_pivot(session, params);
  if (!at) return std::unexpected(at.error());
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto next = quarn_engine::pivot::read_source(*doc->workbook, *text, at->first);
  if (!next) return std::unexpected(other(std::move(next.error())));
  const std::vector<std::string> headers = std::move(next->names);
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
  if (!at) return std::unexpected(at.error());
  const auto [sheet, index] = *at;
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    Workbook& wb = ctx.workbook;
    if (sheet >= wb.sheet_count() || index >= wb.sheet(sheet)->pivots.size())
      return std::unexpected(other(std::string(quarn_engine::pivot::kNoSuchPivot)));
    const std::string sheet_name = wb.sheet(sheet)->name;
    const std::string name = wb.sheet(sheet)->pivots[index].name;
    const auto bound = [&](const quarn_model::features::Chart& c) {
      return c.pivot && quarn_engine::pivot::links_to(*c.pivot, sheet_name, name);
    };
    for (std::size_t s = 0; s < wb.sheet_count(); ++s) {
      if (!std::ranges::any_of(wb.sheet(s)->charts, bound)) continue;
      auto m = ctx.sheet_mut(s);
      if (!m) return std::unexpected(m.error());
      for (auto& c : (*m)->charts)
        if (bound(c)) c.pivot.reset();
    }
    quarn_engine::pivot::clear_output(wb, sheet, index);
    auto m = ctx.sheet_mut(sheet);
    if (!m) return std::unexpected(m.error());
    (*m)->pivots.erase((*m)->pivots.begin() + static_cast<std::ptrdiff_t>(index));
    ctx.full_recalc = true;
    return Json::object();
  });
}

}  // namespace quarn_engine::cmd::pivot::layout
