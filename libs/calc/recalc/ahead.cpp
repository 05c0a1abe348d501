#include "calc/recalc/ahead.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "calc/eval/array.h"
#include "calc/eval/host.h"
#include "calc/eval/legacy.h"
#include "calc/recalc/kept_ranges.h"
#include "core/workers.h"
#include "formula/adjust.h"
#include "functions/lookups/lookups.h"
#include "functions/registry.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"

namespace quarn_calc::recalc {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_formula::Expr;

PlainNode plain_node(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Number:
    case Expr::Kind::Text:
    case Expr::Kind::Bool:
    case Expr::Kind::Error:
    case Expr::Kind::Paren: return PlainNode::Leaf;
    case Expr::Kind::Unary: {
      const quarn_formula::UnOpKind k = e.unop().kind;
      return k == quarn_formula::UnOpKind::At || k == quarn_formula::UnOpKind::Spill ||
                     k == quarn_formula::UnOpKind::Trim
                 ? PlainNode::Other
                 : PlainNode::Operator;
    }
    case Expr::Kind::Binary: {
      const quarn_formula::BinOp op = e.binop();
      return op == quarn_formula::BinOp::Range || op == quarn_formula::BinOp::Union || op == quarn_formula::BinOp::Isect
                 ? PlainNode::Other
                 : PlainNode::Operator;
    }
    case Expr::Kind::Ref:
      if (!e.ref().sheet.is_local()) return PlainNode::Other;
      return e.ref().kind.is_cell() ? PlainNode::Cell : e.ref().kind.is_area() ? PlainNode::Area : PlainNode::Other;
    case Expr::Kind::Call: return PlainNode::Call;
    default: return PlainNode::Other;
  }
}

namespace {

// How many formulas a block begins with before the rest of it is left to
// the pass when fewer than an eighth of them were computed or wait (a
// column of formulas that are not plain, or of sums whose first is a
// single cell), and how many of those waiting the same for the rest of
// them when none of them was computed.
constexpr std::size_t kAheadTrial = 64;
constexpr std::size_t kAheadTrialTaken = kAheadTrial / 8;

// Whether `tree` is a plain formula's (the header says which), holding at
// least one reference.
bool is_plain_tree(const Expr& tree) {
  bool plain = true;
  bool reads = false;
  tree.walk([&](const Expr& e) {
    switch (plain_node(e)) {
      case PlainNode::Leaf:
      case PlainNode::Operator: return;
      case PlainNode::Cell:
      case PlainNode::Area: reads = true; return;
      case PlainNode::Call: {
        // The evaluator's own forms of references, positions and lambdas
        // (OFFSET, INDIRECT, ROW, LET, LAMBDA, MAP, ...) are no rows of the
        // table.
        const quarn_functions::FnSpec* spec = quarn_functions::lookup(e.fn_name());
        if (!spec || spec->is_volatile) plain = false;
        return;
      }
      case PlainNode::Other: plain = false; return;
    }
  });
  return plain && reads;
}

// What became of a block's formula: not computed (the pass's), computed, or
// waiting for the blocks before (it reads a formula of theirs, or one of its
// own block that waits).
enum class Ahead : std::uint8_t { Pass, Done, Waits };

// One block's formulas (`keys`, sorted) and their results by position.
struct AheadBlock {
  std::span<const CellKey> keys;
  std::vector<Value> values;
  std::vector<Ahead> state;
  std::vector<std::uint32_t> waiting;  // positions, in order
  std::size_t count = 0;               // computed
};

// The evaluator's host for a plain formula of a block: it answers the cells
// that hold values of their own and the formulas computed before in the
// block, then, once the blocks before are computed, theirs (`earlier`), and
// refuses anything else, which leaves the formula to the pass or to wait.
class ValuesHost final : public eval::Host {
 public:
  ValuesHost(const quarn_model::workbook::Workbook& workbook, const AheadBlock& block, const Results* earlier)
      : workbook_(workbook), block_(block), earlier_(earlier) {}

  // Before the formula at position `at` of the block.
  void start(std::size_t at) {
    at_ = at;
    refused_ = Refused::No;
  }
  bool refused() const { return refused_ != Refused::No; }
  bool waits() const { return refused_ == Refused::Waits; }

