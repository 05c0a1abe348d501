#include "calc/recalc/compiled.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <compare>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "calc/eval/evaluator.h"
#include "calc/eval/host.h"
#include "calc/eval/legacy.h"
#include "core/sums.h"
#include "formula/adjust.h"
#include "functions/registry.h"
#include "model/cell.h"
#include "model/sheet.h"

namespace quarn_calc::recalc {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_formula::BinOp;
using quarn_formula::Expr;
using quarn_formula::UnOpKind;

// The cells' steps, in the order they run, and what they read besides the
// slots.
struct Compiled::Program {
  // One step: an operation on the operand stack (and on the open totals).
  enum class Op : std::uint8_t {
    Number,    // push `number`
    Read,      // push values[slot]
    Neg,       // the top negated
    Plus,      // the top as it is
    Percent,   // the top over 100
    Add,       // the two on top, the lower first
    Sub,
    Mul,
    Div,
    Pow,
    Eq,        // the two on top compared as the evaluator compares numbers:
    Ne,        // 1 when it holds, else 0
    Lt,
    Gt,
    Le,
    Ge,
    Call,      // fn(top)
    Open,      // a new total (of SUM, AVERAGE, MIN or MAX)
    Top,       // pop the top into the innermost total
    TotalNumber,  // add `number` to it as a rectangle's cell adds it
    TotalRead,    // add values[slot] so
    Sum,       // close the innermost total, push its sum
    Average,   // its mean (none of no numbers)
    Min,       // its least number (0 of none)
    Max,       // its greatest (0 of none)
    Skip,      // go `slot` steps further
    SkipIfZero,  // pop the top; when it is 0 go `slot` steps further
    GiveUp,    // the evaluator computes this run
    VLookup,   // (value, column) on top: the cell of tables[slot] found by
    VLookupExact,  // approximate or exact match in its first column
    Match,     // the value on top: its position (from 1) in tables[slot],
    MatchExact,    // ascending, exact or descending match
    MatchDescending,
    Index,     // (row, column) on top: the cell of tables[slot] there
    Store,     // pop the top into values[slot]
    // The same steps fused with the ones before or after them.
    AddConst,  // the top with `number`: + - * /
    SubConst,
    MulConst,
    DivConst,
    AddSlot,   // the top with values[slot]
    SubSlot,
    MulSlot,
    DivSlot,
    ReadAdd,   // push values[slot] with `number`
    ReadSub,
    ReadMul,
    ReadDiv,
    AddReadMul,  // the top plus, or minus, values[slot] * `number`
    SubReadMul,
    TotalReads,  // add values[slot] to values[slot + count - 1] to the innermost total
    CallStore, // values[slot] = fn(top), popped
  };
  struct Step {
    Op op = Op::Number;
    std::uint32_t slot = 0;
    std::uint32_t count = 0;
    double number = 0;
    std::expected<double, quarn_core::CellError> (*fn)(double) = nullptr;
  };
  // What a lookup reads from a cell it picks: a number every run reads
  // there, values[slot], or nothing the steps compute (the run gives up).
  struct Pick {
    static constexpr std::uint32_t kNumber = UINT32_MAX;
    static constexpr std::uint32_t kNone = UINT32_MAX - 1;
    std::uint32_t slot = kNone;
    double number = 0;
  };
  // A rectangle a lookup searches and picks from.
  struct Table {
    std::uint32_t rows = 0, cols = 0;
    bool two_args = false;           // INDEX given the rectangle and one number
    std::vector<double> keys;        // the line searched, from position 0
    std::vector<std::pair<double, std::uint32_t>> first;  // each key by value, with where it first stands
    bool ascending = false, descending = false;  // the keys never fall, never rise
    std::vector<Pick> cells;         // row by row
  };

