/*
 * Answers the auditing commands by reading the document's dependency graph and stored values from
 * one start cell. Handlers that take a cell go through start_of first, which settles document,
 * sheet and cell, and then ask the graph about that key. The select commands gather their hits as
 * sheet and text pairs, reduce them to one sheet and hand the result to selection.set, while the
 * trace commands return JSON. trace_error instead walks cell by cell, using formula_cell to get
 * from a spilled value to its formula and first_showing to find the next cell with the same error.
 */
#include "engine/cmd/formulas/trace.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "calc/recalc/calc.h"
#include "core/addr.h"
#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::trace {

namespace {

using quarn_calc::recalc::Area;
using quarn_calc::recalc::CellKey;
using quarn_calc::recalc::Graph;
using quarn_calc::recalc::KeySet;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Sheet;
using quarn_model::Workbook;

// Where an auditing command starts: the document, the active sheet and the
// cell (`cell`, else the active cell).
struct Start {
  // Borrowed from the session, not owned. It is null until start_of fills it, and the accessors
  // below dereference it unchecked, so use them only on a Start that start_of returned.
  const DocState* doc = nullptr;
  std::size_t sheet = 0;
  CellRef cell;

  const Workbook& workbook() const { return *doc->workbook; }
  const Graph& graph() const { return doc->calc.graph(workbook()); }
  CellKey key() const { return CellKey{sheet, cell}; }
};

// Fails when there is no document or the `cell` parameter cannot be read; callers pass that error
// on. Sheet 0 stands in when the workbook reports no active sheet. The sheet is settled before the
// parameter is read because the parameter is resolved against it.
Result<Start> start_of(const Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  Start s;
  s.doc = *d;
  s.sheet = s.doc->workbook->active_index().value_or(0);
  auto given = params::cell_param_on(session, params, "cell", s.sheet);
  QUARN_TRY(given);
  s.cell = given->value_or(s.doc->selection.active);
  return s;
}

// A sheet's name, or null when the index names no sheet.
Json sheet_json(const Workbook& wb, std::size_t sheet) {
  const Sheet* s = wb.sheet(sheet);
  return s ? Json(s->name) : Json(nullptr);
}

// The {cell, sheet} shape shared by dependents, arrow ends and the error source.
Json cell_json(const Workbook& wb, const CellKey& k) {
  return Json{{"cell", k.cell.a1()}, {"sheet", sheet_json(wb, k.sheet)}};
}

std::vector<CellKey> dependents_of(const Graph& g, const CellKey& k) {
  std::vector<CellKey> out;
  g.dependents(k.sheet, k.cell.row, k.cell.col, out);
  return out;
}

// A found cell or area as the select commands collect them: its sheet and
// its A1 text, ordered by sheet and then by the text byte by byte.
using Found = std::pair<std::size_t, std::string>;

// Appends to `found` without sorting. The one-level form passes on what the graph lists, so
// duplicates and the start itself may be in it; select_trace_cells removes both.
void walk_dependents(const Graph& g, const CellKey& start, bool all, std::vector<Found>& found) {
  if (!all) {
    for (const auto& k : dependents_of(g, start)) found.emplace_back(k.sheet, k.cell.a1());
    return;
  }
  // Seeding the set with the start keeps it out of the results even when a cycle leads back to it.
  // The stack makes this depth first, which does not matter because the caller sorts.
  KeySet visited;
  visited.insert(start);
  std::vector<CellKey> pending{start};
  std::vector<CellKey> deps;
  while (!pending.empty()) {
    const CellKey k = pending.back();
    pending.pop_back();
    deps.clear();
    g.dependents(k.sheet, k.cell.row, k.cell.col, deps);
    for (const auto& dep : deps) {
      if (!visited.insert(dep).second) continue;
      found.emplace_back(dep.sheet, dep.cell.a1());
      pending.push_back(dep);
    }
  }
}

// Every level visits only the cells stored inside each area, so a whole
// column costs what it holds; each cell is expanded once, so cycles end.
void walk_precedents(const Workbook& wb, const Graph& g, const CellKey& start, bool all, std::vector<Found>& found) {
  // One level reports areas whole, empty cells included, so a formula reading A1:A10 gives one
  // entry. With `all`, the loop below reports single cells that have content instead.
  if (!all) {
    for (const auto& a : g.precedents_of(start)) found.emplace_back(a.sheet, a.range.a1());
    return;
  }
  KeySet visited;
  visited.insert(start);
  std::vector<CellKey> pending{start};
  while (!pending.empty()) {
    const CellKey k = pending.back();
    pending.pop_back();
    for (const Area& a : g.precedents_of(k)) {
      const Sheet* s = wb.sheet(a.sheet);
      if (s == nullptr) continue;
      for (const auto item : s->cells.iter_range(a.range)) {
        if (!item.cell.has_content()) continue;
        const CellKey cell{a.sheet, item.pos};
        if (!visited.insert(cell).second) continue;
        found.emplace_back(a.sheet, item.pos.a1());
        // A constant has no precedents to follow, so it is reported but not expanded.
        if (item.cell.formula) pending.push_back(cell);
      }
    }
  }
}

// Shared body of both select commands. Everything needed from the document is copied into `found`
// and `p` before selection.set runs.
Result<Json> select_trace_cells(Session& session, const Json& params, bool precedents) {
  auto start = start_of(session, params);
  QUARN_TRY(start);
  // A missing `all` compares unequal to true and so means one level, just like false.
  const bool all = params::bool_param(params, "all") == std::optional<bool>(true);
  std::vector<Found> found;
  if (precedents) walk_precedents(start->workbook(), start->graph(), start->key(), all, found);
  else walk_dependents(start->graph(), start->key(), all, found);

  // Sorting comes first because std::unique drops only neighbouring duplicates and the binary
  // search below needs order. The order is by text, so A10 comes before A2.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  // The start cell is not selected as its own precedent or dependent. Only an entry with exactly
  // its text goes; a wider area that contains it stays. After the unique step there is at most one
  // such entry, so one erase is enough.
  const Found self{start->sheet, start->cell.a1()};
  if (auto it = std::lower_bound(found.begin(), found.end(), self); it != found.end() && *it == self) found.erase(it);
  if (found.empty())
    return std::unexpected(bad("cell", fmt::format("No {} cells.", precedents ? "precedent" : "dependent")));

  // A selection lives on one sheet, so one is chosen: the start's own if it has a hit, else the
  // lowest sheet index, which sorting put in front. From sheet 0 with hits B2 and C3 on sheet 1
  // and A1 on sheet 2, sheet 1 wins, the range is "B2,C3" and the hit on sheet 2 is dropped.
  const bool on_own = std::ranges::any_of(found, [&](const Found& f) { return f.first == start->sheet; });
  const std::size_t target = on_own ? start->sheet : found.front().first;
  std::string joined;
  for (const auto& [sheet, text] : found) {
    if (sheet != target) continue;
    if (!joined.empty()) joined += ',';
    joined += text;
  }
  Json p{{"range", std::move(joined)}};
  if (target != start->sheet) p["sheet"] = target;
  return session.execute("selection.set", std::move(p));
}

// The cell whose formula computes what a position shows: its own formula,
// else the anchor of the spill covering it.
CellKey formula_cell(const Workbook& wb, const CellKey& k) {
  const Sheet* s = wb.sheet(k.sheet);
  if (s == nullptr) return k;
  // The cell's own formula is tested before the spill, so a formula inside a spill area still
  // answers for itself. With neither, the key comes back unchanged.
  if (const auto* c = s->cell(k.cell.row, k.cell.col); c && c->formula) return k;
  if (auto anchor = s->spill_anchor(k.cell.row, k.cell.col)) return CellKey{k.sheet, *anchor};
  return k;
}

}  // namespace

