#include "calc/recalc/calc.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "calc/eval/special.h"
#include "calc/recalc/rects.h"

#include "core/date.h"
#include "core/profile.h"
#include "core/workers.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_calc::recalc {

using quarn_core::Array;
using quarn_core::CellError;
using quarn_model::Cell;

namespace {

double clock_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_error(const Value& v, CellError e) { return v.is_error() && v.as_error() == e; }

// Whether a node holding `v` may show #SPILL!, and so goes to
// Calc::spill_shown (worker threads gather such keys for the caller's
// thread to file).
bool shows_spill(const Value& v) { return is_error(v, CellError::Spill); }

// A sheet's cells walked or results written on worker threads go in about
// this many runs a worker.
constexpr std::size_t kRunsPerWorker = 4;

void sort_unique(std::vector<CellKey>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool within(const RangeRef& inner, const RangeRef& outer) {
  return outer.contains(inner.start) && outer.contains(inner.end);
}

// Every cell of a rectangle, row-major, clipped to the grid.
template <class F>
void each_cell(const RangeRef& r, F&& f) {
  for (CellRef p : r.iter()) f(p);
}

// Above this many spill ranges on a sheet, the anchors over changed cells
// are found through an index of the ranges rather than by a scan.
constexpr std::size_t kScannedSpillRanges = 16;

// Calls whose result tells where the formula or a reference lies: a
// formula making them shows another value once moved, even when every cell
// it reads moved along with it.
bool reads_position(const quarn_formula::Expr& e) {
  bool found = false;
  e.walk([&](const quarn_formula::Expr& n) {
    if (!n.is(quarn_formula::Expr::Kind::Call)) return;
    const std::string_view f = n.fn_name();
    found = found || f == "ROW" || f == "COLUMN" || f == "FORMULATEXT" || f == "GETPIVOTDATA";
  });
  return found;
}

}  // namespace

std::vector<CellKey> Calc::spill_errors_up_to(const Sheet& s, std::size_t si, CellRef corner) {
  std::vector<CellKey> found;
  std::vector<CellKey> stale;
  for (const CellKey& k : spill_shown) {
    if (!graph.has_node(k) || (k.sheet == si && !is_error(s.value(k.cell.row, k.cell.col), CellError::Spill))) {
      stale.push_back(k);
      continue;
    }
    if (k.sheet == si && k.cell.row <= corner.row && k.cell.col <= corner.col) found.push_back(k);
  }
  for (const CellKey& k : stale) spill_shown.erase(k);
  std::sort(found.begin(), found.end());
  return found;
}

void Calc::note_value(const CellKey& key, const Value& v) {
  if (shows_spill(v)) spill_shown.insert(key);
}

bool Calc::register_formula(const Workbook& workbook, const CellKey& key, const Cell& cell) {
  const quarn_model::Formula& f = *cell.formula;
  if (const auto t = f.tree_at(key.cell); t.expr) {
    // A formula of a filled run is registered from the run's shared tree.
    eval::special::moved_precedents_into(workbook, key.sheet, key.cell, *t.expr, t.rows, t.cols, precedents_);
  } else {
    std::optional<quarn_formula::Expr> expr = f.expr_arc(key.cell);
    if (!expr) return false;
    eval::special::precedents_into(workbook, key.sheet, key.cell, *expr, precedents_);
  }
  graph.insert(key, precedents_.areas, precedents_.is_volatile);
  if (f.array) python_or_arrays_ = true;
  if (precedents_.reads_names)
    name_readers_.insert(key);
  else
    name_readers_.erase(key);
  if (f.dynamic || f.array || precedents_.reads_position)
    position_readers_.insert(key);
  else
    position_readers_.erase(key);
  if (precedents_.shows_text)
    text_readers_.insert(key);
  else
    text_readers_.erase(key);
  return true;
}


std::vector<Calc::TableShape> Calc::table_shapes(const Workbook& workbook) {
  std::vector<TableShape> out;
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* sheet = workbook.sheet(si);
    if (!sheet) continue;
    for (const auto& t : sheet->tables) {
      TableShape shape{si, t.name, t.range, t.header_row, t.totals_row, {}};
      for (const auto& c : t.columns) shape.columns.push_back(c.name);
      out.push_back(std::move(shape));
    }
  }
  return out;
}

bool Calc::definitions_changed(const Workbook& workbook) const {
  if (workbook.names != names_seen_) return true;
  std::size_t i = 0;
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* sheet = workbook.sheet(si);
    if (!sheet) continue;
    if (si < table_lists_seen_.size() && table_lists_seen_[si].same(sheet->tables) &&
        i + sheet->tables.size() <= tables_seen_.size() &&
        (sheet->tables.empty() || tables_seen_[i].sheet == si)) {
      i += sheet->tables.size();
      continue;
    }
    for (const auto& t : sheet->tables) {
      if (i >= tables_seen_.size()) return true;
      const TableShape& seen = tables_seen_[i++];
      if (seen.sheet != si || seen.name != t.name || seen.range != t.range || seen.header_row != t.header_row ||
          seen.totals_row != t.totals_row || seen.columns.size() != t.columns.size())
        return true;
      for (std::size_t c = 0; c < t.columns.size(); ++c)
        if (seen.columns[c] != t.columns[c].name) return true;
    }
  }
  return i != tables_seen_.size();
}

void Calc::insert_python(const CellKey& key) {
  graph.insert(key, Node{});
  python_or_arrays_ = true;
}

void Calc::start_graph(const Workbook& workbook) {
  graph = Graph();
  graph_pending_ = false;
  python_or_arrays_ = false;
  spill_shown.clear();
  name_readers_.clear();
  position_readers_.clear();
  text_readers_.clear();
  note_definitions(workbook);
}

void Calc::note_definitions(const Workbook& workbook) {
  names_seen_ = workbook.names;
  tables_seen_ = table_shapes(workbook);
  table_lists_seen_.clear();
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* sheet = workbook.sheet(si);
    table_lists_seen_.push_back(sheet ? sheet->tables : quarn_model::SharedList<quarn_model::Table>());
  }
}

std::vector<CellKey> Calc::register_all(const Workbook& workbook, bool note) {
  constexpr uint32_t kAll = std::numeric_limits<uint32_t>::max();
  std::vector<CellKey> candidates;
  std::size_t nodes = 0;
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si)
    if (const Sheet* sheet = workbook.sheet(si))
      sheet->cells.each_code_cell(0, kAll, 0, kAll, [&](CellRef, const Cell&) { ++nodes; });
  graph.reserve(nodes);
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* sheet = workbook.sheet(si);
    if (!sheet) continue;
    sheet->cells.each_code_cell(0, kAll, 0, kAll, [&](CellRef pos, const Cell& cell) {
      CellKey key{si, pos};
      if (cell.formula && register_formula(workbook, key, cell)) {
        if (note && is_error(cell.value, CellError::Circ)) candidates.push_back(key);
      } else if (cell.py) {
        insert_python(key);
      } else {
        return;
      }
      if (note) note_value(key, cell.value);
    });
  }
  graph.settle();
  return candidates;
}

void Calc::rebuild(const Workbook& workbook) {
  start_graph(workbook);
  const std::vector<CellKey> candidates = register_all(workbook, true);
  if (workbook.calc.iterative || candidates.empty())
    circular.clear();
  else
    circular = loops_among(candidates);
}

void Calc::build_pending_graph(const Workbook& workbook) {
  if (!graph_pending_) return;
  graph_pending_ = false;
  // The values were noted when the cells were listed.
  (void)register_all(workbook, false);
}

std::vector<std::vector<std::size_t>> Calc::readers_among(std::span<const CellKey> c) const {
  const std::size_t n = c.size();
  KeyMap<std::size_t> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index.emplace(c[i], i);
  std::vector<std::vector<std::size_t>> succ(n);
  std::vector<CellKey> deps;
  for (std::size_t i = 0; i < n; ++i) {
    deps.clear();
    graph.dependents(c[i].sheet, c[i].cell.row, c[i].cell.col, deps);
    for (const CellKey& d : deps)
      if (auto it = index.find(d); it != index.end()) succ[i].push_back(it->second);
    std::sort(succ[i].begin(), succ[i].end());
    succ[i].erase(std::unique(succ[i].begin(), succ[i].end()), succ[i].end());
  }
  return succ;
}