  std::vector<Step> steps;
  std::vector<Table> tables;
  std::vector<CellKey> changed;
  std::size_t cells = 0;
  std::size_t stack = 0;  // the deepest the operand stack grows
};

// The fused families follow the order of Add, Sub, Mul and Div.
static_assert(static_cast<int>(Compiled::Program::Op::Div) - static_cast<int>(Compiled::Program::Op::Add) == 3);
static_assert(static_cast<int>(Compiled::Program::Op::DivConst) - static_cast<int>(Compiled::Program::Op::AddConst) == 3);
static_assert(static_cast<int>(Compiled::Program::Op::DivSlot) - static_cast<int>(Compiled::Program::Op::AddSlot) == 3);
static_assert(static_cast<int>(Compiled::Program::Op::ReadDiv) - static_cast<int>(Compiled::Program::Op::ReadAdd) == 3);

Compiled::Compiled(std::unique_ptr<const Program> program) : program_(std::move(program)) {}
Compiled::~Compiled() = default;

using Op = Compiled::Program::Op;
using Step = Compiled::Program::Step;
using Pick = Compiled::Program::Pick;
using Table = Compiled::Program::Table;

namespace {

// Deeper trees are left to the evaluator (its own limit is far deeper).
constexpr std::size_t kMaxDepth = 64;
// Totals (SUM, AVERAGE, MIN, MAX) open inside one another at most.
constexpr std::size_t kMaxTotals = 8;
// Steps of one program at most: a larger one is not worth its memory.
constexpr std::size_t kMaxSteps = std::size_t{1} << 26;
// Cells of a rectangle a lookup or MIN and MAX read at most: the evaluator
// reads one this size as it stands, without cutting it to the used range.
constexpr std::uint64_t kMaxTableCells = 16'384;

// A number as an operator or a function finishes it: none for what the
// evaluator turns into #NUM!, and 0 for either zero.
inline bool finished(double x, double& out) {
  if (!std::isfinite(x)) return false;
  out = x == 0 ? 0.0 : x;
  return true;
}

// What a compiled expression gives: a number, or a logical the steps hold
// as 1 or 0 (a comparison), which arithmetic and IF take as the evaluator
// does and nothing else takes.
enum class Kind : std::uint8_t { Number, Logical };

// One cell's steps, and the cells of the program it reads.
struct CellSteps {
  std::vector<Step> steps;
  std::vector<std::uint32_t> reads;
  bool last_fusable = false;  // the last step is no branch's end
};

class Builder {
 public:
  Builder(const Workbook& workbook, std::span<const CellKey> cells, std::span<const CellKey> changed)
      : workbook_(workbook), cells_(cells), changed_(changed) {}

  // The steps of the formula cell `key`, leaving its value on the stack.
  std::optional<CellSteps> cell(const CellKey& key) {
    const quarn_model::Sheet* s = workbook_.sheet(key.sheet);
    const quarn_model::cell::Cell* c = s ? s->cell(key.cell.row, key.cell.col) : nullptr;
    if (c == nullptr || !c->formula || c->py || c->formula->array) return std::nullopt;
    const quarn_model::cell::Formula& f = *c->formula;
    // The tree the evaluator computes the cell by: the formula's own, its
    // parts without "$" moved to the cell, and for a legacy formula with
    // the implicit intersections written in.
    std::optional<Expr> own;
    if (const auto t = f.tree_at(key.cell); t.expr)
      own = t.moved() ? quarn_formula::adjust::shift_relative_wrapping(*t.expr, t.rows, t.cols) : *t.expr;
    else
      own = f.expr_arc(key.cell);
    if (!own) return std::nullopt;
    if (f.legacy) own = eval::legacy::tree(workbook_, key.sheet, *own, memo_);
    sheet_ = key.sheet;
    out_ = CellSteps{};
    depth_ = stack_ = totals_ = barrier_ = 0;
    if (!scalar(*own)) return std::nullopt;
    out_.last_fusable = fusable(1);
    return std::move(out_);
  }

  std::size_t max_stack() const { return max_stack_; }
  std::vector<Table> take_tables() { return std::move(tables_); }

 private:
  void push(Op op, double number = 0, std::uint32_t slot = 0) {
    out_.steps.push_back(Step{op, slot, 0, number, nullptr});
    if (op == Op::Number || op == Op::Read || op == Op::GiveUp) max_stack_ = std::max(max_stack_, ++stack_);
  }

  // Whether the last `back` steps may be fused: none of them is a branch's
  // first step or follows its last.
  bool fusable(std::size_t back) const { return out_.steps.size() >= barrier_ + back; }

  // The fused form of + - * / from its family's first (the Add one).
  static Op fused(Op family, Op op) {
    return static_cast<Op>(static_cast<int>(family) + (static_cast<int>(op) - static_cast<int>(Op::Add)));
  }

  // + - * / over the two values on top, fused with the steps that pushed
  // them when those only pushed a number or read a slot.
  void arithmetic(Op op) {
    --stack_;
    // (A step no fusion takes stands for one before a branch's end.)
    const Op last = fusable(1) ? out_.steps.back().op : Op::Store;
    Step& right = out_.steps.back();
    // A slot times a constant, added or taken away: one step reads, scales
    // and adds.
    if (last == Op::ReadMul && (op == Op::Add || op == Op::Sub)) {
      right.op = op == Op::Add ? Op::AddReadMul : Op::SubReadMul;
      return;
    }
    if (last != Op::Number && last != Op::Read) {
      push(op);
      return;
    }
    const bool constant = right.op == Op::Number;
    right.op = fused(constant ? Op::AddConst : Op::AddSlot, op);
    if (!constant || !fusable(2)) return;
    Step& left = out_.steps[out_.steps.size() - 2];
    if (left.op != Op::Read) return;
    left.op = fused(Op::ReadAdd, op);
    left.number = right.number;
    out_.steps.pop_back();
  }

  // Adds values[slot] to the innermost total, with the slots added just
  // before it when they run on to it.
  void total_read(std::uint32_t slot) {
    if (fusable(1)) {
      Step& last = out_.steps.back();
      if (last.op == Op::TotalRead && last.slot + 1 == slot) {
        last.op = Op::TotalReads;
        last.count = 2;
        return;
      }
      if (last.op == Op::TotalReads && last.slot + last.count == slot) {
        ++last.count;
        return;
      }
    }
    push(Op::TotalRead, 0, slot);
  }

