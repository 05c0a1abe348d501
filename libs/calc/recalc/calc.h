#pragma once
// The recalculation engine of one document: the dependency graph of its
// formulas, the RAND state and the cells found on circular references. It
// brings the stored values of formula cells up to date, in full or from a
// list of changed cells, in sweeps of one pass host each, and lays out the
// spills of dynamic-array results.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calc/eval/special.h"
#include "calc/recalc/ahead.h"
#include "calc/recalc/compiled.h"
#include "calc/recalc/graph.h"
#include "formula/adjust.h"
#include "calc/recalc/key.h"
#include "calc/recalc/pass_host.h"
#include "model/cell.h"
#include "model/workbook.h"

namespace quarn_calc::recalc {

// Sweeps one run may make; the cells of a ninth keep their stored values.
inline constexpr int kMaxSweeps = 8;

// Whole lines inserted into or deleted from one sheet (an InsertLines or
// DeleteLines edit of the formula language).
struct LineMove {
  std::size_t sheet = 0;
  quarn_formula::Edit edit;
};

class Calc {
 public:
  // Renews the graph from every formula and Python cell; values untouched.
  void rebuild(const Workbook& workbook);
  // Full recalculation of every formula and Python cell.
  void recalc_all(Workbook& workbook);
  // The same, leaving the graph to be built when it is first needed
  // (graph_pending()): a workbook that is opened, recalculated and read
  // never builds it. Values, spills, circular cells and random state come
  // out as recalc_all leaves them; so does the graph once built.
  void recalc_all_graph_later(Workbook& workbook);
  // The same after an edit that wrote `cells` (sorted) and `blocks`, when
  // no formula or Python cell of the graph lies outside them: a full
  // recalculation then computes the cells cells_changed would, without
  // registering each first. A written formula whose text does not parse
  // shows #NAME?, as cells_changed shows it.
  void rewritten_all_code(Workbook& workbook, std::span<const CellKey> cells, std::span<const Area> blocks);
  // Builds the graph a recalc_all_graph_later left pending from `workbook`,
  // the version it stands for (the one recalculated, or any version since
  // that changed no formula, name, table or sheet); nothing when none is
  // pending. Every other call that needs the graph builds it from the
  // workbook it is given first.
  void build_pending_graph(const Workbook& workbook);
  bool graph_pending() const { return graph_pending_; }
  // Recalculation after the listed cells were written (any order, repeats
  // allowed); `reached` are formula cells to compute as if a changed cell
  // they read had been listed. Cells of `order` (an evaluation_order) that
  // are to be computed are computed first, in that order, unless a formula
  // is volatile or calculation is iterative: the values are the same, and
  // no chain nests.
  void cells_changed(Workbook& workbook, const std::vector<CellKey>& changed,
                     const std::vector<CellKey>& reached = {}, std::span<const CellKey> order = {});
  // Recalculation after whole lines moved (`moves`, in the order they were
  // made) and every reference followed them, `previous` being the workbook
  // the graph was built for; no other cell changed. The graph follows the
  // formula cells that moved or were rewritten instead of being built again
  // from every cell, and only what the move can change is computed: those
  // formulas, the ones reading the moved lines, the volatile ones and
  // whatever depends on them. A formula that moved together with every
  // cell it reads keeps its value. What this cannot follow (spills on an
  // edited sheet, circular references, manual or iterative calculation,
  // another kind of edit) is recalculated in full.
  void lines_moved(Workbook& workbook, const Workbook& previous, std::span<const LineMove> moves);
  // Recalculation after an edit that changed no cell, name or table but
  // maybe what CELL reports of a cell's format or its column's width
  // (number formats, protection, column widths): the formulas calling CELL
  // and what depends on them, and nothing else volatile.
  void formats_changed(Workbook& workbook);
  // Whether the workbook's defined names or tables differ from those the
  // graph was last built with: what formulas read through names and
  // structured references may have changed without any cell changing.
  bool definitions_changed(const Workbook& workbook) const;
  // The formula cells an incremental recalculation from `seeds` computes.
  std::vector<CellKey> dirty_closure(const std::vector<CellKey>& seeds) const;
  // The cells of `cells` (a dirty_closure) in an order where each comes
  // after those of them it reads; the cells on a circular reference and
  // those reading them are left out. None when no chain among them is
  // kMaxNesting long: the sorted order computes those without cutting one.
  std::vector<CellKey> evaluation_order(const std::vector<CellKey>& cells) const;
  // Computes the listed cells and whatever their changed spills affect.
  void run(Workbook& workbook, std::vector<CellKey> cells);

