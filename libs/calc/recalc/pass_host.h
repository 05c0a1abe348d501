#pragma once
// The evaluator's host for one recalculation pass (or one one-off
// evaluation): it answers every question about cells, rectangles, spills,
// the clock and random numbers, and computes the formula cells of the pass
// on demand, each once, cutting over-deep chains and resuming them from a
// heap worklist, detecting circular references and iterating them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calc/eval/host.h"
#include "calc/eval/legacy.h"
#include "calc/recalc/evaluate.h"
#include "calc/recalc/kept_ranges.h"
#include "calc/recalc/key.h"
#include "calc/recalc/rects.h"
#include "calc/recalc/results.h"
#include "core/value.h"
#include "formula/ast.h"

namespace quarn_model::sheet {
class Sheet;
}
namespace quarn_model::cell {
struct Cell;
}

namespace quarn_calc::recalc {

using quarn_core::Value;
using quarn_formula::Expr;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// Computations nested on the native stack before a chain is cut.
inline constexpr std::size_t kMaxNesting = 64;
// Largest Python array result that spills.
inline constexpr uint64_t kMaxPythonCells = 1'000'000;
// The generator states this system starts from.
inline constexpr uint64_t kCalcSeed = 0x9e3779b97f4a7c15ULL;
// The serial used when the clock cannot be read.
inline constexpr double kFallbackNow = 46302.5;

using Formulas = KeyMap<Expr>;

class PassHost final : public eval::Host {
 public:
  // `results` lends its storage to `computed`.
  PassHost(const Workbook& workbook, const Formulas& formulas, uint64_t& rng, double now, Results results = {});
  ~PassHost() override;
  // Adds the Python cells of the pass with their stored results.
  PassHost& with_python(KeyMap<Value> python);
  // No formula of the pass is a legacy array formula: results need no
  // fitting to an array range, and the store is not asked.
  PassHost& without_legacy_arrays() {
    legacy_arrays_ = false;
    return *this;
  }
  // Every formula cell of the workbook whose text parses belongs to the
  // pass (a full recalculation), `cells` listing them (and the Python
  // cells) in order: their trees are read from the store when they are
  // computed instead of from `formulas`, which stays empty, so the pass
  // holds no second table of a million trees, and their results are laid
  // out by column.
  PassHost& with_every_formula(std::span<const CellKey> cells);
  // The formula cells of the pass are those of `cells` (sorted, as a pass
  // lists them), and `formulas` stays empty: their trees are read from the
  // store as they are computed and their results laid out by column, so a
  // pass over a million changed formulas builds no table of their trees
  // and finds each result by index.
  PassHost& with_listed_formulas(std::span<const CellKey> cells);

  // Cells that are no formula of the pass and whose values cell_value
  // gives without asking the store: their values as it gives them at the
  // start of the pass (a replay's inputs, read by nearly every formula of
  // it). A pass that lays out a spill over one of them answers it wrongly,
  // so a caller giving them discards a pass with spills.
  PassHost& with_fixed_values(std::vector<std::pair<CellKey, Value>> values) {
    fixed_ = std::move(values);
    return *this;
  }

  // The tree each legacy formula computes by is kept in `trees` and taken
  // from there: passes over versions of one workbook that differ in
  // values alone (a replay's runs) rewrite each formula once.
  using KeptTrees = KeyMap<std::unique_ptr<Expr>>;
  PassHost& with_kept_legacy_trees(KeptTrees& trees) {
    legacy_kept_ = &trees;
    return *this;
  }

  // The lambda calls the pass may make, shared with the other passes of
  // one recalculation (Host::lambda_pool); without it the pass has a
  // budget of its own.
  PassHost& with_lambda_pool(eval::LambdaPool& pool) {
    lambda_pool_ = &pool;
    return *this;
  }

  // ---- Host ----
  const Workbook& workbook() override { return workbook_; }
  Value cell_value(std::size_t sheet, uint32_t row, uint32_t col) override;
  double now_serial() override { return now_; }
  double random() override;
  std::optional<RangeRef> spill_range(std::size_t sheet, uint32_t row, uint32_t col) override;
  std::vector<Value> range_values(std::size_t sheet, const RangeRef& range) override;
  std::optional<Value> range_array(std::size_t sheet, const RangeRef& range) override;
  quarn_functions::lookups::Memo* lookup_memo() override;
  eval::LambdaPool* lambda_pool() override { return lambda_pool_; }
  std::optional<RangeRef> used_range(std::size_t sheet) override;
  bool visit_range(std::size_t sheet, const RangeRef& range,
                   quarn_formula::ast::FnRef<bool(const Value&)> visitor) override;
  bool tally_range(std::size_t sheet, const RangeRef& range, bool skip_errors, eval::Tally& tally) override;
  bool walk_cells(std::size_t sheet, const RangeRef& range, CellVisitor visitor) override;
  std::optional<std::uintptr_t> stack_top() override;
  void stack_exhausted() override { stack_exhausted_flag = true; }