std::vector<CellKey> Calc::loops_among(const std::vector<CellKey>& c) const {
  const std::size_t n = c.size();
  KeyMap<std::size_t> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index.emplace(c[i], i);
  const std::vector<std::vector<std::size_t>> succ = readers_among(c);
  // Tarjan's strongly connected components with an explicit stack.
  constexpr std::size_t kNone = SIZE_MAX;
  std::vector<std::size_t> order(n, kNone), low(n, 0), comp(n, kNone);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> scc_stack;
  std::vector<std::size_t> comp_size;
  std::size_t counter = 0;
  struct Frame {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Frame> frames;
  for (std::size_t root = 0; root < n; ++root) {
    if (order[root] != kNone) continue;
    frames.push_back({root, 0});
    order[root] = low[root] = counter++;
    scc_stack.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < succ[f.node].size()) {
        std::size_t w = succ[f.node][f.next++];
        if (order[w] == kNone) {
          order[w] = low[w] = counter++;
          scc_stack.push_back(w);
          on_stack[w] = true;
          frames.push_back({w, 0});
        } else if (on_stack[w]) {
          low[f.node] = std::min(low[f.node], order[w]);
        }
        continue;
      }
      std::size_t v = f.node;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[v]);
      if (low[v] == order[v]) {
        std::size_t id = comp_size.size();
        comp_size.push_back(0);
        for (;;) {
          std::size_t w = scc_stack.back();
          scc_stack.pop_back();
          on_stack[w] = false;
          comp[w] = id;
          ++comp_size[id];
          if (w == v) break;
        }
      }
    }
  }
  auto in_loop = [&](std::size_t i) {
    return comp_size[comp[i]] >= 2 || std::binary_search(succ[i].begin(), succ[i].end(), i);
  };
  std::vector<CellKey> kept;
  std::vector<bool> noted(comp_size.size(), false);
  for (const CellKey& old : circular) {
    auto it = index.find(old);
    if (it == index.end()) continue;
    std::size_t i = it->second;
    if (in_loop(i) || graph.volatile_cells.contains(old)) {
      kept.push_back(old);
      noted[comp[i]] = true;
    }
  }
  std::vector<std::size_t> by_key(n);
  for (std::size_t i = 0; i < n; ++i) by_key[i] = i;
  std::stable_sort(by_key.begin(), by_key.end(), [&](std::size_t a, std::size_t b) { return c[a] < c[b]; });
  for (std::size_t i : by_key) {
    if (!in_loop(i) || noted[comp[i]]) continue;
    noted[comp[i]] = true;
    kept.push_back(c[i]);
  }
  return kept;
}

void Calc::clear_spills(Workbook& workbook) {
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* s = workbook.sheet(si);
    if (!s || (s->spill_values.empty() && s->spill_ranges.empty())) continue;
    Sheet* w = workbook.sheet_mut(si);
    w->spill_values.clear();
    w->spill_ranges.clear();
  }
}

void Calc::recalc_all(Workbook& workbook) {
  rebuild(workbook);
  clear_spills(workbook);
  sweeps(workbook, graph.node_keys(), true);
}

void Calc::recalc_all_graph_later(Workbook& workbook) { recalc_all_later(workbook, nullptr); }

void Calc::rewritten_all_code(Workbook& workbook, std::span<const CellKey> cells, std::span<const Area> blocks) {
  const Written written{cells, blocks};
  recalc_all_later(workbook, &written);
}

bool Calc::Written::contains(const CellKey& key) const {
  for (const Area& a : blocks)
    if (a.sheet == key.sheet && a.range.contains(key.cell)) return true;
  return std::binary_search(cells.begin(), cells.end(), key);
}

void Calc::recalc_all_later(Workbook& workbook, const Written* written) {
  start_graph(workbook);
  // Before the walk, so that the cells it lists stay where they are.
  clear_spills(workbook);
  // The cells the graph would hold, in the order it would list them, and
  // what the first sweep asks of them, found in one walk over the store.
  std::vector<CellKey> list;
  std::vector<CellKey> unparsed;
  Listed listed;
  bool loops = false;
  auto parses = [](const Cell& cell) { return cell.formula && cell.formula->parses(); };
  // What a walk over some rows of a sheet finds, in row order.
  struct Found {
    std::vector<CellKey> list;
    std::vector<const Cell*> cells;
    std::vector<CellKey> unparsed;
    std::vector<CellKey> spilled;  // listed keys showing #SPILL!
    KeyMap<Value> python;
    bool legacy_arrays = false;
  };
  std::atomic<bool> found_loops{false};
  auto walk_rows = [&](std::size_t si, const Sheet& sheet, uint32_t r0, uint32_t r1, const Written* noted, Found& out) {
    // Bands that never held code are passed over unread.
    sheet.cells.each_code_cell(r0, r1, 0, UINT32_MAX, [&](CellRef pos, const Cell& cell) {
      if (found_loops.load(std::memory_order_relaxed)) return;
      const bool parsed = parses(cell);
      const CellKey key{si, pos};
      if (!parsed && !cell.py) {
        if (noted && cell.formula && noted->contains(key)) out.unparsed.push_back(key);
        return;
      }
      // Cells showing #CIRC! ask for the loops among them, which only the
      // graph finds.
      if (parsed && !workbook.calc.iterative && is_error(cell.value, CellError::Circ)) {
        found_loops.store(true, std::memory_order_relaxed);
        return;
      }
      if (cell.formula && cell.formula->array) out.legacy_arrays = true;
      if (cell.py)
        if (auto r = cell.py->result_value()) out.python.insert_or_assign(key, std::move(*r));
      if (shows_spill(cell.value)) out.spilled.push_back(key);
      out.list.push_back(key);
      out.cells.push_back(&cell);
    });
  };
  // A sheet of many cells is walked on worker threads, its rows cut into
  // runs that each finds apart; the runs' finds then join in order.
  const std::size_t threads = quarn_core::workers::count(0);
  auto walk = [&](const Written* noted) {
    for (std::size_t si = 0; si < workbook.sheet_count() && !loops; ++si) {
      const Sheet* sheet = workbook.sheet(si);
      if (!sheet) continue;
      const auto bounds = sheet->cells.row_bounds();
      if (!bounds) continue;
      const std::size_t workers = sheet->cells.len() >= apart_floor ? threads : 1;
      const uint64_t rows = uint64_t{bounds->second} - bounds->first + 1;
      const std::size_t runs =
          workers > 1 ? static_cast<std::size_t>(std::min<uint64_t>(rows, workers * kRunsPerWorker)) : 1;
      const auto run_start = [&](std::size_t k) {
        return static_cast<uint32_t>(bounds->first + rows * k / runs);
      };
      std::vector<Found> found(runs);
      quarn_core::workers::run(runs, workers, [&](std::size_t k, std::size_t) {
        const uint32_t r1 = k + 1 == runs ? bounds->second : run_start(k + 1) - 1;
        walk_rows(si, *sheet, run_start(k), r1, noted, found[k]);
      });
      if (found_loops.load()) {
        loops = true;
        break;
      }
      std::size_t more = 0;
      for (const Found& f : found) more += f.list.size();
      if (list.empty() && more > list.capacity()) {
        // The first find is kept as it is (most often it is all there is).
        list.swap(found[0].list);
        listed.cells.swap(found[0].cells);
        more -= list.size();
      }
      list.reserve(list.size() + more);
      listed.cells.reserve(listed.cells.size() + more);
      for (Found& f : found) {
        list.insert(list.end(), f.list.begin(), f.list.end());
        listed.cells.insert(listed.cells.end(), f.cells.begin(), f.cells.end());
        unparsed.insert(unparsed.end(), f.unparsed.begin(), f.unparsed.end());
        for (const CellKey& key : f.spilled) spill_shown.insert(key);
        for (auto& [key, value] : f.python) listed.python.insert_or_assign(key, std::move(value));
        listed.legacy_arrays = listed.legacy_arrays || f.legacy_arrays;
        f = Found{};
      }
    }
  };
  if (written) {
    // The code cells lie in the written ones: the lists get their room at
    // once instead of growing into it.
    std::size_t room = written->cells.size();
    for (const Area& a : written->blocks) room += static_cast<std::size_t>(a.range.cell_count());
    list.reserve(room);
    listed.cells.reserve(room);
  }
  walk(written);
  if (loops && written) {
    // The walk stopped early: the written formulas are looked at alone.
    unparsed.clear();
    auto note = [&](const CellKey& key, const Cell& cell) {
      if (cell.formula && !parses(cell)) unparsed.push_back(key);
    };
    for (const Area& a : written->blocks)
      if (const Sheet* s = workbook.sheet(a.sheet))
        s->cells.each_code_cell(a.range.start.row, a.range.end.row, a.range.start.col, a.range.end.col,
                                [&](CellRef pos, const Cell& cell) { note(CellKey{a.sheet, pos}, cell); });
    for (const CellKey& key : written->cells)
      if (const Sheet* s = workbook.sheet(key.sheet))
        if (const Cell* cell = s->cell(key.cell.row, key.cell.col)) note(key, *cell);
  }
  if (!unparsed.empty()) {
    // A written formula that does not parse shows #NAME? before anything
    // reads it, as cells_changed shows it. Rare: the cells listed are
    // listed again, as the store has changed under them.
    for (const CellKey& key : unparsed)
      if (Sheet* w = workbook.sheet_mut(key.sheet))
        if (Cell* c = w->cells.get_mut(key.cell.row, key.cell.col)) c->value = Value::error(CellError::Name);
    if (!loops) {
      list.clear();
      listed = Listed{};
      walk(nullptr);
    }
  }
  if (loops) {
    recalc_all(workbook);
    return;
  }
  circular.clear();
  graph_pending_ = true;
  sweeps(workbook, std::move(list), true, &listed);
}