  const quarn_model::workbook::Workbook& workbook() override { return workbook_; }
  Value cell_value(std::size_t sheet, uint32_t row, uint32_t col) override {
    // A chain reads the formula before it in the block: no store to ask.
    if (at_ > 0 && block_.keys[at_ - 1] == CellKey{sheet, {row, col}}) return formula_value(at_ - 1);
    if (sheet != sheet_) {
      sheet_ = sheet;
      cursor_.reset();
      if (const auto* s = workbook_.sheet(sheet)) cursor_.emplace(s->cells);
    }
    const quarn_model::cell::Cell* c = cursor_ ? cursor_->get(row, col) : nullptr;
    if (c && c->formula && !c->py) return formula_value(CellKey{sheet, {row, col}});
    if (!c || c->py || c->value.is_empty() || c->value.is_array()) return refuse();
    return c->value;
  }
  double now_serial() override { return refuse_number(); }
  double random() override { return refuse_number(); }
  std::optional<RangeRef> spill_range(std::size_t, uint32_t, uint32_t) override {
    refuse();
    return std::nullopt;
  }
  std::vector<Value> range_values(std::size_t, const RangeRef&) override {
    refuse();
    return {};
  }
  // A rectangle is read only whole, as one array, and only when every cell
  // of it holds a value of its own: no formula (computed or not, which
  // keeps a table's array the same for the whole block), no Python code,
  // no empty cell (a spill of the pass may show there) and no array.
  std::optional<Value> range_array(std::size_t sheet, const RangeRef& range) override {
    // A formula refused already (a sum refused its totals and now reads
    // the rectangle instead) reads nothing more.
    if (refused()) return refuse();
    if (const Value* kept = kept_.find(sheet, range)) return *kept;
    // A rectangle refused once is not read again by the block's later
    // formulas (a column of them over one table).
    if (refused_areas_.find(sheet, range)) return refuse();
    std::optional<Value> v = read_area(sheet, range);
    if (!v) {
      refused_areas_.keep(sheet, range, Value());
      return refuse();
    }
    kept_.keep(sheet, range, *v);
    return v;
  }
  // The block's own: the indexes of the tables its lookups search.
  quarn_functions::lookups::Memo* lookup_memo() override {
    if (!memo_) memo_ = std::make_unique<quarn_functions::lookups::Memo>();
    return memo_.get();
  }
  // A function that walks the cells themselves (the formulas among them
  // too) is the pass's.
  bool walk_cells(std::size_t, const RangeRef&, CellVisitor) override {
    refuse();
    return false;
  }
  std::optional<RangeRef> used_range(std::size_t) override {
    refuse();
    return std::nullopt;
  }
  bool visit_range(std::size_t, const RangeRef&, quarn_formula::ast::FnRef<bool(const Value&)>) override {
    refuse();
    return false;
  }
  bool tally_range(std::size_t, const RangeRef&, bool, eval::Tally&) override {
    refuse();
    return false;
  }
  std::optional<std::uintptr_t> stack_top() override { return std::nullopt; }
  void stack_exhausted() override { refuse(); }

 private:
  enum class Refused : std::uint8_t { No, Waits, Pass };

  // The rectangle's cells as one array, when every one holds a value of
  // its own; none at the first that does not (the cells come row by row,
  // so a gap shows where the next one is not the next position).
  std::optional<Value> read_area(std::size_t sheet, const RangeRef& range) const {
    const std::uint64_t cells = range.cell_count();
    const auto* s = workbook_.sheet(sheet);
    if (!s || cells > kMaxAreaCells) return std::nullopt;
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(cells));
    const std::uint64_t cols = range.width();
    for (auto item : s->cells.iter_range(range)) {
      const quarn_model::cell::Cell& c = item.cell;
      const std::uint64_t at = std::uint64_t{item.pos.row - range.start.row} * cols + (item.pos.col - range.start.col);
      if (at != values.size() || c.formula || c.py || c.value.is_empty() || c.value.is_array()) return std::nullopt;
      values.push_back(c.value);
    }
    if (values.size() != cells) return std::nullopt;
    std::optional<quarn_core::Array> a = quarn_core::Array::make(range.height(), range.width(), std::move(values));
    if (!a) return std::nullopt;
    return Value::array(std::move(*a));
  }

  // A formula's value: computed before in the block, or in the blocks
  // before once they are.
  Value formula_value(const CellKey& key) {
    const std::span<const CellKey> keys = block_.keys;
    const auto j = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    if (j < keys.size() && keys[j] == key) return formula_value(j);
    if (j != 0) return refuse();  // after the block: the pass's
    if (!earlier_) return refuse(Refused::Waits);
    if (const Value* v = earlier_->find(key)) return *v;
    return refuse();
  }