  // ---- computation ----
  // The value of one cell for this pass, computing it when needed.
  Value compute(const CellKey& key);
  // Makes sure the cell is computed, however deep its chain of precedents.
  void calculate(const CellKey& key);
  // The same, `cell` being what the store holds at `key` in a pass that
  // holds every formula: the walk that listed the cells hands them on, so
  // the store is not searched for them again.
  void calculate(const CellKey& key, const quarn_model::cell::Cell& cell);
  // Recomputes the loop cells from the previous pass's values until they
  // settle or the limit is reached; the number of passes made, the caller's
  // first pass included.
  uint32_t iterate_loops(const std::vector<CellKey>& cells, uint32_t max_iterations, double max_change);

  const Formulas& formulas() const { return formulas_; }
  const KeyMap<Value>& python() const { return python_; }
  const Sheet* sheet(std::size_t index) const;
  // A formula or Python cell of this pass (computed or still pending).
  bool is_pass_cell(const CellKey& key) const;
  // Records (or replaces) the whole array result of an anchor, and forgets
  // it; `spills` changes only through these, which keep it indexed.
  void set_spill(const CellKey& anchor, const Value& array);
  void drop_spill(const CellKey& anchor);

  // ---- results and bookkeeping of the pass ----
  // The pass's results. A formula or Python cell is pending while it has
  // none: that is the pass's set of pending cells.
  Results computed;
  KeyMap<Value> spills;  // anchor -> the whole array result (an Array value)
  std::vector<CellKey> circular;
  // The formula cells whose cached value stood for a call this engine
  // cannot compute (unknown_call_value).
  std::vector<CellKey> cached_unknown;
  KeySet circular_seen;
  // Cells whose evaluation is running, innermost last: at most kMaxNesting,
  // so a scan is cheaper than hashing.
  std::vector<CellKey> in_progress;
  KeySet postponed;
  std::size_t nesting = 0;
  std::uintptr_t stack_base = 0;
  std::optional<CellKey> deferred;
  std::vector<CellKey> interrupted;
  std::vector<CellKey> waiting;
  bool iterating = false;
  std::vector<CellKey> stack;
  KeySet loop_members;
  KeySet loop_touched;
  KeyMap<Value> previous;
  bool touched_loop = false;
  bool stack_exhausted_flag = false;
  std::unordered_map<std::size_t, std::optional<RangeRef>, FxHash> used_ranges;

 private:
  // Drops the kept rectangles that a spill from `anchor` covers.
  void spill_changed(const CellKey& anchor, const Value& array);

  // The pass's spill rectangles by position, per sheet; a spill replaced
  // or dropped leaves a dead spot behind.
  struct SpillSpot {
    CellKey anchor;
    bool live = true;
  };
  struct SheetSpills {
    BandedRects rects;
    std::vector<SpillSpot> spots;  // by rectangle id
  };
  struct SpillIndex {
    std::unordered_map<std::size_t, SheetSpills, FxHash> sheets;
    KeyMap<uint32_t> spot_of;  // anchor -> its live spot
  };
  // Calls f(anchor, rectangle) for each live spill of the sheet meeting the
  // rectangle, each once, until f answers false.
  template <class F>
  void spills_meeting(std::size_t sheet, const RangeRef& range, F&& f);
  // The cell's result when the pass has it (noting a loop it touches).
  const Value* computed_value(const CellKey& key);
  // cell_value() of a cell met in a walk over the store, `cell` being
  // what the store holds there: the store is not searched for it again.
  Value walked_value(const CellKey& key, const quarn_model::cell::Cell& cell);
  // With every formula in the pass: the value of a cell without a result
  // yet, `cell` being what stored_cell gives for it.
  Value value_of(const CellKey& key, const quarn_model::cell::Cell* cell);
  // The same with the pass's formulas listed: a cell left out of the list
  // reads as stored.
  Value listed_value(const CellKey& key, const quarn_model::cell::Cell* cell);
  // The value of a cell that is not a formula or Python cell of the pass,
  // `cell` being what stored_cell gives for it.
  Value plain_value(const CellKey& key, const quarn_model::cell::Cell* cell);
  // Whether a spill of the pass or a stored spilled value meets the rectangle.
  bool spill_meets(const Sheet& s, std::size_t sheet_index, const RangeRef& range);