  // The recalculation after the same cells are written again and again (a
  // what-if trial's runs), found once: the formula cells it computes, and
  // the order to compute them in. Each run computes them in one pass over
  // its own copy of the workbook, reading the written cells there, with
  // no closure to find and no values to write back.
  struct Replay {
    std::vector<CellKey> changed;
    std::vector<CellKey> cells;  // sorted
    std::vector<CellKey> order;  // an evaluation_order of them, or none
    Results results;             // the last run's values
    PassHost::KeptTrees legacy_trees;  // the trees its legacy formulas compute by
    // The cells compiled to steps over numbers (Compiled), made on the
    // first run; none when they compute more than the steps do. A run the
    // steps made leaves its values by cell in `numbers` instead of in
    // `results`.
    std::shared_ptr<const Compiled> compiled;
    bool compile_tried = false;
    bool by_numbers = false;
    std::vector<double> numbers;
    // Runs the steps were tried on, and gave up on.
    std::uint64_t tried = 0, given_up = 0;
  };
  // The replay of cells_changed(`changed`) on `workbook` (the version the
  // graph stands for, the changed cells values in it and in the graph);
  // none when that recalculation may do more than one pass over its
  // cells, or other cells: a formula is volatile (so also one reading
  // through INDIRECT or OFFSET), a spill holds or stands next to a changed
  // cell or is anchored in a computed one, a #SPILL! could unblock,
  // calculation is manual or iterative, a Python cell or a legacy array
  // formula is registered, or names or tables differ from the graph's.
  std::optional<Replay> replay_of(const Workbook& workbook, const std::vector<CellKey>& changed) const;
  // Computes the replay's cells over `workbook`, a version differing from
  // the one it was made for in the values of its changed cells alone, into
  // its results (or its numbers, by its compiled steps). False when this pass is not the whole recalculation (a
  // changed cell is empty or holds code, or a result spills): the results
  // then stand for nothing, and cells_changed is the way.
  bool replay(const Workbook& workbook, Replay& replay);
  // What the cell shows after a recalculation the replay stands for, read
  // from the workbook it ran over (Empty for a missing sheet).
  static Value replayed_value(const Workbook& workbook, const Replay& replay, const CellKey& key);

  std::vector<CellKey> circular;
  // The formula cells showing the value their file cached for a call this
  // engine cannot compute: kept by the last full recalculation, and no
  // longer once computed again.
  KeySet cached_unknown;
  Graph graph;
  // Every node whose stored value is #SPILL!, and maybe some that no longer
  // show it or are no longer nodes: what spill_errors_up_to looks through
  // instead of every node.
  KeySet spill_shown;
  uint64_t rng = kCalcSeed;
  uint64_t evaluated = 0;
  // The lambda calls one recalculation may make in all, and the work they
  // may do, its every formula and sweep together (eval::LambdaPool).
  eval::LambdaPool lambdas;
  // A full recalculation of at least this many formulas computes the plain
  // ones on worker threads first (compute_plain_ahead); SIZE_MAX: never.
  std::size_t plain_ahead_floor = kPlainAheadFloor;
  // A sheet of at least this many cells, or with as many results of one
  // sweep, has them listed for a full recalculation, or written, on worker
  // threads, each run of its rows by one; SIZE_MAX: never.
  std::size_t apart_floor = 32'768;

 private:
  // A table as names and structured references resolve through it.
  struct TableShape {
    std::size_t sheet = 0;
    std::string name;
    RangeRef range;
    bool header_row = true;
    bool totals_row = false;
    std::vector<std::string> columns;
    friend bool operator==(const TableShape&, const TableShape&) = default;
  };
  static std::vector<TableShape> table_shapes(const Workbook& workbook);