namespace {

using quarn_formula::Edit;

bool inserts(const Edit& e) { return e.kind == Edit::Kind::InsertLines; }
uint32_t line_of(CellRef c, bool cols) { return cols ? c.col : c.row; }

// A cell's place after whole lines moved; none when its line was deleted or
// pushed off the grid, as the cell store drops it. Asked of every node, so
// inline: a place returned from a call is read back from memory in pieces,
// which stalls.
[[gnu::always_inline]] inline std::optional<CellRef> after_move(CellRef c, const Edit& e) {
  const uint32_t v = e.cols ? c.col : c.row;
  if (v < e.at) return c;
  uint32_t moved = 0;
  if (inserts(e)) {
    const uint64_t n = uint64_t{v} + e.count;
    if (n > (e.cols ? quarn_core::addr::kLastCol : quarn_core::addr::kLastRow)) return std::nullopt;
    moved = static_cast<uint32_t>(n);
  } else {
    if (v - e.at < e.count) return std::nullopt;
    moved = v - e.count;
  }
  return e.cols ? CellRef{c.row, moved} : CellRef{moved, c.col};
}

// The area as it is once the move carried it whole.
Area carried(Area a, const Edit& e) {
  const auto by = [&](uint32_t v) { return inserts(e) ? v + e.count : v - e.count; };
  if (e.cols) {
    a.range.start.col = by(a.range.start.col);
    a.range.end.col = by(a.range.end.col);
  } else {
    a.range.start.row = by(a.range.start.row);
    a.range.end.row = by(a.range.end.row);
  }
  return a;
}

// Cells of one workbook looked up along a walk over nearby positions (the
// nodes of the graph come in about the order they were registered, row by
// row): a cursor per sheet, the last one used kept.
class CellsAlong {
 public:
  explicit CellsAlong(const Workbook& wb) : wb_(wb) {}
  const Cell* at(const CellKey& k) {
    if (k.sheet != sheet_ || !cursor_) {
      const quarn_model::Sheet* s = wb_.sheet(k.sheet);
      if (s == nullptr) return nullptr;
      sheet_ = k.sheet;
      cursor_.emplace(s->cells);
    }
    return cursor_->get(k.cell.row, k.cell.col);
  }

 private:
  const Workbook& wb_;
  std::size_t sheet_ = 0;
  std::optional<quarn_model::store::CellCursor> cursor_;
};

// Whether a rewritten formula (moved or not), held at `from` before the move
// and at `at` now, that read `before`'s areas and now reads `now`'s keeps its
// value: each area holds the very cells it held, either carried whole by the
// move or lying where the move changed nothing (another sheet, or wholly
// before the moved lines), and nothing it does depends on where it stands.
// A range of several cells that the move carried while the formula stayed
// put is met at another place by an implicit intersection (an "@", a legacy
// formula's range where one value is wanted): such a formula is computed.
template <class ReadsPosition>
bool keeps_value(const LineMove& m, std::span<const Area> before, std::span<const Area> now, bool is_volatile,
                 bool reads_names, const Cell& cell, const CellKey& from, CellRef at, ReadsPosition&& position_read) {
  const auto& f = cell.formula;
  if (!f || f->dynamic || f->array || is_volatile || reads_names) return false;
  if (is_error(cell.value, CellError::Spill) || is_error(cell.value, CellError::Circ)) return false;
  if (before.size() != now.size()) return false;
  const uint64_t first_moved = inserts(m.edit) ? m.edit.at : uint64_t{m.edit.at} + m.edit.count;
  const bool formula_carried = from.sheet == m.sheet && line_of(from.cell, m.edit.cols) >= first_moved;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Area& a = before[i];
    const bool untouched = a.sheet != m.sheet || line_of(a.range.end, m.edit.cols) < m.edit.at;
    if (untouched) {
      if (!(a == now[i])) return false;
      continue;
    }
    if (line_of(a.range.start, m.edit.cols) < first_moved) return false;
    if (!(carried(a, m.edit) == now[i])) return false;
    if (!formula_carried && a.range.cell_count() > 1) return false;
  }
  // A filled formula's calls are those of its run's tree.
  if (const quarn_formula::Expr* held = f->held_tree()) return !position_read(*held);
  const auto tree = f->expr_arc(at);
  return tree && !reads_position(*tree);
}

}  // namespace

bool Calc::follows(const Workbook& workbook, std::span<const LineMove> moves) const {
  if (workbook.calc.mode == quarn_model::CalcMode::Manual || workbook.calc.iterative || !circular.empty())
    return false;
  for (const LineMove& m : moves) {
    if (m.edit.kind != Edit::Kind::InsertLines && m.edit.kind != Edit::Kind::DeleteLines) return false;
    const Sheet* s = workbook.sheet(m.sheet);
    if (!s || !s->spill_ranges.empty() || !s->spill_values.empty()) return false;
  }
  return true;
}

std::optional<std::vector<CellKey>> Calc::code_differences(const Workbook& now, const Workbook& then,
                                                             std::size_t limit) const {
  if (now.sheet_count() != then.sheet_count()) return std::nullopt;
  std::vector<CellKey> out;
  for (std::size_t si = 0; si < now.sheet_count(); ++si) {
    const Sheet* a = now.sheet(si);
    const Sheet* b = then.sheet(si);
    if (a == b) continue;
    if (!a || !b) return std::nullopt;
    auto found = a->cells.code_differences(b->cells, limit - std::min(limit, out.size()));
    if (!found) return std::nullopt;
    for (const CellRef& c : *found) out.push_back(CellKey{si, c});
  }
  return out;
}