  // The slot of a cell whose number changes from run to run: a cell of the
  // program or a changed cell.
  std::optional<std::uint32_t> slot_of(const CellKey& key) {
    const auto it = std::lower_bound(cells_.begin(), cells_.end(), key);
    if (it != cells_.end() && *it == key) {
      const auto i = static_cast<std::uint32_t>(it - cells_.begin());
      out_.reads.push_back(i);
      return i;
    }
    for (std::size_t i = 0; i < changed_.size(); ++i)
      if (changed_[i] == key) return static_cast<std::uint32_t>(cells_.size() + i);
    return std::nullopt;
  }

  // The value every run reads at a cell of the formula's sheet that is no
  // slot; none for a Python cell.
  std::optional<Value> constant(CellRef at) const {
    const quarn_model::Sheet* s = workbook_.sheet(sheet_);
    if (s == nullptr) return std::nullopt;
    const quarn_model::cell::Cell* c = s->cell(at.row, at.col);
    if (c != nullptr && c->py) return std::nullopt;
    return c != nullptr && (!c->value.is_empty() || c->formula) ? c->value : s->value(at.row, at.col);
  }

  // One cell of the formula's sheet read as one value: a slot, or the
  // number every run reads there (anything else is left to the evaluator).
  bool read_cell(CellRef at) {
    if (const auto slot = slot_of(CellKey{sheet_, at})) {
      push(Op::Read, 0, *slot);
      return true;
    }
    const std::optional<Value> v = constant(at);
    if (!v || !v->is_number()) return false;
    push(Op::Number, v->as_number());
    return true;
  }

  // The one cell a reference of the formula's sheet names, if it names one.
  static std::optional<CellRef> one_cell(const Expr& e) {
    if (!e.is(Expr::Kind::Ref) || !e.ref().sheet.is_local()) return std::nullopt;
    const RangeRef r = e.ref().range();
    if (r.start != r.end) return std::nullopt;
    return r.start;
  }

  // The rectangle of more than one cell of the formula's sheet an argument
  // names, if it names one.
  static std::optional<RangeRef> rectangle_of(const Expr& arg) {
    const Expr* a = &arg;
    while (a->is(Expr::Kind::Paren)) a = &a->operand();
    if (!a->is(Expr::Kind::Ref) || !a->ref().sheet.is_local()) return std::nullopt;
    const RangeRef r = a->ref().range();
    if (r.start == r.end) return std::nullopt;
    return r;
  }

  // A value the steps compute as a number.
  bool scalar(const Expr& e) { return value(e) == Kind::Number; }

  std::optional<Kind> value(const Expr& e) {
    if (++depth_ > kMaxDepth || out_.steps.size() > kMaxSteps) {
      --depth_;
      return std::nullopt;
    }
    const std::optional<Kind> k = node(e);
    --depth_;
    return k;
  }

  std::optional<Kind> node(const Expr& e) {
    switch (e.kind()) {
      case Expr::Kind::Number: {
        double x = 0;
        if (!finished(e.number_value(), x)) return std::nullopt;
        push(Op::Number, x);
        return Kind::Number;
      }
      case Expr::Kind::Paren:
        return value(e.operand());
      case Expr::Kind::Ref: {
        const std::optional<CellRef> at = one_cell(e);
        if (!at || !read_cell(*at)) return std::nullopt;
        return Kind::Number;
      }
      case Expr::Kind::Unary:
        return unary(e);
      case Expr::Kind::Binary:
        return binary(e);
      case Expr::Kind::Call:
        if (!call(e.fn_name(), e.args())) return std::nullopt;
        return Kind::Number;
      default:
        return std::nullopt;
    }
  }

  std::optional<Kind> unary(const Expr& e) {
    const UnOpKind k = e.unop().kind;
    if (k == UnOpKind::At) {
      // Of one cell, the cell's value.
      const Expr* operand = &e.operand();
      while (operand->is(Expr::Kind::Paren)) operand = &operand->operand();
      const std::optional<CellRef> at = one_cell(*operand);
      if (!at || !read_cell(*at)) return std::nullopt;
      return Kind::Number;
    }
    if (k != UnOpKind::Neg && k != UnOpKind::Plus && k != UnOpKind::Percent) return std::nullopt;
    // A logical operand counts as 1 or 0, as the steps hold it.
    if (!value(e.operand())) return std::nullopt;
    push(k == UnOpKind::Neg ? Op::Neg : k == UnOpKind::Plus ? Op::Plus : Op::Percent);
    return Kind::Number;
  }