  // The same for the block's formula at position j.
  Value formula_value(std::size_t j) {
    if (j < at_ && block_.state[j] == Ahead::Done) return block_.values[j];
    if (j < at_ && block_.state[j] == Ahead::Waits && !earlier_) return refuse(Refused::Waits);
    return refuse();
  }

  Value refuse(Refused why = Refused::Pass) {
    if (refused_ != Refused::Pass) refused_ = why;
    return Value();
  }
  double refuse_number() {
    refuse();
    return 0;
  }

  // A rectangle of more cells is the pass's; the block keeps at most 16
  // rectangles of at most twice as many cells in all.
  static constexpr std::uint64_t kMaxAreaCells = 1u << 20;

  const quarn_model::workbook::Workbook& workbook_;
  const AheadBlock& block_;
  const Results* earlier_;
  KeptRanges kept_{16, 2 * kMaxAreaCells};
  // The last 16 rectangles refused (their arrays empty), whatever their size.
  KeptRanges refused_areas_{16, UINT64_MAX};
  std::unique_ptr<quarn_functions::lookups::Memo> memo_;
  std::size_t at_ = 0;
  Refused refused_ = Refused::No;
  std::size_t sheet_ = SIZE_MAX;
  std::optional<quarn_model::store::CellCursor> cursor_;
};

// What a worker found of the tree it met last: the cells of a filled run
// share one tree, alive for the whole pass.
struct SeenTree {
  const Expr* tree = nullptr;
  std::size_t sheet = SIZE_MAX;
  bool legacy = false;
  bool plain = false;
  eval::legacy::Memo memo;
};

// Trees nested deeper than this are left to the evaluator, which minds its
// stack.
constexpr int kQuickDepth = 48;

// The value of a plain tree computed as the evaluator computes it, when
// every operand it meets is a number or an error and every operator one of
// arithmetic or sign: the same arithmetic without the evaluator's
// generality. None for anything else (or once the host refused a read),
// which the evaluator then computes.
std::optional<Value> numbers_only(ValuesHost& host, std::size_t sheet, const Expr& e, std::int64_t rows,
                                  std::int64_t cols, int depth = 0) {
  using quarn_formula::BinOp;
  using quarn_formula::UnOpKind;
  if (depth > kQuickDepth) return std::nullopt;
  switch (e.kind()) {
    case Expr::Kind::Number: return Value::number(e.number_value());
    case Expr::Kind::Paren: return numbers_only(host, sheet, e.operand(), rows, cols, depth + 1);
    case Expr::Kind::Ref: {
      if (!e.ref().kind.is_cell()) return std::nullopt;
      const quarn_core::CellRef at = quarn_formula::adjust::moved_cell(e.ref().kind.a, rows, cols);
      Value v = host.cell_value(sheet, at.row, at.col);
      if (host.refused() || !v.is_number()) return std::nullopt;
      return v;
    }
    case Expr::Kind::Unary: {
      const UnOpKind k = e.unop().kind;
      if (k != UnOpKind::Neg && k != UnOpKind::Plus && k != UnOpKind::Percent) return std::nullopt;
      std::optional<Value> v = numbers_only(host, sheet, e.operand(), rows, cols, depth + 1);
      if (!v || v->is_error()) return v;
      return eval::array::sign(k, v->as_number());
    }
    case Expr::Kind::Binary: {
      const BinOp op = e.binop();
      if (op != BinOp::Add && op != BinOp::Sub && op != BinOp::Mul && op != BinOp::Div && op != BinOp::Pow)
        return std::nullopt;
      std::optional<Value> l = numbers_only(host, sheet, e.lhs(), rows, cols, depth + 1);
      if (!l) return std::nullopt;
      std::optional<Value> r = numbers_only(host, sheet, e.rhs(), rows, cols, depth + 1);
      if (!r) return std::nullopt;
      if (l->is_error()) return l;
      if (r->is_error()) return r;
      return eval::array::arithmetic(op, l->as_number(), r->as_number());
    }
    default: return std::nullopt;
  }
}