bool Calc::kept_when_moved(const LineMove& m, const CellKey& from, std::span<const Area> before) const {
  // What keeps_value reads of the cell, the sets tell of its registration.
  const auto in = [](const KeySet& set, const CellKey& k) { return !set.empty() && set.contains(k); };
  if (in(graph.volatile_cells, from) || in(name_readers_, from) || in(position_readers_, from) ||
      in(spill_shown, from))
    return false;
  // The record the move left alone means where it is what it meant where
  // it was, so an area it read before the moved lines reads the same there
  // and one among them reads the same cells carried: only an area across
  // the moved lines' edge reads other cells.
  const uint64_t first_moved = inserts(m.edit) ? m.edit.at : uint64_t{m.edit.at} + m.edit.count;
  for (const Area& a : before)
    if (a.sheet == m.sheet && line_of(a.range.end, m.edit.cols) >= m.edit.at &&
        line_of(a.range.start, m.edit.cols) < first_moved)
      return false;
  return true;
}

void Calc::lines_moved(Workbook& workbook, const Workbook& previous, std::span<const LineMove> moves) {
  if (!follows(workbook, moves)) {
    recalc_all(workbook);
    return;
  }
  build_pending_graph(previous);
  if (moves.empty()) {
    cells_changed(workbook, {});
    return;
  }
  const double t_start = clock_ms();
  const bool redefined = definitions_changed(workbook);
  const LineMove* single = moves.size() == 1 ? &moves[0] : nullptr;
  const auto cell_at = [](const Workbook& wb, const CellKey& k) -> const Cell* {
    const Sheet* s = wb.sheet(k.sheet);
    return s ? s->cell(k.cell.row, k.cell.col) : nullptr;
  };
  const auto reaches_moved_lines = [&](std::span<const Area> areas) {
    for (const Area& a : areas)
      for (const LineMove& m : moves)
        if (a.sheet == m.sheet && line_of(a.range.end, m.edit.cols) >= m.edit.at) return true;
    return false;
  };
  // A registration to renew: where the cell was (its registration dropped
  // unless `keep`), where it is now (none when it is gone, or when the
  // registration there stays) and the areas it read there.
  struct Renewal {
    CellKey from;
    std::optional<CellKey> to;
    std::vector<Area> before;
    bool keep = false;
  };
  // A place that holds the very formula record it held before keeps its
  // registration, whichever cell moved there: the rewrite shares the record
  // of the next cell of a filled run with the cell the edit moves onto it,
  // so a filled block that moved whole renews nothing.
  const auto holds_same = [&](const CellKey& k, const Cell* was, const Cell* now) {
    return was && now && was->formula && !was->py && !now->py && was->formula.same(now->formula) &&
           !(redefined && name_readers_.contains(k));
  };
  // The runs of a filled block share their trees: each is walked once.
  std::vector<std::pair<quarn_formula::Expr, bool>> position_reads;
  const auto position_read = [&](const quarn_formula::Expr& tree) {
    for (const auto& [t, reads] : position_reads)
      if (t.same_node(tree)) return reads;
    if (position_reads.size() >= 16) position_reads.clear();
    position_reads.emplace_back(tree, reads_position(tree));
    return position_reads.back().second;
  };
  CellsAlong was_here(previous), now_there(workbook), now_here(workbook), was_there(previous);
  std::string text_scratch;
  std::vector<Renewal> renewals;
  std::vector<CellKey> seeds;
  // The places whose code the versions hold differently. Everywhere else a
  // registration stands as it is, whichever cell the move brought there:
  // the rewrite leaves a moved formula's record alone only when it means
  // there what it meant where it was, so a filled run that moved whole is
  // answered from the graph alone, without looking a cell up.
  std::optional<std::vector<CellKey>> differing;
  if (single && !python_or_arrays_) differing = code_differences(workbook, previous, graph.node_count() / 8 + 64);
  // Asked of every node: the places packed into one number each.
  const auto packed = [](const CellKey& k) {
    return (std::uint64_t{k.sheet} << 34) | (std::uint64_t{k.cell.row} << 14) | k.cell.col;
  };
  // A bit per hash of the places that differ: most nodes find theirs clear
  // and search no further (the places can span the sheet: a delete empties
  // the last rows too).
  const auto bit = [](std::uint64_t p) { return static_cast<std::size_t>((p * 0x9E3779B97F4A7C15ull) >> 52); };
  std::vector<std::uint64_t> differ;
  std::bitset<4096> may_differ;
  if (differing)
    for (const CellKey& k : *differing) {
      differ.push_back(packed(k));
      may_differ.set(bit(differ.back()));
    }
  const auto differs = [&](const CellKey& k) {
    if (differ.empty()) return false;
    const std::uint64_t p = packed(k);
    return may_differ.test(bit(p)) && std::binary_search(differ.begin(), differ.end(), p);
  };
  const auto reads_names = [&](const CellKey& k) { return redefined && name_readers_.contains(k); };
  graph.each_node([&](const CellKey& from, std::span<const Area> from_areas) {
    if (differing) {
      const std::optional<CellRef> at = from.sheet == single->sheet ? after_move(from.cell, single->edit) : from.cell;
      if (at && !differs(from) && !reads_names(from)) {
        if (*at == from.cell) {
          if (reaches_moved_lines(from_areas) || (!text_readers_.empty() && text_readers_.contains(from)))
            seeds.push_back(from);
          return;
        }
        const CellKey to{from.sheet, *at};
        if (!differs(to) && !reads_names(to)) {
          if (!kept_when_moved(*single, from, from_areas)) seeds.push_back(to);
          return;
        }
      }
    }
    std::optional<CellRef> at = from.cell;
    for (const LineMove& m : moves)
      if (at && m.sheet == from.sheet) at = after_move(*at, m.edit);
    const Cell* was = was_here.at(from);
    const Cell* now = at ? now_there.at(CellKey{from.sheet, *at}) : nullptr;
    const bool same = at == from.cell && was && now && was->formula.same(now->formula) && was->py.same(now->py);
    if (same && !(redefined && name_readers_.contains(from))) {
      // A formula showing another's text shows it rewritten (a placed
      // record's calls are those of its tree, met once a run).
      const auto shows_text = [&](const quarn_model::Formula& f) {
        if (const quarn_formula::Expr* held = f.held_tree(); held && f.is_placed()) return position_read(*held);
        return f.text_view(from.cell, text_scratch).find("FORMULATEXT") != std::string::npos;
      };
      if (reaches_moved_lines(from_areas) || (now->formula && shows_text(*now->formula))) seeds.push_back(from);
      return;
    }
    std::optional<CellKey> to;
    if (now) to = CellKey{from.sheet, *at};
    const bool keep = at != from.cell && holds_same(from, was, now_here.at(from));
    if (to && at != from.cell && holds_same(*to, was_there.at(*to), now)) {
      // The registration at the new place is this formula's already; its
      // value stands when it read the same cells as it did here.
      if (!single || !keeps_value(*single, from_areas, graph.areas_of(*to), graph.volatile_cells.contains(*to),
                                  name_readers_.contains(*to), *now, from, to->cell, position_read))
        seeds.push_back(*to);
      to.reset();
      if (keep) return;
    }
    std::vector<Area> before;
    if (single && to) before.assign(from_areas.begin(), from_areas.end());
    renewals.push_back({from, to, std::move(before), keep});
  });
  for (const Renewal& r : renewals) {
    if (r.keep) continue;
    graph.remove(r.from);
    name_readers_.erase(r.from);
    position_readers_.erase(r.from);
    text_readers_.erase(r.from);
  }
  for (const Renewal& r : renewals) {
    if (!r.to) continue;
    const Cell& cell = *cell_at(workbook, *r.to);
    if (cell.formula) {
      if (!register_formula(workbook, *r.to, cell)) continue;
      if (!single || !keeps_value(*single, r.before, precedents_.areas, precedents_.is_volatile,
                                  precedents_.reads_names, cell, r.from, r.to->cell, position_read))
        seeds.push_back(*r.to);
    } else if (cell.py) {
      insert_python(*r.to);
      seeds.push_back(*r.to);
    } else {
      continue;
    }
    note_value(*r.to, cell.value);
  }
  graph.settle();
  if (redefined) seeds.insert(seeds.end(), name_readers_.begin(), name_readers_.end());
  note_definitions(workbook);
  const double t_registered = clock_ms();
  std::vector<CellKey> dirty = dirty_closure(seeds);
  const std::size_t dirty_count = dirty.size();
  const double t_closed = clock_ms();
  run(workbook, std::move(dirty));
  if (quarn_core::profile::enabled())
    quarn_core::profile::line(fmt::format(
        "recalc: lines moved, {} places differ, {} registrations renewed in {:.1f} ms, {} seeds, closure {} cells, "
        "run {:.1f} ms",
        differing ? fmt::format("{}", differing->size()) : std::string("many"), renewals.size(),
        t_registered - t_start, seeds.size(), dirty_count, clock_ms() - t_closed));
}