  // A range total kept for reuse: SUM(A$1:A(n)) down a column extends the
  // total of the rectangle above it, which gives the same bits as adding
  // every cell again.
  struct TallyKey {
    std::size_t sheet;
    uint32_t first_row;
    uint32_t first_col;
    uint32_t last_col;
    bool skip_errors;
    friend bool operator==(const TallyKey&, const TallyKey&) = default;
  };
  struct TallyKeyHash {
    std::size_t operator()(const TallyKey& k) const noexcept;
  };
  struct KeptTally {
    uint32_t last_row;
    eval::Tally tally;
    bool stopped;  // an error ended the walk
  };
  // Walks the stored cells of the rectangle in row-major order, computing
  // formula cells of the pass, and adds them to `t` until an error stops it
  // (unless errors are skipped); formula cells after that are still computed.
  void tally_walk(const Sheet& s, std::size_t sheet_index, const RangeRef& range, bool skip_errors, eval::Tally& t,
                  bool& stopped);

  // A formula's tree as the store holds it; `legacy` asks for the rewrite
  // with the implicit intersections before it is evaluated. The tree of a
  // formula of a filled run is its first cell's, moved by (rows, cols)
  // only when the cell is computed.
  struct StoredTree {
    const Expr* tree = nullptr;
    bool legacy = false;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
  };
  // With every formula in the pass: the cell's tree, none when the cell
  // holds no formula or its text does not parse.
  StoredTree stored_tree(const CellKey& key) const;
  // The same for the cell stored_cell gave.
  StoredTree tree_of(const CellKey& key, const quarn_model::cell::Cell* cell) const;
  // The stored cell, and the value Sheet::value gives, read through the
  // sheet's cursor: a pass reads cells mostly in runs down a column or
  // along a row, and the store does not change during it.
  const quarn_model::cell::Cell* stored_cell(const CellKey& key) const;
  Value stored_value(const CellKey& key) const;
  Value stored_value(const CellKey& key, const quarn_model::cell::Cell* cell) const;
  // The tree of a pass formula; none for a cell that is not one.
  StoredTree pass_tree(const CellKey& key) const;

  Value compute_cell(const CellKey& key, StoredTree formula);
  // A chain of formulas each reading the next cell in the pass's order (a
  // block filled with "=A2") nests down its whole length, cut every
  // kMaxNesting cells; computed from the back, each finds what it reads
  // done, and a chain reading the cell before (filled with "=A1") the
  // other way round. The first chain a pass has to cut starts one walk
  // forward from the cell whose chain it is to the end of the pass's cells
  // and one back again, computing every formula of operators, constants
  // and one-cell references whose cells read are computed or hold no code:
  // nothing nests, so no cell is reached earlier than a walk finds it and
  // nothing draws on the random state.
  struct PlainTree {
    Expr tree;
    bool plain = false;
    std::vector<const quarn_formula::Reference*> refs;  // into `tree`
  };
  // Whether the tree is built of operators, constants and one-cell
  // references without a sheet alone; remembered for the last tree asked.
  const PlainTree& plain_tree(const Expr& tree);
  // Calls f(cell) for each cell the formula at `key` reads through
  // `plain`'s references until f answers false; whether none did.
  template <class F>
  bool each_read(const CellKey& key, const StoredTree& formula, const PlainTree& plain, F&& f) const;
  void compute_from_back(const CellKey& key);
  // calculate() of a cell whose tree, if any, is known.
  void calculate_tree(const CellKey& key, StoredTree formula);
  // `expr` moved by (rows, cols) is the formula (StoredTree).
  Value evaluate_formula(const CellKey& key, const Expr& expr, std::int64_t rows = 0, std::int64_t cols = 0);
  // The error `expr` (moved by rows, cols) shows without being evaluated,
  // when the first operand it reads is an error that every operator above
  // it (if any) passes on and nothing else it holds reads a cell: a
  // literal error, or a cell of its sheet computed already that shows one.
  // A chain below a deleted cell turns to #REF! this way, cell by cell.
  std::optional<Value> leading_error(const CellKey& key, const Expr& expr, std::int64_t rows,
                                     std::int64_t cols) const;
  // What leading_error reads of a tree: its first operand when that is a
  // literal error (`error`) or a cell of the formula's sheet (`cell`, a
  // corner in the tree), else neither.
  struct FirstOperand {
    std::optional<quarn_core::CellError> error;
    const quarn_formula::RefAnchor* cell = nullptr;
  };
  static FirstOperand first_operand(const Expr& expr);
  // The same for the shared trees of filled runs, kept for the last trees
  // asked about (a slot per tree, a few dozen of them).
  struct SharedFirst {
    Expr tree;
    FirstOperand first;
  };
  const FirstOperand& shared_first_operand(const Expr& tree) const;
  mutable std::array<SharedFirst, 32> shared_first_{};
  // What a full pass stores for the #NAME? `v` of the formula at `key`:
  // the value the cell holds when the formula calls a function this engine
  // cannot compute (the value the file's program cached, kept until an
  // input changes), else `v`.
  Value unknown_call_value(const CellKey& key, const Expr& expr, Value v);
  Value finish(const CellKey& key, Value v);
  Value loop_value(const CellKey& key) const;
  bool running(const CellKey& key) const;