// Computes the formula at position `at` of the block, when it is plain, and
// notes what became of it.
void compute_plain(ValuesHost& host, AheadBlock& block, std::size_t at, const quarn_model::cell::Cell* cell,
                   SeenTree& seen) {
  if (!cell || !cell->formula || cell->py) return;
  const quarn_model::cell::Formula& f = *cell->formula;
  if (f.array || f.dynamic) return;
  const CellKey& key = block.keys[at];
  const auto t = f.tree_at(key.cell);
  if (!t.expr) return;
  if (t.expr != seen.tree || key.sheet != seen.sheet || f.legacy != seen.legacy) {
    seen.tree = t.expr;
    seen.sheet = key.sheet;
    seen.legacy = f.legacy;
    // A formula read from a file without dynamic arrays computes by its
    // tree with the intersections of its program written in: the pass's
    // tree only when the rewrite finds none, as it does not in a plain one.
    seen.plain = is_plain_tree(*t.expr) &&
                 (!f.legacy || eval::legacy::tree(host.workbook(), key.sheet, *t.expr, seen.memo).same_node(*t.expr));
  }
  if (!seen.plain) return;
  host.start(at);
  std::optional<Value> quick = numbers_only(host, key.sheet, *t.expr, t.rows, t.cols);
  Value v = quick              ? std::move(*quick)
            : host.refused() ? Value()
                             : eval::evaluate_moved_value(host, key.sheet, key.cell.row, key.cell.col, *t.expr,
                                                          t.rows, t.cols);
  if (host.waits()) {
    block.state[at] = Ahead::Waits;
    block.waiting.push_back(static_cast<std::uint32_t>(at));
    return;
  }
  // A #NAME? the pass looks into further; an array it lays out.
  if (host.refused() || v.is_array() || (v.is_error() && v.as_error() == CellError::Name)) {
    block.state[at] = Ahead::Pass;
    return;
  }
  if (v.is_empty()) v = Value::number(0);
  block.values[at] = std::move(v);
  block.state[at] = Ahead::Done;
  ++block.count;
}

}  // namespace

std::size_t compute_plain_ahead(const quarn_model::workbook::Workbook& workbook, std::span<const CellKey> cells,
                                std::span<const quarn_model::cell::Cell* const> stored, Results& computed,
                                std::size_t threads, std::size_t floor, std::size_t block_size,
                                std::vector<std::uint32_t>* left) {
  if (cells.size() < floor || cells.size() != stored.size() || block_size == 0 || cells.size() > UINT32_MAX) return 0;
  const std::size_t workers = quarn_core::workers::count(threads);
  if (workers <= 1) return 0;
  // Fewer formulas than the workers have blocks for are shared out evenly,
  // one block each: a column of lookups keeps every worker busy.
  block_size = std::min(block_size, (cells.size() + workers - 1) / workers);
  const std::size_t blocks = (cells.size() + block_size - 1) / block_size;
  // Results wait for their turn in at most `window` blocks.
  const std::size_t window = 2 * workers;
  std::vector<AheadBlock> slots(window);
  std::size_t total = 0;
  quarn_core::workers::run_ordered(
      blocks, workers, window,
      [&](std::size_t block, std::size_t) {
        AheadBlock& out = slots[block % window];
        const std::size_t begin = block * block_size;
        out.keys = cells.subspan(begin, std::min(block_size, cells.size() - begin));
        out.values.assign(out.keys.size(), Value());
        out.state.assign(out.keys.size(), Ahead::Pass);
        out.waiting.clear();
        out.count = 0;
        ValuesHost host(workbook, out, nullptr);
        SeenTree seen;
        for (std::size_t i = 0; i < out.keys.size(); ++i) {
          if (i == kAheadTrial && out.count + out.waiting.size() < kAheadTrialTaken) break;
          compute_plain(host, out, i, stored[begin + i], seen);
        }
      },
      [&](std::size_t block) {
        // The blocks before are in `computed`: the formulas that waited for
        // them are computed now, in order, while the workers go on.
        AheadBlock& out = slots[block % window];
        const std::size_t begin = block * block_size;
        ValuesHost host(workbook, out, &computed);
        SeenTree seen;
        const std::size_t before = out.count;
        for (std::size_t n = 0; n < out.waiting.size(); ++n) {
          if (n == kAheadTrial && out.count == before) break;
          const std::uint32_t at = out.waiting[n];
          out.state[at] = Ahead::Pass;
          compute_plain(host, out, at, stored[begin + at], seen);
        }
        if (left)
          for (std::size_t i = 0; i < out.keys.size(); ++i)
            if (out.state[i] != Ahead::Done) left->push_back(static_cast<std::uint32_t>(begin + i));
        if (out.count == 0) return;
        for (std::size_t i = 0; i < out.keys.size(); ++i)
          if (out.state[i] == Ahead::Done) computed.insert_or_assign(out.keys[i], std::move(out.values[i]));
        total += out.count;
      });
  return total;
}

}  // namespace quarn_calc::recalc