void Calc::formats_changed(Workbook& workbook) {
  build_pending_graph(workbook);
  if (graph.volatile_cells.empty() || workbook.calc.mode == quarn_model::CalcMode::Manual) return;
  Graph::Reach reach(graph);
  std::vector<CellKey> list;
  for (const CellKey& k : graph.volatile_cells) {
    const Sheet* s = workbook.sheet(k.sheet);
    const Cell* cell = s ? s->cell(k.cell.row, k.cell.col) : nullptr;
    if (cell == nullptr || !cell->formula) continue;
    const std::optional<quarn_formula::Expr> tree = cell->formula->expr_arc(k.cell);
    if (!tree) continue;
    bool asks = false;
    tree->walk([&](const quarn_formula::Expr& n) {
      asks = asks || (n.is(quarn_formula::Expr::Kind::Call) && n.fn_name() == "CELL");
    });
    if (asks && reach.reach(k)) list.push_back(k);
  }
  if (list.empty()) return;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const CellKey k = list[i];
    reach.dependents(k, [&](const CellKey& d) { list.push_back(d); });
  }
  sweeps(workbook, std::move(list), false);
}

void Calc::cells_changed(Workbook& workbook, const std::vector<CellKey>& changed, const std::vector<CellKey>& reached,
                         std::span<const CellKey> order) {
  // A redefined name or a changed table changes what formulas read through
  // them: the graph is built anew, and those formulas are computed again.
  const double t_start = clock_ms();
  const bool redefined = definitions_changed(workbook);
  if (redefined)
    rebuild(workbook);
  else
    build_pending_graph(workbook);
  std::vector<Area> cleared;
  auto clear_anchor = [&](std::size_t si, CellRef pos) {
    const Sheet* s = workbook.sheet(si);
    if (!s) return;
    auto it = s->spill_ranges.find(pos);
    if (it == s->spill_ranges.end()) return;
    RangeRef range = it->second;
    Sheet* w = workbook.sheet_mut(si);
    w->spill_ranges.erase(pos);
    w->clear_spill(range);
    cleared.push_back(Area{range, si});
  };
  // Which changed cells are empty now, kept for the emptied-corner rule.
  std::vector<uint8_t> emptied(changed.size(), 0);
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const CellKey& key = changed[i];
    const Sheet* s = workbook.sheet(key.sheet);
    const Cell* cell = s ? s->cell(key.cell.row, key.cell.col) : nullptr;
    emptied[i] = s && !cell;
    if (cell && cell->formula && register_formula(workbook, key, *cell)) {
      note_value(key, cell->value);
      continue;
    }
    name_readers_.erase(key);
    position_readers_.erase(key);
    text_readers_.erase(key);
    if (cell && cell->py) {
      insert_python(key);
      note_value(key, cell->value);
      auto result = cell->py->result_value();
      if (!result || !result->is_array()) clear_anchor(key.sheet, key.cell);
      continue;
    }
    graph.remove(key);
    clear_anchor(key.sheet, key.cell);
    if (cell && cell->formula) {
      // A formula whose text does not parse shows #NAME?.
      if (Sheet* w = workbook.sheet_mut(key.sheet))
        if (Cell* c = w->cells.get_mut(key.cell.row, key.cell.col)) c->value = Value::error(CellError::Name);
    }
  }
  graph.settle();
  const double t_registered = clock_ms();

  if (workbook.calc.mode == quarn_model::CalcMode::Manual) {
    std::vector<CellKey> list;
    for (const CellKey& k : changed)
      if (graph.has_node(k)) list.push_back(k);
    run(workbook, std::move(list));
    return;
  }

  std::vector<CellKey> seeds = changed;
  seeds.insert(seeds.end(), reached.begin(), reached.end());
  if (redefined) seeds.insert(seeds.end(), name_readers_.begin(), name_readers_.end());
  std::unordered_map<std::size_t, CellRef, FxHash> corners;
  std::vector<std::size_t> corner_order;
  // A blocked spill anchor lies at most 64 rows above and 64 columns left of
  // a changed cell. Scanning that box per changed cell is right for a few
  // edits; a bulk entry instead lists the #SPILL! cells of the rectangle
  // covering all its boxes on a sheet once (usually none) and tests them
  // per box.
  auto box_of = [](CellRef p) { return RangeRef{{p.row >= 64 ? p.row - 64 : 0, p.col >= 64 ? p.col - 64 : 0}, p}; };
  struct SheetBoxes {
    RangeRef bounds;
    std::size_t count = 0;
    bool listed = false;
    std::vector<CellRef> errors;
    // The sheet's spill ranges by position, when it has many.
    std::optional<BandedRects> ranges;
    std::vector<CellRef> anchors;  // by rectangle id
  };
  std::unordered_map<std::size_t, SheetBoxes, FxHash> boxes;
  for (const CellKey& key : changed) {
    auto [it, fresh] = boxes.try_emplace(key.sheet);
    it->second.bounds = fresh ? box_of(key.cell) : RangeRef::union_of(it->second.bounds, box_of(key.cell));
    ++it->second.count;
  }
  auto listed_spill_errors = [&](std::size_t si, const Sheet& s) -> const std::vector<CellRef>* {
    constexpr uint64_t kBoxCells = 65 * 65;
    SheetBoxes& b = boxes[si];
    if (uint64_t(b.count) * kBoxCells <= s.cells.len()) return nullptr;
    if (!b.listed) {
      b.listed = true;
      for (auto item : s.cells.iter_range(b.bounds))
        if (is_error(item.cell.value, CellError::Spill)) b.errors.push_back(item.pos);
    }
    return &b.errors;
  };
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const CellKey& key = changed[i];
    const Sheet* s = workbook.sheet(key.sheet);
    if (!s) continue;
    const uint32_t r = key.cell.row;
    const uint32_t c = key.cell.col;
    if (s->spill_ranges.size() <= kScannedSpillRanges) {
      for (const auto& [anchor, range] : s->spill_ranges)
        if (anchor != key.cell && range.contains(key.cell)) seeds.push_back({key.sheet, anchor});
    } else {
      SheetBoxes& b = boxes[key.sheet];
      if (!b.ranges) {
        b.ranges.emplace();
        for (const auto& [anchor, range] : s->spill_ranges) {
          b.ranges->add(range);
          b.anchors.push_back(anchor);
        }
      }
      b.ranges->meeting(RangeRef::cell(key.cell), [&](uint32_t id) {
        if (b.anchors[id] != key.cell) seeds.push_back({key.sheet, b.anchors[id]});
        return true;
      });
    }
    const RangeRef box = box_of(key.cell);
    if (const std::vector<CellRef>* listed = listed_spill_errors(key.sheet, *s)) {
      for (CellRef p : *listed)
        if (p != key.cell && box.contains(p)) seeds.push_back({key.sheet, p});
    } else {
      for (auto item : s->cells.iter_range(box))
        if (item.pos != key.cell && is_error(item.cell.value, CellError::Spill)) seeds.push_back({key.sheet, item.pos});
    }
    if (emptied[i]) {
      auto [it, fresh] = corners.try_emplace(key.sheet, key.cell);
      if (fresh) {
        corner_order.push_back(key.sheet);
      } else {
        it->second.row = std::max(it->second.row, r);
        it->second.col = std::max(it->second.col, c);
      }
    }
  }
  for (std::size_t si : corner_order) {
    const Sheet* s = workbook.sheet(si);
    if (!s) continue;
    std::vector<CellKey> found = spill_errors_up_to(*s, si, corners[si]);
    seeds.insert(seeds.end(), found.begin(), found.end());
  }
  for (const CellKey& key : changed) {
    const Sheet* s = workbook.sheet(key.sheet);
    if (!s) continue;
    auto it = s->spill_ranges.find(key.cell);
    if (it == s->spill_ranges.end()) continue;
    each_cell(it->second, [&](CellRef p) { seeds.push_back({key.sheet, p}); });
  }
  for (const Area& a : cleared) {
    each_cell(a.range, [&](CellRef p) { seeds.push_back({a.sheet, p}); });
    // An anchor the cleared spill held back may spill now.
    if (const Sheet* s = workbook.sheet(a.sheet)) {
      std::vector<CellKey> found = spill_errors_up_to(*s, a.sheet, a.range.end);
      seeds.insert(seeds.end(), found.begin(), found.end());
    }
  }

  double t0 = clock_ms();
  std::vector<CellKey> dirty = dirty_closure(seeds);
  double t1 = clock_ms();
  std::size_t dirty_count = dirty.size();
  // The graph was built above.
  sweeps(workbook, std::move(dirty), false, nullptr, order);
  if (quarn_core::profile::enabled()) {
    double t2 = clock_ms();
    quarn_core::profile::line(fmt::format(
        "recalc: {} seeds, closure {} cells {:.1f} ms, run {:.1f} ms; {} changed registered in {:.1f} ms, seeds "
        "found in {:.1f} ms",
        seeds.size(), dirty_count, t1 - t0, t2 - t1, changed.size(), t_registered - t_start, t0 - t_registered));
  }
}