std::optional<CellRef> first_showing(const Sheet& sheet, const RangeRef& range, CellError error) {
  // The stored match serves as an upper bound: a spilled value wins only if it comes earlier in
  // row-major order. For B2:C5 with a stored error at C4, a spilled one at B3 is returned, but one
  // at B5 is never reached.
  std::optional<CellRef> best;
  if (auto stored = quarn_model::queries::first_showing(sheet.cells, range, error)) best = stored->first;
  // The spilled values sit in a map ordered row-major; only the range's rows
  // are looked at, and a stored match ends the search where it stands.
  const CellRef limit = best.value_or(CellRef{range.end.row, range.end.col});
  for (auto it = sheet.spill_values.lower_bound(range.start); it != sheet.spill_values.end() && it->first <= limit;
       ++it) {
    const CellRef at = it->first;
    // A row-major run from B2 to C5 also passes D2 and A3, so columns outside the range must be
    // skipped.
    if (at.col < range.start.col || at.col > range.end.col) continue;
    if (!it->second.is_error() || it->second.as_error() != error) continue;
    // Content of the cell's own hides a spilled value at the same position.
    if (const auto* c = sheet.cell(at.row, at.col); c && (c->has_value() || c->formula)) continue;
    return at;
  }
  return best;
}

// Areas come back in the graph's order, neither sorted nor merged, and a cell without precedents
// gives an empty array.
Result<Json> trace_precedents(Session& session, const Json& params) {
  auto start = start_of(session, params);
  QUARN_TRY(start);
  Json out = Json::array();
  for (const Area& a : start->graph().precedents_of(start->key()))
    out.push_back(Json{{"range", a.range.a1()}, {"sheet", sheet_json(start->workbook(), a.sheet)}});
  return out;
}

Result<Json> trace_dependents(Session& session, const Json& params) {
  auto start = start_of(session, params);
  QUARN_TRY(start);
  // Sorting and removing duplicates gives each dependent once in a stable order. Unlike the select
  // command, this keeps the start cell if the graph lists it.
  auto deps = dependents_of(start->graph(), start->key());
  std::sort(deps.begin(), deps.end());
  deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
  Json out = Json::array();
  for (const auto& k : deps) out.push_back(cell_json(start->workbook(), k));
  return out;
}

Result<Json> select_precedents(Session& session, const Json& params) { return select_trace_cells(session, params, true); }