  const Workbook& workbook_;
  eval::legacy::Memo legacy_memo_;
  // Whether the cells of a filled run of legacy formulas compute by its
  // shared tree: a column of one shape asks once.
  eval::legacy::MovedTrees legacy_moved_;
  // The sheets' cursors, made on the first read.
  struct Cursors;
  mutable std::unique_ptr<Cursors> cursors_;
  const Formulas& formulas_;
  bool legacy_arrays_ = true;
  bool every_formula_ = false;
  bool listed_ = false;  // see with_listed_formulas
  // Trees parsed during the pass for formulas stored without one; a node
  // map, so that a tree stays put while the pass computes others.
  mutable std::unordered_map<CellKey, std::optional<Expr>, FxHash> parsed_;
  KeyMap<Value> python_;
  uint64_t& rng_;
  double now_;
  // Rectangles read during the pass, kept while their cells cannot change.
  KeptRanges kept_;
  // Times a cell read found its own computation running (a circular read).
  uint64_t circular_reads_ = 0;
  SpillIndex spill_index_;
  std::unordered_map<TallyKey, KeptTally, TallyKeyHash> tallies_;
  // The worklist of calculate(), kept to reuse its storage.
  struct Frame {
    CellKey key;
    std::vector<CellKey> chain;  // the interrupted chain waiting under it
  };
  std::vector<Frame> work_;
  // The cells of the pass as laid out (sorted), and whether the walk from
  // the back has been made.
  std::span<const CellKey> pass_cells_;
  bool from_back_done_ = false;
  PlainTree plain_;
  std::unique_ptr<quarn_functions::lookups::Memo> memo_;
  eval::LambdaPool* lambda_pool_ = nullptr;
  // Each kept tree on the heap: it stays put while the pass computes
  // others and the table grows.
  KeptTrees* legacy_kept_ = nullptr;
  std::vector<std::pair<CellKey, Value>> fixed_;
};

// The stored spilled values of a sheet inside a rectangle, row-major; the
// visitor gets (row, col, value) and answers whether to go on.
void stored_spill_in(const Sheet& sheet, const RangeRef& range,
                     quarn_formula::ast::FnRef<bool(uint32_t, uint32_t, const Value&)> visitor);

// The rectangle an r x c array anchored at (row, col) covers; each bound
// saturates at the largest 32-bit value instead of wrapping.
RangeRef spill_rect(uint32_t row, uint32_t col, uint64_t rows, uint64_t cols);

// Whether an array of that size may not spill from the anchor.
bool spill_blocked(const PassHost& host, const CellKey& anchor, uint64_t rows, uint64_t cols);
// A legacy array formula's result fitted to its range.
Value fit_to_range(const Value& value, const RangeRef& range);
// Whether writing `array` as the spill of (row, col) would change nothing.
bool spills_as_before(const Sheet& sheet, uint32_t row, uint32_t col, const RangeRef& old, const Value& array);
// Whether a spill from the anchor over the rectangle is refused whatever the
// cells hold: it runs off the grid, meets a merged range, or the anchor
// stands in a table.
bool spill_frame_refused(const Sheet& sheet, CellRef anchor, const RangeRef& rect);
// Whether any position of the rectangle other than the anchor holds content
// or a stored spilled value.
bool spill_is_blocked(const Sheet& sheet, CellRef anchor, const RangeRef& rect);
// Of two spills wanting the same cells, the one whose anchor comes first
// row by row wins, whatever order they were computed in: whether the
// spill of `other` gives way to one from `anchor`.
inline bool spill_gives_way(CellRef other, CellRef anchor) { return anchor < other; }
// The anchors of the sheet's spills meeting the rectangle that give way to
// a spill from `anchor` (spill_gives_way); none when content other than the
// anchor, or the spill of an anchor that does not give way, is there.
std::optional<std::vector<CellRef>> spills_giving_way(const Sheet& sheet, CellRef anchor, const RangeRef& rect);

}  // namespace quarn_calc::recalc