std::vector<CellKey> Calc::evaluation_order(const std::vector<CellKey>& cells) const {
  std::vector<CellKey> keys = cells;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Kahn's walk: a cell is listed once every one of them it reads is.
  const std::vector<std::vector<std::size_t>> readers = readers_among(keys);
  std::vector<std::size_t> waits(keys.size(), 0);
  for (const auto& rs : readers)
    for (std::size_t r : rs) ++waits[r];
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (waits[i] == 0) order.push_back(i);
  // The longest chain: no longer than a computation nests, the sorted
  // order computes the cells as fast.
  std::vector<std::size_t> depth(keys.size(), 0);
  std::size_t longest = 0;
  for (std::size_t n = 0; n < order.size(); ++n)
    for (std::size_t r : readers[order[n]]) {
      depth[r] = std::max(depth[r], depth[order[n]] + 1);
      longest = std::max(longest, depth[r]);
      if (--waits[r] == 0) order.push_back(r);
    }
  if (longest < kMaxNesting) return {};
  std::vector<CellKey> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(keys[i]);
  return out;
}

std::optional<Calc::Replay> Calc::replay_of(const Workbook& workbook, const std::vector<CellKey>& changed) const {
  // What cells_changed would do besides one pass over the closure of the
  // changed cells: build the graph, compute volatile or name-reading cells,
  // follow a spill (laid out, cleared or unblocked) in later sweeps.
  if (graph_pending_ || !graph.volatile_cells.empty() || python_or_arrays_ || changed.empty()) return std::nullopt;
  if (workbook.calc.mode == quarn_model::CalcMode::Manual || workbook.calc.iterative) return std::nullopt;
  if (definitions_changed(workbook)) return std::nullopt;
  for (const CellKey& key : changed) {
    const Sheet* s = workbook.sheet(key.sheet);
    if (s == nullptr || graph.has_node(key)) return std::nullopt;
    // A blocked anchor above and left of a changed cell may spill once
    // the cell changes.
    const RangeRef box{{key.cell.row >= 64 ? key.cell.row - 64 : 0, key.cell.col >= 64 ? key.cell.col - 64 : 0},
                       key.cell};
    for (auto item : s->cells.iter_range(box))
      if (is_error(item.cell.value, CellError::Spill)) return std::nullopt;
  }
  Replay r;
  r.changed = changed;
  r.cells = dirty_closure(changed);
  sort_unique(r.cells);
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* s = workbook.sheet(si);
    if (s == nullptr) continue;
    for (const auto& [anchor, range] : s->spill_ranges) {
      if (std::binary_search(r.cells.begin(), r.cells.end(), CellKey{si, anchor})) return std::nullopt;
      for (const CellKey& key : changed)
        if (key.sheet == si && range.contains(key.cell)) return std::nullopt;
    }
  }
  r.order = evaluation_order(r.cells);
  return r;
}

bool Calc::replay(const Workbook& workbook, Replay& r) {
  for (const CellKey& key : r.changed) {
    const Sheet* s = workbook.sheet(key.sheet);
    const Cell* cell = s ? s->cell(key.cell.row, key.cell.col) : nullptr;
    if (cell == nullptr || cell->value.is_empty() || cell->formula || cell->py) return false;
  }
  // The steps compute the cells as the sweep below would, when they can.
  if (!r.compile_tried) {
    r.compile_tried = true;
    r.compiled = Compiled::of(workbook, r.cells, r.changed);
  }
  if (r.compiled) {
    ++r.tried;
    if (r.compiled->run(workbook, r.numbers)) {
      r.by_numbers = true;
      evaluated = r.cells.size();
      return true;
    }
    // Steps that give up on most runs only cost time.
    if (++r.given_up > 8 && r.given_up * 2 > r.tried) r.compiled.reset();
  }
  r.by_numbers = false;
  // The first sweep of cells_changed, as sweeps makes it.
  eval::LambdaPool lambda_calls = lambdas;
  uint64_t local_rng = rng;
  bool one_pass = false;
  {
    const Formulas none;
    PassHost host(workbook, none, local_rng, now_serial(), std::move(r.results));
    host.with_lambda_pool(lambda_calls).with_listed_formulas(r.cells).without_legacy_arrays();
    host.with_kept_legacy_trees(r.legacy_trees);
    // The changed cells are no formulas of the pass; a spill over one
    // discards the pass below.
    std::vector<std::pair<CellKey, Value>> inputs;
    inputs.reserve(r.changed.size());
    for (const CellKey& k : r.changed) inputs.emplace_back(k, host.cell_value(k.sheet, k.cell.row, k.cell.col));
    host.with_fixed_values(std::move(inputs));
    for (const CellKey& k : r.order)
      if (host.computed.listed(k)) host.calculate(k);
    for (const CellKey& k : r.cells) host.calculate(k);
    one_pass = host.spills.empty();
    r.results = std::move(host.computed);
  }
  rng = local_rng;
  evaluated = r.results.size();
  return one_pass;
}

Value Calc::replayed_value(const Workbook& workbook, const Replay& r, const CellKey& key) {
  const Sheet* s = workbook.sheet(key.sheet);
  if (s == nullptr) return Value();
  // write_values writes a result only over a stored cell holding another.
  std::optional<Value> number;
  if (r.by_numbers) {
    const auto it = std::lower_bound(r.cells.begin(), r.cells.end(), key);
    if (it != r.cells.end() && *it == key) number = Value::number(r.numbers[static_cast<std::size_t>(it - r.cells.begin())]);
  }
  const Value* found = r.by_numbers ? (number ? &*number : nullptr) : r.results.find(key);
  const Cell* cell = found ? s->cell(key.cell.row, key.cell.col) : nullptr;
  if (cell && !cell->value.eq(*found)) return *found;
  return s->value(key.cell.row, key.cell.col);
}

std::vector<CellKey> Calc::dirty_closure(const std::vector<CellKey>& seeds) const {
  // Breadth first, each cell reached once; the list is its own queue.
  Graph::Reach reach(graph);
  std::vector<CellKey> result;
  // Every seed is listed but for repeats, and nothing beyond the nodes and
  // the seeds: a list reaching much of a large graph is not copied as it
  // grows (room left unused costs address space, not memory).
  result.reserve(seeds.size() + graph.node_count());
  auto add = [&](const CellKey& k) { result.push_back(k); };
  // A seed the list holds has its readers reached when the walk meets it;
  // the readers of any other (a plain cell) are reached now. The order of
  // the list does not matter: the sweeps compute it sorted.
  for (const CellKey& s : seeds) {
    if (reach.reach(s))
      result.push_back(s);
    else
      reach.dependents(s, add);
  }
  for (const CellKey& v : graph.volatile_cells)
    if (reach.reach(v)) result.push_back(v);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const CellKey k = result[i];
    reach.dependents(k, add);
  }
  return result;
}

