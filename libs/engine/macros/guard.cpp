// The write guard that holds a run to what its check saw, and the output
// conflict rules that decide, before a run writes, whether it goes ahead,
// asks, refuses or shifts the existing data out of its way.

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/try.h"
#include "engine/macros/run.h"
#include "engine/params.h"
#include "model/cell.h"
#include "model/sheet.h"

namespace quarn_engine::macros::run {

namespace {

// Counts objects that vanished in this step and already existed in the baseline. An object the
// macro created and then deleted itself isn't counted.
template <class T>
std::uint64_t removed_from_baseline(const std::vector<T>& before, const std::vector<T>& after,
                                    const std::vector<T>& baseline) {
  std::uint64_t n = 0;
  auto has = [](const std::vector<T>& list, std::uint32_t id) {
    return std::any_of(list.begin(), list.end(), [&](const T& o) { return o.id == id; });
  };
  for (const auto& o : before)
    if (!has(after, o.id) && has(baseline, o.id)) ++n;
  return n;
}

// A place written with its sheet whatever the active sheet is.
std::string qualified(const Workbook& workbook, const Place& place) {
  resolve::RunScope ctx;
  ctx.workbook = &workbook;
  // No sheet has this index, so no place counts as lying on the current sheet.
  ctx.current_sheet = std::numeric_limits<std::size_t>::max();
  return resolve::a1(place, ctx);
}

}  // namespace

// `map` gives, for each sheet position in the running workbook, its position in the baseline. At
// the start they are the same workbook, so position i maps to i. The baseline is moved in last
// because the loop still reads it.
Guard Guard::over(WorkbookRef baseline, std::optional<std::string> stopped_at, bool confirm) {
  Guard g;
  g.map.reserve(baseline->sheets.size());
  for (std::size_t i = 0; i < baseline->sheets.size(); ++i) g.map.emplace_back(i);
  g.stopped_at = std::move(stopped_at);
  g.baseline = std::move(baseline);
  g.confirm = confirm;
  return g;
}

// Compares a step's before and after to find what it touched, but judges the loss against the
// baseline. If A1 held 5 in the baseline, writing 7 reports it; if A1 was blank there, the macro
// may write 3 and later 4 freely. Steps have to be passed in order, as `map` is carried from one
// call to the next. An empty text means nothing was lost.
std::string Guard::check(const Workbook& before, const Workbook& after, const std::vector<InputPlace>& inputs) {
  const SheetPairs pairs = pair_sheets(before.sheets, after.sheets);
  std::vector<std::optional<std::size_t>> next(after.sheets.size());
  std::vector<std::string> parts;
  std::uint64_t objects = 0;
  for (std::size_t i = 0; i < pairs.pairs.size(); ++i) {
    // A sheet without a baseline partner appeared during the run, so the macro may change or
    // delete it.
    if (i >= map.size() || !map[i] || *map[i] >= baseline->sheets.size()) continue;
    const auto& base = *baseline->sheets[*map[i]];
    if (!pairs.pairs[i]) {
      parts.push_back("the sheet " + base.name);
      continue;
    }
    const std::size_t j = *pairs.pairs[i];
    // Keeps the link when sheets move: with a new sheet put in front, baseline sheet 0 is found at
    // position 1, and position 0 stays unlinked.
    next[j] = map[i];
    if (before.sheets[i].same(after.sheets[j])) continue;
    const auto& b = *before.sheets[i];
    const auto& a = *after.sheets[j];
    std::vector<CellRef> over;
    quarn_model::store::CellCursor read_before(b.cells), read_after(a.cells), read_base(base.cells);
    for (CellRef c : b.cells.diff(a.cells)) {
      const bool in_input = std::any_of(inputs.begin(), inputs.end(), [&](const InputPlace& in) {
        return in.place.sheet == j && in.place.range.contains(c);
      });
      if (in_input) continue;
      const auto* cb = read_before.get(c.row, c.col);
      const auto* ca = read_after.get(c.row, c.col);
      if (recalculated_only(cb, ca, c)) continue;
      const auto* cbase = read_base.get(c.row, c.col);
      // Whatever was blank in the baseline is free to write, however often earlier steps filled
      // it.
      if (!holds_data(cbase)) continue;
      if (content_differs(cbase, ca, c)) over.push_back(c);
    }
    if (!over.empty()) {
      std::vector<std::string> texts = ranges(over);
      // Noted before the list is cut to three, when the ellipsis could no longer be decided.
      const bool more = texts.size() > 3;
      texts.resize(std::min<std::size_t>(texts.size(), 3));
      if (more) texts.emplace_back("\u2026");
      parts.push_back(fmt::format("{} on {}", fmt::join(texts, ", "), a.name));
    }
    objects += removed_from_baseline(b.charts, a.charts, base.charts);
    objects += removed_from_baseline(b.images, a.images, base.images);
    objects += removed_from_baseline(b.shapes, a.shapes, base.shapes);
  }
  if (objects > 0) parts.push_back(fmt::format("{} object{}", objects, objects == 1 ? "" : "s"));
  map = std::move(next);
  return fmt::format("{}", fmt::join(parts, "; "));
}

// An `onConflict` in the call wins over the macro's own rule, and an unknown word is an error.
// `overwrite` true matters only while the rule is still Ask: Ask becomes Overwrite, but fail
// together with `overwrite` stays Fail.
Result<OnConflict> conflict_rule(const Json& params, OnConflict own) {
  if (!params.is_object()) return own;
  OnConflict rule = own;
  if (const auto text = params::text_param(params, "onConflict")) {
    const auto parsed = quarn_model::macros::parse_on_conflict(*text);
    if (!parsed)
      return std::unexpected(EngineError::message(
          fmt::format("onConflict must be ask, fail, overwrite, shiftDown or shiftRight, not '{}'.", *text)));
    rule = *parsed;
  }
  if (rule == OnConflict::Ask)
    if (params::bool_param(params, "overwrite").value_or(false)) rule = OnConflict::Overwrite;
  return rule;
}

// Returns the reason a shift can't work, or nothing. Deleted sheets and objects can't be moved out
// of the way, a full log makes the area unreliable, and an input that moved would no longer be
// where the macro reads it.
std::optional<std::string> shift_refusal(const Workbook& workbook, const Footprint& fp,
                                         const std::vector<InputPlace>& inputs, Direction d) {
  if (!fp.sheets_removed.empty() || fp.objects_removed > 0)
    return "Shifting can't make room: the macro deletes sheets or objects.";
  if (fp.log_full) return "Shifting can't make room: the macro writes more cells than the footprint can follow.";
  resolve::RunScope ctx;
  ctx.workbook = &workbook;
  ctx.current_sheet = static_cast<std::size_t>(workbook.active_sheet());
  for (const auto& s : fp.sheets) {
    if (s.conflict_count == 0 || !s.area) continue;
    const RangeRef& area = *s.area;
    for (const auto& in : inputs) {
      if (in.place.sheet != s.index) continue;
      const RangeRef& p = in.place.range;
      // An insert moves what shares columns (or rows) with the area, from its first row (or
      // column) on. Shifting B2:C5 down moves an input at C10:D12, but not one at E10 or B1. The
      // input's end is tested, so one that starts above the area and reaches into it counts too.
      const bool moves = d == Direction::Down
                             ? p.start.col <= area.end.col && area.start.col <= p.end.col && p.end.row >= area.start.row
                             : p.start.row <= area.end.row && area.start.row <= p.end.row && p.end.col >= area.start.col;
      if (moves)
        return fmt::format("Shifting the data would move {} ({}). Run with onConflict overwrite or fail, or make room "
                           "first.",
                           in.name, resolve::a1(in.place, ctx));
    }
  }
  return std::nullopt;
}

// Works on the active document, so the macro's must be active, as `footprint` leaves it. The
// refusal is tested before the first insert. Where several sheets need room, a failing insert
// leaves the earlier ones in place, and `shifted_conflicts` takes them back with its group.
Result<void> make_room(Session& session, const Footprint& fp, const std::vector<InputPlace>& inputs, Direction d) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  const WorkbookRef wb = (*doc)->workbook;
  if (auto refusal = shift_refusal(*wb, fp, inputs, d)) return std::unexpected(EngineError::message(*refusal));
  for (const auto& s : fp.sheets) {
    if (s.conflict_count == 0 || !s.area) continue;
    // Inserts over the bounding area of the sheet's changes, not just the conflicting cells, so
    // the existing data moves as a block.
    Json params = {{"range", qualified(*wb, Place{*s.area, s.index})},
                   {"shift", d == Direction::Down ? "down" : "right"}};
    auto r = session.execute("home.insertCells", std::move(params));
    QUARN_TRY(r);
  }
  return {};
}