  // The names and tables the graph was built with, and the formula cells
  // that read through a name or a structured reference.
  std::vector<quarn_model::DefinedName> names_seen_;
  std::vector<TableShape> tables_seen_;
  // Each sheet's table list as seen then: a sheet still holding the very
  // same list has the same tables, so it is not compared again.
  std::vector<quarn_model::SharedList<quarn_model::Table>> table_lists_seen_;
  KeySet name_readers_;
  // The formula cells whose value a move can change though they read the
  // very cells they read before: dynamic and array formulas, and those
  // whose value hangs on places (Precedents::reads_position).
  KeySet position_readers_;
  KeySet text_readers_;  // of those, FORMULATEXT's (Precedents::shows_text)
  // Kept between registrations so that their area lists reuse one buffer.
  eval::special::Precedents precedents_;
  // Storage of the last sweep's results, reused by the next.
  Results results_;
  // The graph stands for no workbook yet: recalc_all_graph_later left it
  // for build_pending_graph.
  bool graph_pending_ = false;
  // Some cell registered since the graph was started is a Python cell or
  // a legacy array formula: only then do the sweeps look for them among
  // the cells they compute.
  bool python_or_arrays_ = false;

  // Forgets the graph and notes the names and tables it is built with.
  void start_graph(const Workbook& workbook);
  // Registers every formula and Python cell; with `note`, notes their
  // values and gives the formula cells showing #CIRC!.
  std::vector<CellKey> register_all(const Workbook& workbook, bool note);
  // Clears every sheet's spills before a full recalculation.
  static void clear_spills(Workbook& workbook);
  // Notes the names and tables the graph now stands for.
  void note_definitions(const Workbook& workbook);
  // What the first sweep of a full recalculation needs to know of its
  // cells, when the walk that listed them found it out already.
  struct Listed {
    bool legacy_arrays = false;
    KeyMap<Value> python;
    // The stored cell of each listed key, in the list's order: the store
    // does not change until the first sweep has computed them.
    std::vector<const quarn_model::cell::Cell*> cells;
  };
  // recalc_all_graph_later; formulas of `written` whose text does not
  // parse show #NAME?.
  struct Written {
    std::span<const CellKey> cells;
    std::span<const Area> blocks;
    bool contains(const CellKey& key) const;
  };
  void recalc_all_later(Workbook& workbook, const Written* written);
  // The sweeps of run(); with `every_formula`, `list` holds every node of
  // a freshly built graph (or of the pending one), and the first sweep
  // reads each formula's tree from the store instead of gathering the
  // trees first.
  // `order` as cells_changed takes it.
  void sweeps(Workbook& workbook, std::vector<CellKey> list, bool every_formula, Listed* listed = nullptr,
              std::span<const CellKey> order = {});
  // Whether lines_moved can follow the moves.
  bool follows(const Workbook& workbook, std::span<const LineMove> moves) const;
  // The places, sorted, whose formula or Python code the two versions
  // hold differently (by record); none beyond `limit` of them.
  std::optional<std::vector<CellKey>> code_differences(const Workbook& now, const Workbook& then,
                                                       std::size_t limit) const;
  // keeps_value for a formula moved from `from` whose record is the one
  // registered both there and where it is now, read from the graph: its
  // flags from its registration's sets, what it reads from `before`.
  bool kept_when_moved(const LineMove& m, const CellKey& from, std::span<const Area> before) const;
  // Registers a Python cell.
  void insert_python(const CellKey& key);
  // Registers a formula cell; false when its text does not parse.
  bool register_formula(const Workbook& workbook, const CellKey& key, const quarn_model::cell::Cell& cell);

  // For each of the distinct cells `c`, the indexes of those of them reading
  // it, sorted, without repeats.
  std::vector<std::vector<std::size_t>> readers_among(std::span<const CellKey> c) const;
  std::vector<CellKey> loops_among(const std::vector<CellKey>& candidates) const;
  // The nodes of sheet `si` up to `corner` (rows and columns at most its
  // own) that show #SPILL!: the anchors a change there may unblock; sorted.
  std::vector<CellKey> spill_errors_up_to(const Sheet& s, std::size_t si, CellRef corner);
  // Notes a node that may show #SPILL! (kept a superset of those that do).
  void note_value(const CellKey& key, const Value& v);
  // Writes the values of one sweep that differ from the stored ones.
  void write_values(Workbook& workbook, const std::vector<CellKey>& list, const Results& computed);
  // Writes values and spills of one sweep; fills the affected cells and the
  // cleared spill areas.
  void write_back(Workbook& workbook, const std::vector<CellKey>& list, const Results& computed,
                  const KeyMap<Value>& spills, std::vector<CellKey>& affected, std::vector<Area>& cleared);
};

}  // namespace quarn_calc::recalc

namespace quarn_calc {
using recalc::Calc;
}  // namespace quarn_calc