void Calc::run(Workbook& workbook, std::vector<CellKey> list) {
  build_pending_graph(workbook);
  sweeps(workbook, std::move(list), false);
}

void Calc::sweeps(Workbook& workbook, std::vector<CellKey> list, bool every_formula, Listed* listed,
                  std::span<const CellKey> order) {
  evaluated = 0;
  bool volatile_once = !graph.volatile_cells.empty();
  const bool profile = quarn_core::profile::enabled();
  // One budget of lambda calls and their work for the whole
  // recalculation, every sweep.
  eval::LambdaPool lambda_calls = lambdas;
  for (int sweep = 0; sweep < kMaxSweeps && !list.empty(); ++sweep) {
    // A closure of new cells down a column mostly comes sorted.
    const bool sorted = std::is_sorted(list.begin(), list.end());
    if (!sorted) std::stable_sort(list.begin(), list.end());
    // Only the first sweep of a full recalculation holds every formula.
    const bool whole = every_formula && sweep == 0;
    KeyMap<Value> python;
    bool legacy_arrays = false;
    if (whole && listed) {
      python = std::move(listed->python);
      legacy_arrays = listed->legacy_arrays;
    }
    // The host reads the formulas' trees from the store as it computes
    // them; this walk finds the Python cells and the legacy arrays, when
    // the graph may hold any.
    std::size_t sheet_index = SIZE_MAX;
    std::optional<quarn_model::store::CellCursor> cursor;
    const bool walk = !(whole && listed) && (python_or_arrays_ || graph_pending_);
    for (const CellKey& k : walk ? std::span<const CellKey>(list) : std::span<const CellKey>()) {
      if (k.sheet != sheet_index) {
        sheet_index = k.sheet;
        cursor.reset();
        if (const Sheet* s = workbook.sheet(k.sheet)) cursor.emplace(s->cells);
      }
      if (!cursor) continue;
      const Cell* cell = cursor->get(k.cell.row, k.cell.col);
      if (!cell) continue;
      if (cell->formula && cell->formula->array) legacy_arrays = true;
      if (cell->py) {
        if (auto r = cell->py->result_value()) python.insert_or_assign(k, std::move(*r));
      }
    }
    double now = now_serial();
    uint64_t local_rng = rng;
    double t0 = profile ? clock_ms() : 0.0;
    Results computed;
    KeyMap<Value> spills;
    std::vector<CellKey> found_circular;
    // Python cells and legacy arrays are the pass's to lay out, and loops
    // its to iterate: the plain formulas are computed ahead without them.
    const bool ahead = python.empty() && !legacy_arrays && !workbook.calc.iterative;
    {
      const Formulas none;
      PassHost host(workbook, none, local_rng, now, std::move(results_));
      host.with_python(std::move(python)).with_lambda_pool(lambda_calls);
      if (whole)
        host.with_every_formula(list);
      else
        host.with_listed_formulas(list);
      if (!legacy_arrays) host.without_legacy_arrays();
      if (whole && listed && sorted && listed->cells.size() == list.size()) {
        std::size_t done = 0;
        // The formulas the computing ahead left, in order: the pass computes
        // only those (it would find the others computed).
        std::vector<std::uint32_t> left;
        if (ahead) {
          const double a0 = profile ? clock_ms() : 0.0;
          done = compute_plain_ahead(workbook, list, listed->cells, host.computed, 0, plain_ahead_floor,
                                     kPlainAheadBlock, &left);
          if (profile && done != 0)
            quarn_core::profile::line(fmt::format("  ahead {} plain formulas {:.1f} ms", done, clock_ms() - a0));
        }
        if (done == 0) {
          for (std::size_t i = 0; i < list.size(); ++i) host.calculate(list[i], *listed->cells[i]);
        } else {
          for (const std::uint32_t i : left) host.calculate(list[i], *listed->cells[i]);
        }
      } else {
        // The random sequence and the iterations follow the sorted order.
        if (sweep == 0 && !whole && graph.volatile_cells.empty() && !workbook.calc.iterative)
          for (const CellKey& k : order)
            if (host.computed.listed(k)) host.calculate(k);
        for (const CellKey& k : list) host.calculate(k);
      }
      if (workbook.calc.iterative && !host.loop_members.empty()) {
        uint32_t passes = host.iterate_loops(list, workbook.calc.max_iterations, workbook.calc.max_change);
        if (profile)
          quarn_core::profile::line(
              fmt::format("  iterative calculation: {} passes over {} formulas", passes, host.loop_touched.size()));
      }
      computed = std::move(host.computed);
      spills = std::move(host.spills);
      found_circular = std::move(host.circular);
      if (whole) {
        cached_unknown.clear();
      } else {
        for (const CellKey& k : list) cached_unknown.erase(k);
      }
      for (const CellKey& k : host.cached_unknown) cached_unknown.insert(k);
    }
    rng = local_rng;
    // A pending graph is first needed to lay out spills: the write-back
    // finds their readers, and the volatile cells follow a spill. Without
    // spills this sweep is the last, and nothing else it does reads the
    // graph (the sheets' old spills were cleared).
    if (graph_pending_ && !spills.empty()) {
      build_pending_graph(workbook);
      volatile_once = !graph.volatile_cells.empty();
    }
    double t1 = 0.0;
    if (profile) {
      t1 = clock_ms();
      quarn_core::profile::line(fmt::format("  eval {} formulas {:.1f} ms", computed.size(), t1 - t0));
    }
    evaluated += computed.size();
    // `list` is sorted above.
    std::erase_if(circular, [&](const CellKey& k) { return std::binary_search(list.begin(), list.end(), k); });
    circular.insert(circular.end(), found_circular.begin(), found_circular.end());

    std::vector<CellKey> affected;
    std::vector<Area> cleared;
    write_back(workbook, list, computed, spills, affected, cleared);
    results_ = std::move(computed);
    for (const Area& a : cleared) {
      const Sheet* s = workbook.sheet(a.sheet);
      if (!s) continue;
      std::vector<CellKey> found = spill_errors_up_to(*s, a.sheet, a.range.end);
      affected.insert(affected.end(), found.begin(), found.end());
    }
    if (volatile_once && !spills.empty()) {
      affected.insert(affected.end(), graph.volatile_cells.begin(), graph.volatile_cells.end());
      volatile_once = false;
    }
    if (profile) quarn_core::profile::line(fmt::format("  write-back {:.1f} ms", clock_ms() - t1));
    if (affected.empty()) break;
    sort_unique(affected);
    list = dirty_closure(affected);
  }
  // Circular cells are formulas of the pass, so with the graph pending all
  // of them would be its nodes.
  if (workbook.calc.iterative)
    circular.clear();
  else if (!graph_pending_)
    std::erase_if(circular, [&](const CellKey& k) { return !graph.has_node(k); });
  // The storage stays for the next run; the trees and values go.
  results_.clear();
}

namespace {

// The first of `keys` (one sheet's, in order) whose result differs from
// its stored cell's value; keys.size() when none does.
std::size_t first_change(const quarn_model::store::CellStore& cells, std::span<const CellKey> keys,
                         Results::Reader& results) {
  quarn_model::store::CellCursor reader(cells);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Value* found = results.find(keys[i]);
    if (!found) continue;
    const Cell* cell = reader.get(keys[i].cell.row, keys[i].cell.col);
    if (cell && !cell->value.eq(*found)) return i;
  }
  return keys.size();
}