namespace {

// `partial` must be set; it is read without a test.
std::string partial_text(const Footprint& fp) {
  return fmt::format("step {} ({})", fp.partial->first, fp.partial->second);
}

// The baseline is the document as it stands at this call, so after a shift it must be installed
// once the data has moved. Otherwise the guard would protect cells at their old places.
Result<void> install_guard(Session& session, Machine& m, const Footprint& fp, OnConflict rule) {
  const DocState* d = session.documents.find(m.doc);
  if (d == nullptr) return std::unexpected(EngineError::no_workbook());
  m.guard = Guard::over(d->workbook, fp.partial ? std::optional(partial_text(fp)) : std::nullopt,
                        rule == OnConflict::Ask);
  return {};
}

}  // namespace

// Decides how a run may start, without taking a step of it. Overwrite goes ahead with neither
// check nor guard. The other rules make a dry run first: no conflicts means go ahead under a
// guard, Fail and Ask return an error or a confirmation, and the shift rules move the data and
// check again.
Result<Way> make_way(Session& session, const Begun& begun) {
  Way way{Machine::make(begun.prepared, false), false};
  Machine& m = way.machine;
  m.time_limit_ms = begun.time_limit_ms;
  if (begun.rule == OnConflict::Overwrite) return way;
  auto fp = footprint(session, begun.prepared, m);
  QUARN_TRY(fp);
  // The check's steps and parameter bytes are carried into the real machine, so they count towards
  // the run's totals.
  m.steps = fp->steps;
  m.param_bytes = fp->param_bytes;
  if (fp->error) return std::unexpected(fp->error->into_engine(m.name));
  if (fp->conflicts() == 0) {
    // A run without conflicts is guarded too, because the check may have stopped early and says
    // nothing about the steps after that point.
    if (auto g = install_guard(session, m, *fp, begun.rule); !g) return std::unexpected(g.error());
    return way;
  }
  const std::string described = fp->describe_conflicts();
  switch (begun.rule) {
    case OnConflict::Fail:
      return std::unexpected(EngineError::message(
          fmt::format("Macro '{}' would write over cells that hold data ({}). Nothing was changed.", m.name, described)));
    case OnConflict::Ask: {
      std::string more;
      if (fp->partial)
        more = fmt::format(" The check stopped at step {} ({}), so overwriting also lets the steps after it write over "
                           "data unchecked.",
                           fp->partial->first, fp->partial->second);
      return std::unexpected(EngineError::confirm(
          fmt::format("Macro '{}' would write over cells that hold data ({}).{} Overwrite them, or run again with "
                      "onConflict shiftDown, shiftRight or fail",
                      m.name, described, more)));
    }
    // ShiftDown and ShiftRight go on below the switch.
    default: break;
  }
  const Direction d = begun.rule == OnConflict::ShiftDown ? Direction::Down : Direction::Right;
  // Unlike the trial in `shifted_conflicts`, this shift is not taken back here: the run goes on
  // from the moved data.
  if (auto r = make_room(session, *fp, begun.prepared.inputs, d); !r) return std::unexpected(r.error());
  // The macro may write somewhere else once the data has moved, so the first footprint no longer
  // settles whether there is room.
  auto second = footprint(session, begun.prepared, m);
  QUARN_TRY(second);
  m.steps = second->steps;
  m.param_bytes = second->param_bytes;
  if (second->error) return std::unexpected(second->error->into_engine(m.name));
  if (second->conflicts() > 0)
    return std::unexpected(EngineError::message(fmt::format(
        "Macro '{}': shifting the data didn't make room ({}). Nothing was changed.", m.name,
        second->describe_conflicts())));
  if (auto g = install_guard(session, m, *second, begun.rule); !g) return std::unexpected(g.error());
  way.shifted = true;
  return way;
}

}  // namespace quarn_engine::macros::run