  std::optional<Kind> binary(const Expr& e) {
    Op op;
    bool compares = false;
    switch (e.binop()) {
      case BinOp::Add: op = Op::Add; break;
      case BinOp::Sub: op = Op::Sub; break;
      case BinOp::Mul: op = Op::Mul; break;
      case BinOp::Div: op = Op::Div; break;
      case BinOp::Pow: op = Op::Pow; break;
      case BinOp::Eq: op = Op::Eq; compares = true; break;
      case BinOp::Ne: op = Op::Ne; compares = true; break;
      case BinOp::Lt: op = Op::Lt; compares = true; break;
      case BinOp::Gt: op = Op::Gt; compares = true; break;
      case BinOp::Le: op = Op::Le; compares = true; break;
      case BinOp::Ge: op = Op::Ge; compares = true; break;
      default: return std::nullopt;
    }
    // Arithmetic takes a logical as 1 or 0; a comparison orders logicals
    // above every number, so it takes numbers alone.
    if (compares) {
      if (!scalar(e.lhs()) || !scalar(e.rhs())) return std::nullopt;
    } else if (!value(e.lhs()) || !value(e.rhs())) {
      return std::nullopt;
    }
    if (op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div) {
      arithmetic(op);
    } else {
      push(op);
      --stack_;
    }
    return compares ? Kind::Logical : Kind::Number;
  }

  bool call(std::string_view name, std::span<const Expr> args) {
    // The evaluator's own forms, by the name as the formula spells it.
    if (name == "IF") return if_form(args);
    if (name == "INDEX") return index(args);
    const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
    if (spec == nullptr || spec->is_volatile || !spec->accepts(args.size())) return false;
    const std::string_view row = spec->name;
    if (row == "SUM") return total(args, Op::Sum);
    if (row == "AVERAGE") return total(args, Op::Average);
    if (row == "MIN") return total(args, Op::Min);
    if (row == "MAX") return total(args, Op::Max);
    if (row == "VLOOKUP") return vlookup(args);
    if (row == "MATCH") return match(args);
    if (spec->number == nullptr || args.size() != 1 || !scalar(args[0])) return false;
    out_.steps.push_back(Step{Op::Call, 0, 0, 0, spec->number});
    return true;
  }

  // IF computes only the branch it takes: the steps jump over the other.
  // A branch the steps do not compute as a number (a text, a FALSE of no
  // third argument) gives the run up when taken.
  bool if_form(std::span<const Expr> args) {
    if (args.size() < 2 || args.size() > 3 || !value(args[0])) return false;
    push(Op::SkipIfZero);
    --stack_;
    const std::size_t to_other = out_.steps.size() - 1;
    branch(&args[1]);
    push(Op::Skip);
    const std::size_t to_end = out_.steps.size() - 1;
    out_.steps[to_other].slot = static_cast<std::uint32_t>(to_end - to_other);
    // The branch taken leaves one value; the other way starts without it.
    --stack_;
    branch(args.size() == 3 ? &args[2] : nullptr);
    out_.steps[to_end].slot = static_cast<std::uint32_t>(out_.steps.size() - to_end - 1);
    // The steps after it are where the branch taken goes on.
    barrier_ = out_.steps.size();
    return true;
  }

  void branch(const Expr* e) {
    barrier_ = out_.steps.size();
    if (e != nullptr && e->is(Expr::Kind::Missing)) {
      push(Op::Number, 0);
      return;
    }
    const std::size_t steps = out_.steps.size(), reads = out_.reads.size(), tables = tables_.size();
    const std::size_t stack = stack_, totals = totals_;
    if (e != nullptr && scalar(*e)) return;
    out_.steps.resize(steps);
    out_.reads.resize(reads);
    tables_.resize(tables);
    stack_ = stack;
    totals_ = totals;
    barrier_ = steps;
    push(Op::GiveUp);
  }

  // SUM and AVERAGE as the evaluator's shortcut adds, MIN and MAX as they
  // gather their numbers: each argument in turn, a rectangle cell by cell
  // in the store's order (numbers only), any other argument as the number
  // it gives.
  bool total(std::span<const Expr> args, Op close) {
    if (++totals_ > kMaxTotals) return false;
    push(Op::Open);
    for (const Expr& arg : args) {
      if (const std::optional<RangeRef> r = rectangle_of(arg)) {
        // MIN and MAX read a rectangle as one array, which has a limit.
        const bool array = close == Op::Min || close == Op::Max;
        if ((array && r->cell_count() > eval::kMaxCells) || !rectangle(*r)) return false;
        continue;
      }
      if (!scalar(arg)) return false;
      push(Op::Top);
      --stack_;
    }
    push(close);
    max_stack_ = std::max(max_stack_, ++stack_);
    --totals_;
    return true;
  }

  // A spill shown in the rectangle sends the evaluator another way.
  bool spills_into(const RangeRef& range) const {
    const quarn_model::Sheet* s = workbook_.sheet(sheet_);
    if (s == nullptr) return true;
    const auto spilled = s->spill_values.lower_bound(range.start);
    for (auto it = spilled; it != s->spill_values.end() && it->first <= range.end; ++it)
      if (range.contains(it->first)) return true;
    return false;
  }