// Writes the results of `keys` that differ from their cells' values; the
// keys of the #SPILL! results written go to `spilled`.
void write_changes(quarn_model::store::CellStore& cells, std::span<const CellKey> keys, Results::Reader& results,
                   std::vector<CellKey>& spilled) {
  quarn_model::store::CellWriteCursor writer(cells);
  for (const CellKey& key : keys) {
    const Value* found = results.find(key);
    if (!found) continue;
    const Cell* cell = writer.get(key.cell.row, key.cell.col);
    if (!cell || cell->value.eq(*found)) continue;
    writer.writable()->value = *found;
    if (shows_spill(*found)) spilled.push_back(key);
  }
}

// `keys` cut into runs of about `size` keys that end where a stretch of
// the store ends, as [begin, end) offsets.
std::vector<std::pair<std::size_t, std::size_t>> store_runs(const quarn_model::store::CellStore& cells,
                                                             std::span<const CellKey> keys, std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t begin = 0; begin < keys.size();) {
    std::size_t end = std::min(keys.size(), begin + size);
    if (end < keys.size()) {
      const uint64_t past = cells.page_stretch(keys[end - 1].cell.row).second;
      end = static_cast<std::size_t>(
          std::partition_point(keys.begin() + static_cast<std::ptrdiff_t>(end), keys.end(),
                               [&](const CellKey& k) { return k.cell.row < past; }) -
          keys.begin());
    }
    runs.emplace_back(begin, end);
    begin = end;
  }
  return runs;
}

}  // namespace

void Calc::write_values(Workbook& workbook, const std::vector<CellKey>& list, const Results& computed) {
  // Every computed cell is in the sorted list, so a sheet's keys follow one
  // another and reach its store in order. A sheet is read until a value on
  // it changes, and only then made unique and written through a write
  // cursor, which copies a band only when a value in it changes: equal
  // values stay, so unchanged sheets and bands stay shared. A long list is
  // read and then written by stretches of the store on worker threads.
  const std::size_t threads = quarn_core::workers::count(0);
  for (std::size_t begin = 0; begin < list.size();) {
    const std::size_t si = list[begin].sheet;
    const auto end = static_cast<std::size_t>(
        std::partition_point(list.begin() + static_cast<std::ptrdiff_t>(begin), list.end(),
                             [&](const CellKey& k) { return k.sheet == si; }) -
        list.begin());
    const std::span<const CellKey> keys(list.data() + begin, end - begin);
    begin = end;
    const Sheet* s = workbook.sheet(si);
    if (!s) continue;
    const std::size_t workers = keys.size() >= apart_floor ? threads : 1;
    const auto runs =
        store_runs(s->cells, keys, workers > 1 ? keys.size() / (workers * kRunsPerWorker) + 1 : keys.size());
    std::vector<std::size_t> first(runs.size());
    quarn_core::workers::run(runs.size(), workers, [&](std::size_t r, std::size_t) {
      Results::Reader results(computed);
      first[r] = first_change(s->cells, keys.subspan(runs[r].first, runs[r].second - runs[r].first), results);
    });
    bool changed = false;
    for (std::size_t r = 0; r < runs.size(); ++r) changed = changed || first[r] < runs[r].second - runs[r].first;
    if (!changed) continue;
    quarn_model::store::CellStore& cells = workbook.sheet_mut(si)->cells;
    std::vector<std::vector<CellKey>> spilled(runs.size());
    quarn_core::workers::run(runs.size(), workers, [&](std::size_t r, std::size_t) {
      const std::size_t from = runs[r].first + first[r];
      if (from == runs[r].second) return;
      Results::Reader results(computed);
      write_changes(cells, keys.subspan(from, runs[r].second - from), results, spilled[r]);
    });
    for (const std::vector<CellKey>& keys_spilled : spilled)
      for (const CellKey& key : keys_spilled) spill_shown.insert(key);
  }
}

void Calc::write_back(Workbook& workbook, const std::vector<CellKey>& list, const Results& computed,
                      const KeyMap<Value>& spills, std::vector<CellKey>& affected, std::vector<Area>& cleared) {
  write_values(workbook, list, computed);
  // Without spills in the pass or on the sheets of its cells, no spill
  // has anything to lay out or clear.
  bool any_spill = !spills.empty();
  for (std::size_t si = 0; si < workbook.sheet_count() && !any_spill; ++si)
    if (const Sheet* s = workbook.sheet(si)) any_spill = !s->spill_ranges.empty();
  if (!any_spill) return;

  std::vector<CellKey> deps;
  auto add_deps = [&](std::size_t si, const RangeRef& range, std::optional<CellKey> except) {
    deps.clear();
    graph.dependents_of_range(si, range, deps);
    for (const CellKey& d : deps)
      if (!except || d != *except) affected.push_back(d);
  };
  for (const CellKey& key : list) {
    const Sheet* s = workbook.sheet(key.sheet);
    if (!s) continue;
    const CellRef anchor = key.cell;
    auto nit = spills.find(key);
    const Value* fresh = nit == spills.end() ? nullptr : &nit->second;
    std::optional<RangeRef> old;
    if (auto it = s->spill_ranges.find(anchor); it != s->spill_ranges.end()) old = it->second;
    if (!fresh && !old) continue;
    if (fresh && old && spills_as_before(*s, anchor.row, anchor.col, *old, *fresh)) continue;
    if (old) {
      Sheet* w = workbook.sheet_mut(key.sheet);
      for (CellRef p : old->iter()) w->spill_values.erase(p);
      w->spill_ranges.erase(anchor);
      s = w;
    }
    if (!fresh) {
      add_deps(key.sheet, *old, std::nullopt);
      cleared.push_back(Area{*old, key.sheet});
      continue;
    }
    const Array& a = fresh->as_array();
    const RangeRef target = spill_rect(anchor.row, anchor.col, a.rows(), a.cols());
    const bool refused = spill_frame_refused(*s, anchor, target);
    bool blocked = refused || spill_is_blocked(*s, anchor, target);
    if (blocked && !refused) {
      // The spills of later anchors in the way give way: each shows #SPILL!.
      if (const auto giving = spills_giving_way(*s, anchor, target); giving && !giving->empty()) {
        Sheet* w = workbook.sheet_mut(key.sheet);
        for (CellRef other : *giving) {
          const RangeRef range = w->spill_ranges.at(other);
          w->clear_spill(range);
          w->spill_ranges.erase(other);
          if (Cell* c = w->cells.get_mut(other.row, other.col)) c->value = Value::error(CellError::Spill);
          spill_shown.insert(CellKey{key.sheet, other});
          add_deps(key.sheet, range, std::nullopt);
          cleared.push_back(Area{range, key.sheet});
        }
        s = w;
        blocked = spill_is_blocked(*s, anchor, target);
      }
    }
    if (!blocked) {
      Sheet* w = workbook.sheet_mut(key.sheet);
      auto data = a.data();
      std::size_t i = 0;
      for (CellRef p : target.iter()) {
        if (p != anchor) w->spill_values.insert_or_assign(p, i < data.size() ? data[i] : Value());
        ++i;
      }
      w->spill_ranges.insert_or_assign(anchor, target);
      if (!old) {
        add_deps(key.sheet, target, key);
      } else {
        bool inside = within(*old, target);
        add_deps(key.sheet, RangeRef::union_of(*old, target), inside ? std::optional<CellKey>(key) : std::nullopt);
        if (!inside) cleared.push_back(Area{*old, key.sheet});
      }
    } else {
      Sheet* w = workbook.sheet_mut(key.sheet);
      if (Cell* c = w->cells.get_mut(anchor.row, anchor.col)) c->value = Value::error(CellError::Spill);
      spill_shown.insert(key);
      add_deps(key.sheet, target, key);
      // During the pass this spill held its cells, so a formula reading a
      // spill that won some of them through its anchor ("L1#") may have
      // read this one's values there: it is computed again.
      for (const auto& [other, range] : w->spill_ranges)
        if (other != anchor && RangeRef::intersection(range, target))
          add_deps(key.sheet, RangeRef::cell(other), std::nullopt);
      if (old) {
        add_deps(key.sheet, *old, std::nullopt);
        cleared.push_back(Area{*old, key.sheet});
      }
    }
  }
}

}  // namespace quarn_calc::recalc