Result<Json> select_dependents(Session& session, const Json& params) {
  return select_trace_cells(session, params, false);
}

// Follows one error from the start cell towards its origin. With A1 reading B1, B1 reading C1 and
// C1 failing by itself, the path is A1, B1, C1, the source is C1 and the error arrows run C1 to
// B1, then B1 to A1.
Result<Json> trace_error(Session& session, const Json& params) {
  auto start = start_of(session, params);
  QUARN_TRY(start);
  const Workbook& wb = start->workbook();
  const Graph& graph = start->graph();
  Json out{{"arrows", Json::array()}, {"cell", start->cell.a1()}, {"error", nullptr},
           {"sheet", sheet_json(wb, start->sheet)}, {"source", nullptr}, {"truncated", false}};
  const Sheet* own = wb.sheet(start->sheet);
  const quarn_core::Value shown = own ? own->value(start->cell.row, start->cell.col) : quarn_core::Value();
  // Without an error the defaults stand: no arrows, null error and null source. A missing sheet
  // ends here too, since its empty value is no error.
  if (!shown.is_error()) return out;
  const CellError error = shown.as_error();

  std::vector<CellKey> path{start->key()};
  KeySet visited;
  visited.insert(start->key());
  bool truncated = false;
  for (;;) {
    const CellKey at = path.back();
    std::optional<CellKey> next;
    // Only the first precedent area showing the same error is followed, so other branches with
    // that error are not reported.
    for (const Area& a : graph.precedents_of(formula_cell(wb, at))) {
      const Sheet* s = wb.sheet(a.sheet);
      if (s == nullptr) continue;
      if (auto p = first_showing(*s, a.range, error)) {
        next = CellKey{a.sheet, *p};
        break;
      }
    }
    // Either nothing it reads shows the error, or the chain has closed a cycle. In both cases the
    // last cell on the path counts as the source. This is tested before the length, so a chain
    // that ends at the limit is not marked as cut.
    if (!next || visited.contains(*next)) break;
    // A path of n cells has n - 1 links: 10,001 cells are 10,000 links, and needing one more cuts
    // the chain.
    if (path.size() > kMaxErrorLinks) {
      truncated = true;
      break;
    }
    visited.insert(*next);
    path.push_back(*next);
  }

  Json arrows = Json::array();
  // A cut chain has not reached its origin, so its source stays null and it gets no precedent
  // arrows; the error arrows below are still drawn.
  if (!truncated) {
    const CellKey source = path.back();
    std::vector<Area> seen;
    for (const Area& a : graph.precedents_of(formula_cell(wb, source))) {
      // A formula may read the same area more than once, but gets one arrow for it.
      if (std::ranges::find(seen, a) != seen.end()) continue;
      seen.push_back(a);
      arrows.push_back(Json{{"from", Json{{"range", a.range.a1()}, {"sheet", sheet_json(wb, a.sheet)}}},
                            {"kind", "precedent"},
                            {"to", cell_json(wb, source)}});
    }
    out["source"] = cell_json(wb, source);
  }
  // The path always holds the start, so size() - 1 cannot wrap, and a path of one cell draws
  // nothing. Stopping at 1 keeps both k - 1 and the unsigned counter in range.
  for (std::size_t k = path.size() - 1; k >= 1; --k)
    arrows.push_back(Json{{"from", Json{{"range", path[k].cell.a1()}, {"sheet", sheet_json(wb, path[k].sheet)}}},
                          {"kind", "error"},
                          {"to", cell_json(wb, path[k - 1])}});
  out["arrows"] = std::move(arrows);
  out["error"] = std::string(quarn_core::value::error_text(error));
  out["truncated"] = truncated;
  return out;
}

Result<Json> error_checking(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  const Workbook& wb = *(*d)->workbook;
  Json errors = Json::array();
  // The limit is tested in both loops because the inner break leaves only the current sheet.
  for (std::size_t si = 0; si < wb.sheet_count() && errors.size() < kMaxErrorCells; ++si) {
    const Sheet* s = wb.sheet(si);
    if (s == nullptr) continue;
    // Covers stored cells only; spilled values are kept in a separate map and are not listed here.
    for (const auto item : s->cells.iter()) {
      if (!item.cell.value.is_error()) continue;
      const auto& f = item.cell.formula;
      errors.push_back(Json{{"cell", item.pos.a1()},
                            {"error", std::string(quarn_core::value::error_text(item.cell.value.as_error()))},
                            {"formula", f ? Json("=" + f->text_at(item.pos)) : Json(nullptr)},
                            {"sheet", s->name}});
      if (errors.size() >= kMaxErrorCells) break;
    }
  }
  Json circular = Json::array();
  // Circular cells come from the last calculation's result and are not held to the error limit.
  for (const CellKey& k : (*d)->calc.get().circular) {
    const Sheet* s = wb.sheet(k.sheet);
    circular.push_back(fmt::format("{}!{}", s ? quarn_core::addr::quote_sheet(s->name) : std::string(), k.cell.a1()));
  }
  return Json{{"circular", std::move(circular)}, {"errors", std::move(errors)}};
}

}  // namespace quarn_engine::cmd::formulas::trace