  bool rectangle(const RangeRef& range) {
    const quarn_model::Sheet* s = workbook_.sheet(sheet_);
    if (s == nullptr || spills_into(range)) return false;
    for (auto item : s->cells.iter_range(range)) {
      if (item.cell.py) return false;
      if (const auto slot = slot_of(CellKey{sheet_, item.pos})) {
        total_read(*slot);
        continue;
      }
      const Value& v = item.cell.value;
      if (v.is_error() || v.is_array()) return false;
      if (v.is_number()) {
        push(Op::TotalNumber, v.as_number());
      }
      if (out_.steps.size() > kMaxSteps) return false;
    }
    return true;
  }

  // Which line of a rectangle a lookup searches.
  enum class Keys : std::uint8_t { None, Column, Row };

  // The rectangle a lookup reads: its line of keys, which every run must
  // read as the same numbers, and what each cell gives when picked (for
  // VLOOKUP, `finished`, an empty cell gives 0). None when a key is no
  // number or changes from run to run.
  std::optional<std::uint32_t> table(const RangeRef& range, Keys keys, bool finished) {
    if (range.cell_count() > kMaxTableCells || spills_into(range)) return std::nullopt;
    Table t;
    t.rows = static_cast<std::uint32_t>(range.height());
    t.cols = static_cast<std::uint32_t>(range.width());
    const bool across = keys == Keys::Row;
    const std::uint32_t along = keys == Keys::None ? 0 : across ? t.cols : t.rows;
    t.keys.reserve(along);
    for (std::uint32_t i = 0; i < along; ++i) {
      const CellRef at{range.start.row + (across ? 0 : i), range.start.col + (across ? i : 0)};
      if (slot_of(CellKey{sheet_, at})) return std::nullopt;
      const std::optional<Value> v = constant(at);
      if (!v || !v->is_number()) return std::nullopt;
      t.keys.push_back(v->as_number());
      // Exact matches find numbers by value alone: -0 is 0.
      t.first.emplace_back(v->as_number() == 0 ? 0.0 : v->as_number(), i);
    }
    std::stable_sort(t.first.begin(), t.first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    t.first.erase(std::unique(t.first.begin(), t.first.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  t.first.end());
    t.ascending = std::is_sorted(t.keys.begin(), t.keys.end());
    t.descending = std::is_sorted(t.keys.begin(), t.keys.end(), std::greater<double>());
    t.cells.reserve(static_cast<std::size_t>(t.rows) * t.cols);
    for (std::uint32_t r = 0; r < t.rows; ++r)
      for (std::uint32_t c = 0; c < t.cols; ++c) {
        const CellRef at{range.start.row + r, range.start.col + c};
        Pick pick;
        if (const auto slot = slot_of(CellKey{sheet_, at})) {
          pick.slot = *slot;
        } else if (const std::optional<Value> v = constant(at); v && (v->is_number() || (finished && v->is_empty()))) {
          pick.slot = Pick::kNumber;
          pick.number = v->is_number() ? v->as_number() : 0.0;
          if (finished && pick.number == 0) pick.number = 0.0;
        }
        t.cells.push_back(pick);
      }
    tables_.push_back(std::move(t));
    return static_cast<std::uint32_t>(tables_.size() - 1);
  }

  // A number written as a literal, or its negation.
  static std::optional<double> literal_number(const Expr& e) {
    if (e.is(Expr::Kind::Number)) return e.number_value();
    if (e.is(Expr::Kind::Unary) && e.unop().kind == UnOpKind::Neg && e.operand().is(Expr::Kind::Number))
      return -e.operand().number_value();
    return std::nullopt;
  }
  // A logical argument written as a literal, as the function reads it.
  static std::optional<bool> literal_flag(const Expr& e) {
    if (e.is(Expr::Kind::Bool)) return e.bool_value();
    if (const std::optional<double> x = literal_number(e)) return *x != 0;
    return std::nullopt;
  }

  // VLOOKUP of a number in a rectangle of the sheet, by a literal match
  // mode: the evaluator reads the first column and the one cell it picks
  // (an empty one as 0).
  bool vlookup(std::span<const Expr> args) {
    const std::optional<RangeRef> r = rectangle_of(args[1]);
    if (!r) return false;
    bool approximate = true;
    if (args.size() == 4) {
      const std::optional<bool> flag = literal_flag(args[3]);
      if (!flag) return false;
      approximate = *flag;
    }
    const std::optional<std::uint32_t> t = table(*r, Keys::Column, true);
    if (!t || !scalar(args[0]) || !scalar(args[2])) return false;
    push(approximate ? Op::VLookup : Op::VLookupExact, 0, *t);
    --stack_;
    return true;
  }

  // MATCH of a number in one row or column of the sheet, by a literal
  // match type.
  bool match(std::span<const Expr> args) {
    const std::optional<RangeRef> r = rectangle_of(args[1]);
    if (!r || (r->height() > 1 && r->width() > 1)) return false;
    double type = 1;
    if (args.size() == 3) {
      const std::optional<double> given = literal_number(args[2]);
      if (!given) return false;
      type = *given;
    }
    const std::optional<std::uint32_t> t = table(*r, r->height() == 1 ? Keys::Row : Keys::Column, false);
    if (!t || !scalar(args[0])) return false;
    push(type == 0 ? Op::MatchExact : type < 0 ? Op::MatchDescending : Op::Match, 0, *t);
    return true;
  }

  // INDEX of a rectangle of the sheet by one or two numbers: the one cell
  // they name.
  bool index(std::span<const Expr> args) {
    if (args.size() < 2 || args.size() > 3) return false;
    const std::optional<RangeRef> r = rectangle_of(args[0]);
    if (!r || args[1].is(Expr::Kind::Missing)) return false;
    const std::optional<std::uint32_t> t = table(*r, Keys::None, false);
    if (!t) return false;
    tables_[*t].two_args = args.size() == 2;
    if (!scalar(args[1])) return false;
    if (args.size() == 3 && !args[2].is(Expr::Kind::Missing)) {
      if (!scalar(args[2])) return false;
    } else {
      push(Op::Number, 0);
    }
    push(Op::Index, 0, *t);
    --stack_;
    return true;
  }

  const Workbook& workbook_;
  std::span<const CellKey> cells_;
  std::span<const CellKey> changed_;
  eval::legacy::Memo memo_;
  std::size_t sheet_ = 0;
  CellSteps out_;
  std::vector<Table> tables_;
  std::size_t depth_ = 0;
  std::size_t stack_ = 0;
  std::size_t totals_ = 0;
  std::size_t max_stack_ = 0;
  std::size_t barrier_ = 0;  // the first step a fusion may take in
};

}  // namespace

std::shared_ptr<const Compiled> Compiled::of(const Workbook& workbook, std::span<const CellKey> cells,
                                             std::span<const CellKey> changed) {
  if (cells.empty()) return nullptr;
  Builder builder(workbook, cells, changed);
  std::vector<CellSteps> each;
  each.reserve(cells.size());
  std::size_t total = 0;
  for (const CellKey& key : cells) {
    std::optional<CellSteps> c = builder.cell(key);
    if (!c) return nullptr;
    total += c->steps.size() + 1;
    if (total > kMaxSteps) return nullptr;
    each.push_back(std::move(*c));
  }
  auto out = std::make_unique<Program>();
  out->steps.reserve(total);
  out->changed.assign(changed.begin(), changed.end());
  out->cells = cells.size();
  out->stack = builder.max_stack() + 1;
  out->tables = builder.take_tables();
  // Each cell after those it reads (a depth-first walk without recursion);
  // a circle is left to the evaluator.
  enum : std::uint8_t { kNew, kOpen, kDone };
  std::vector<std::uint8_t> state(cells.size(), kNew);
  std::vector<std::pair<std::uint32_t, std::size_t>> walk;
  for (std::uint32_t root = 0; root < cells.size(); ++root) {
    if (state[root] != kNew) continue;
    walk.emplace_back(root, 0);
    state[root] = kOpen;
    while (!walk.empty()) {
      auto& [i, next] = walk.back();
      if (next < each[i].reads.size()) {
        const std::uint32_t r = each[i].reads[next++];
        if (state[r] == kOpen) return nullptr;
        if (state[r] == kNew) {
          state[r] = kOpen;
          walk.emplace_back(r, 0);
        }
        continue;
      }
      const std::uint32_t done = i;
      state[done] = kDone;
      out->steps.insert(out->steps.end(), each[done].steps.begin(), each[done].steps.end());
      if (each[done].last_fusable && out->steps.back().op == Op::Call) {
        out->steps.back().op = Op::CallStore;
        out->steps.back().slot = done;
      } else {
        out->steps.push_back(Step{Op::Store, done, 0, 0, nullptr});
      }
      std::vector<Step>().swap(each[done].steps);
      walk.pop_back();
    }
  }
  return std::make_shared<const Compiled>(std::move(out));
}

namespace {

// A total's numbers as SUM, AVERAGE, MIN and MAX take them.
// (Starting from the infinities, the least and greatest fold over the
// numbers as MIN and MAX fold from the first one.)
struct Total {
  quarn_core::sums::Sum sum{0.0};
  double least = std::numeric_limits<double>::infinity();
  double greatest = -std::numeric_limits<double>::infinity();
  std::uint64_t count = 0;
  void add(double x) {
    sum.add(x);
    least = std::min(least, x);
    greatest = std::max(greatest, x);
    ++count;
  }
};

// How many of the first keys `holds` holds for, when it holds for a first
// run of them only: a binary search without branches to mispredict.
template <class Holds>
std::size_t leading(std::span<const double> keys, Holds holds) {
  if (keys.empty()) return 0;
  const double* base = keys.data();
  for (std::size_t n = keys.size(); n > 1;) {
    const std::size_t half = n / 2;
    base = holds(base[half]) ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - keys.data()) + (holds(*base) ? 1 : 0);
}

// The approximate search of the evaluator's lookups over numbers alone:
// the last of a run of keys equal to x, else the last key found before x
// on the way of a binary search. Over keys in order, that is the last key
// not past x.
std::optional<std::size_t> approximate(const Table& t, double x, bool descending) {
  const std::span<const double> keys = t.keys;
  if (descending ? t.descending : t.ascending) {
    const std::size_t n = descending ? leading(keys, [x](double e) { return e >= x; })
                                     : leading(keys, [x](double e) { return e <= x; });
    if (n == 0) return std::nullopt;
    return n - 1;
  }
  const std::size_t n = keys.size();
  if (n == 0) return std::nullopt;
  std::optional<std::size_t> candidate;
  std::size_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    std::size_t p = lo + (hi - lo) / 2;
    const double e = keys[p];
    if (e == x) {
      while (p + 1 < n && keys[p + 1] == x) ++p;
      return p;
    }
    if (descending ? e > x : e < x) {
      candidate = p;
      lo = p + 1;
    } else {
      if (p == 0) break;
      hi = p - 1;
    }
  }
  return candidate;
}

// The first position of a key equal to x.
std::optional<std::size_t> exact(const Table& t, double x) {
  const std::span<const std::pair<double, std::uint32_t>> first = t.first;
  if (first.empty()) return std::nullopt;
  const std::pair<double, std::uint32_t>* base = first.data();
  for (std::size_t n = first.size(); n > 1;) {
    const std::size_t half = n / 2;
    base = base[half].first <= x ? base + half : base;
    n -= half;
  }
  if (base->first != x) return std::nullopt;
  return base->second;
}

inline bool picked(const Pick& p, const double* slots, double& out) {
  if (p.slot == Pick::kNumber) {
    out = p.number;
    return true;
  }
  if (p.slot == Pick::kNone) return false;
  out = slots[p.slot];
  return true;
}

// The cell INDEX names in the table by (r, c), as the evaluator reads one.
std::optional<std::size_t> index_cell(const Table& t, double row, double col) {
  const std::int64_t r = eval::to_int(row), c = eval::to_int(col);
  if (r < 0 || c < 0) return std::nullopt;
  const std::int64_t rows = t.rows, cols = t.cols;
  if (t.two_args && rows >= 2 && cols >= 2) return std::nullopt;
  if (t.two_args && rows == 1) {
    if (r < 1 || r > cols) return std::nullopt;
    return static_cast<std::size_t>(r - 1);
  }
  // 0 names a whole row or column: one cell only in a line of one.
  if (r > rows || c > cols || (r == 0 && rows != 1) || (c == 0 && cols != 1)) return std::nullopt;
  return static_cast<std::size_t>((r == 0 ? 0 : r - 1) * cols + (c == 0 ? 0 : c - 1));
}

bool compared(Op op, double a, double b) {
  const std::weak_ordering o = quarn_core::value::compare_numbers(a, b);
  switch (op) {
    case Op::Eq: return o == 0;
    case Op::Ne: return o != 0;
    case Op::Lt: return o < 0;
    case Op::Gt: return o > 0;
    case Op::Le: return !(o > 0);
    default: return !(o < 0);
  }
}

// The steps run() leaves to a call: those models hold less often than
// the arithmetic, reads, calls and sums over slots of a cell's own steps.
bool rarer_step(const Compiled::Program& p, const Step& s, double* const slots, double*& top,
                std::array<Total, kMaxTotals>& totals, std::size_t& open) {
  switch (s.op) {
      case Op::Plus:
        if (!finished(*top, *top)) return false;
        break;
      case Op::Percent:
        if (!finished(*top / 100, *top)) return false;
        break;
      case Op::Pow:
        --top;
        if (top[0] == 0 && top[1] <= 0) return false;
        if (!finished(std::pow(top[0], top[1]), *top)) return false;
        break;
      case Op::Eq:
      case Op::Ne:
      case Op::Lt:
      case Op::Gt:
      case Op::Le:
      case Op::Ge:
        --top;
        *top = compared(s.op, top[0], top[1]) ? 1.0 : 0.0;
        break;
      case Op::Open:
        totals[open++] = Total{};
        break;
      case Op::Top:
        // As the number SUM gives of the one value.
        totals[open - 1].add(*top == 0 ? 0.0 : *top);
        --top;
        break;
      case Op::TotalNumber:
        totals[open - 1].add(s.number);
        break;
      case Op::TotalRead:
        totals[open - 1].add(slots[s.slot]);
        break;
      case Op::Sum:
        if (!finished(totals[--open].sum.value(), *++top)) return false;
        break;
      case Op::Average: {
        const Total& t = totals[--open];
        if (t.count == 0 || !finished(t.sum.value() / static_cast<double>(t.count), *++top)) return false;
        break;
      }
      case Op::Min:
      case Op::Max: {
        const Total& t = totals[--open];
        const double x = t.count == 0 ? 0.0 : s.op == Op::Min ? t.least : t.greatest;
        if (!finished(x, *++top)) return false;
        break;
      }
      case Op::VLookup:
      case Op::VLookupExact: {
        --top;
        const Table& t = p.tables[s.slot];
        const double k = top[1];
        if (!(k >= 1) || std::trunc(k) > static_cast<double>(t.cols)) return false;
        const std::optional<std::size_t> at = s.op == Op::VLookup ? approximate(t, *top, false) : exact(t, *top);
        if (!at || !picked(t.cells[*at * t.cols + static_cast<std::size_t>(std::trunc(k)) - 1], slots, *top))
          return false;
        break;
      }
      case Op::Match:
      case Op::MatchExact:
      case Op::MatchDescending: {
        const Table& t = p.tables[s.slot];
        const std::optional<std::size_t> at =
            s.op == Op::MatchExact ? exact(t, *top) : approximate(t, *top, s.op == Op::MatchDescending);
        if (!at) return false;
        *top = static_cast<double>(*at + 1);
        break;
      }
      case Op::Index: {
        --top;
        const Table& t = p.tables[s.slot];
        const std::optional<std::size_t> at = index_cell(t, top[0], top[1]);
        if (!at || !picked(t.cells[*at], slots, *top)) return false;
        break;
      }
    default:
      break;
  }
  return true;
}

}  // namespace

bool Compiled::run(const Workbook& workbook, std::vector<double>& values) const {
  const Program& p = *program_;
  values.resize(p.cells + p.changed.size() + p.stack);
  double* const slots = values.data();
  for (std::size_t i = 0; i < p.changed.size(); ++i) {
    const quarn_model::Sheet* s = workbook.sheet(p.changed[i].sheet);
    const quarn_model::cell::Cell* c = s ? s->cell(p.changed[i].cell.row, p.changed[i].cell.col) : nullptr;
    if (c == nullptr || !c->value.is_number()) return false;
    slots[p.cells + i] = c->value.as_number();
  }
  // The operand stack lies past the slots; `top` points at its top value.
  double* top = slots + p.cells + p.changed.size() - 1;
  std::array<Total, kMaxTotals> totals;
  std::size_t open = 0;
  const Step* const steps = p.steps.data();
  const std::size_t n = p.steps.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Step& s = steps[i];
    switch (s.op) {
      case Op::Number:
        *++top = s.number;
        break;
      case Op::Read:
        *++top = slots[s.slot];
        break;
      case Op::Neg:
        if (!finished(-*top, *top)) return false;
        break;
      case Op::Add:
        --top;
        if (!finished(top[0] + top[1], *top)) return false;
        break;
      case Op::Sub:
        --top;
        if (!finished(top[0] - top[1], *top)) return false;
        break;
      case Op::Mul:
        --top;
        if (!finished(top[0] * top[1], *top)) return false;
        break;
      case Op::Div:
        --top;
        if (top[1] == 0 || !finished(top[0] / top[1], *top)) return false;
        break;
      case Op::Call: {
        const auto r = s.fn(*top);
        if (!r || !finished(*r, *top)) return false;
        break;
      }
      case Op::Skip:
        i += s.slot;
        break;
      case Op::SkipIfZero:
        if (*top-- == 0) i += s.slot;
        break;
      case Op::GiveUp:
        return false;
      case Op::Store:
        slots[s.slot] = *top--;
        break;
      case Op::AddConst:
        if (!finished(*top + s.number, *top)) return false;
        break;
      case Op::SubConst:
        if (!finished(*top - s.number, *top)) return false;
        break;
      case Op::MulConst:
        if (!finished(*top * s.number, *top)) return false;
        break;
      case Op::DivConst:
        if (s.number == 0 || !finished(*top / s.number, *top)) return false;
        break;
      case Op::AddSlot:
        if (!finished(*top + slots[s.slot], *top)) return false;
        break;
      case Op::SubSlot:
        if (!finished(*top - slots[s.slot], *top)) return false;
        break;
      case Op::MulSlot:
        if (!finished(*top * slots[s.slot], *top)) return false;
        break;
      case Op::DivSlot:
        if (slots[s.slot] == 0 || !finished(*top / slots[s.slot], *top)) return false;
        break;
      case Op::ReadAdd:
        if (!finished(slots[s.slot] + s.number, *++top)) return false;
        break;
      case Op::ReadSub:
        if (!finished(slots[s.slot] - s.number, *++top)) return false;
        break;
      case Op::ReadMul:
        if (!finished(slots[s.slot] * s.number, *++top)) return false;
        break;
      case Op::ReadDiv:
        if (s.number == 0 || !finished(slots[s.slot] / s.number, *++top)) return false;
        break;
      case Op::AddReadMul:
      case Op::SubReadMul: {
        // As the product and then the sum or difference finish.
        double product = 0;
        if (!finished(slots[s.slot] * s.number, product)) return false;
        if (!finished(s.op == Op::AddReadMul ? *top + product : *top - product, *top)) return false;
        break;
      }
      case Op::TotalReads: {
        // Totalled in a copy, which stays in registers over the loop.
        Total t = totals[open - 1];
        for (std::uint32_t k = 0; k < s.count; ++k) t.add(slots[s.slot + k]);
        totals[open - 1] = t;
        break;
      }
      case Op::CallStore: {
        const auto r = s.fn(*top);
        if (!r || !finished(*r, slots[s.slot])) return false;
        --top;
        break;
      }
      default:
        if (!rarer_step(p, s, slots, top, totals, open)) return false;
        break;
    }
  }
  return true;
}

}  // namespace quarn_calc::recalc
