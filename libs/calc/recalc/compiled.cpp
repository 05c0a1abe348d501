#include "calc/recalc/compiled.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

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
using Op = Compiled::Op;
using Step = Compiled::Step;

namespace {

// Deeper trees are left to the evaluator (its own limit is far deeper).
constexpr std::size_t kMaxDepth = 64;
// SUMs open inside one another at most.
constexpr std::size_t kMaxSums = 8;
// Steps of one program at most: a larger one is not worth its memory.
constexpr std::size_t kMaxSteps = std::size_t{1} << 26;

// A number as an operator or a function finishes it: none for what the
// evaluator turns into #NUM!, and 0 for either zero.
inline bool finished(double x, double& out) {
  if (!std::isfinite(x)) return false;
  out = x == 0 ? 0.0 : x;
  return true;
}

// One cell's steps, and the cells of the program it reads.
struct CellSteps {
  std::vector<Step> steps;
  std::vector<std::uint32_t> reads;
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
    depth_ = stack_ = sums_ = 0;
    if (!scalar(*own)) return std::nullopt;
    return std::move(out_);
  }

  std::size_t max_stack() const { return max_stack_; }

 private:
  void push(Op op, double number = 0, std::uint32_t slot = 0) {
    out_.steps.push_back(Step{op, slot, number, nullptr});
    if (op == Op::Number || op == Op::Read) max_stack_ = std::max(max_stack_, ++stack_);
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

  // One cell of the formula's sheet read as one value: a slot, or the
  // number every run reads there (anything else is left to the evaluator).
  bool read_cell(CellRef at) {
    const CellKey key{sheet_, at};
    if (const auto slot = slot_of(key)) {
      push(Op::Read, 0, *slot);
      return true;
    }
    const quarn_model::Sheet* s = workbook_.sheet(sheet_);
    if (s == nullptr) return false;
    const quarn_model::cell::Cell* c = s->cell(at.row, at.col);
    if (c != nullptr && c->py) return false;
    const Value v = c != nullptr && (!c->value.is_empty() || c->formula) ? c->value : s->value(at.row, at.col);
    if (!v.is_number()) return false;
    push(Op::Number, v.as_number());
    return true;
  }

  // The one cell a reference of the formula's sheet names, if it names one.
  static std::optional<CellRef> one_cell(const Expr& e) {
    if (!e.is(Expr::Kind::Ref) || !e.ref().sheet.is_local()) return std::nullopt;
    const RangeRef r = e.ref().range();
    if (r.start != r.end) return std::nullopt;
    return r.start;
  }

  bool scalar(const Expr& e) {
    if (++depth_ > kMaxDepth || out_.steps.size() > kMaxSteps) return false;
    const bool ok = scalar_node(e);
    --depth_;
    return ok;
  }

  bool scalar_node(const Expr& e) {
    switch (e.kind()) {
      case Expr::Kind::Number: {
        double x = 0;
        if (!finished(e.number_value(), x)) return false;
        push(Op::Number, x);
        return true;
      }
      case Expr::Kind::Paren:
        return scalar(e.operand());
      case Expr::Kind::Ref: {
        const std::optional<CellRef> at = one_cell(e);
        return at && read_cell(*at);
      }
      case Expr::Kind::Unary: {
        const UnOpKind k = e.unop().kind;
        if (k == UnOpKind::At) {
          // Of one cell, the cell's value.
          const Expr* operand = &e.operand();
          while (operand->is(Expr::Kind::Paren)) operand = &operand->operand();
          const std::optional<CellRef> at = one_cell(*operand);
          return at && read_cell(*at);
        }
        if (k != UnOpKind::Neg && k != UnOpKind::Plus && k != UnOpKind::Percent) return false;
        if (!scalar(e.operand())) return false;
        push(k == UnOpKind::Neg ? Op::Neg : k == UnOpKind::Plus ? Op::Plus : Op::Percent);
        return true;
      }
      case Expr::Kind::Binary: {
        Op op;
        switch (e.binop()) {
          case BinOp::Add: op = Op::Add; break;
          case BinOp::Sub: op = Op::Sub; break;
          case BinOp::Mul: op = Op::Mul; break;
          case BinOp::Div: op = Op::Div; break;
          case BinOp::Pow: op = Op::Pow; break;
          default: return false;
        }
        if (!scalar(e.lhs()) || !scalar(e.rhs())) return false;
        push(op);
        --stack_;
        return true;
      }
      case Expr::Kind::Call:
        return call(e.fn_name(), e.args());
      default:
        return false;
    }
  }

  bool call(std::string_view name, std::span<const Expr> args) {
    const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
    if (spec == nullptr || spec->is_volatile || !spec->accepts(args.size())) return false;
    if (spec->name == "SUM") return sum(args);
    if (spec->number == nullptr || args.size() != 1 || !scalar(args[0])) return false;
    out_.steps.push_back(Step{Op::Call, 0, 0, spec->number});
    return true;
  }

  // SUM as the evaluator's shortcut adds: each argument in turn, a
  // rectangle cell by cell in the store's order (numbers only), any other
  // argument as the number it gives.
  bool sum(std::span<const Expr> args) {
    if (++sums_ > kMaxSums) return false;
    push(Op::SumOpen);
    for (const Expr& arg : args) {
      const Expr* a = &arg;
      while (a->is(Expr::Kind::Paren)) a = &a->operand();
      if (a->is(Expr::Kind::Ref) && a->ref().sheet.is_local() && a->ref().range().start != a->ref().range().end) {
        if (!rectangle(a->ref().range())) return false;
        continue;
      }
      if (!scalar(*a)) return false;
      push(Op::SumTop);
      --stack_;
    }
    push(Op::SumClose);
    max_stack_ = std::max(max_stack_, ++stack_);
    --sums_;
    return true;
  }

  bool rectangle(const RangeRef& range) {
    const quarn_model::Sheet* s = workbook_.sheet(sheet_);
    if (s == nullptr) return false;
    // A spill shown in the rectangle sends the evaluator another way.
    const auto spilled = s->spill_values.lower_bound(range.start);
    for (auto it = spilled; it != s->spill_values.end() && it->first <= range.end; ++it)
      if (range.contains(it->first)) return false;
    for (auto item : s->cells.iter_range(range)) {
      if (item.cell.py) return false;
      if (const auto slot = slot_of(CellKey{sheet_, item.pos})) {
        push(Op::SumRead, 0, *slot);
        continue;
      }
      const Value& v = item.cell.value;
      if (v.is_error() || v.is_array()) return false;
      if (v.is_number()) {
        push(Op::SumNumber, v.as_number());
      }
      if (out_.steps.size() > kMaxSteps) return false;
    }
    return true;
  }

  const Workbook& workbook_;
  std::span<const CellKey> cells_;
  std::span<const CellKey> changed_;
  eval::legacy::Memo memo_;
  std::size_t sheet_ = 0;
  CellSteps out_;
  std::size_t depth_ = 0;
  std::size_t stack_ = 0;
  std::size_t sums_ = 0;
  std::size_t max_stack_ = 0;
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
  auto out = std::make_shared<Compiled>();
  out->steps_.reserve(total);
  out->changed_.assign(changed.begin(), changed.end());
  out->cells_ = cells.size();
  out->stack_ = builder.max_stack() + 1;
  out->sums_ = kMaxSums;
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
      out->steps_.insert(out->steps_.end(), each[done].steps.begin(), each[done].steps.end());
      out->steps_.push_back(Step{Op::Store, done, 0, nullptr});
      std::vector<Step>().swap(each[done].steps);
      walk.pop_back();
    }
  }
  return out;
}

bool Compiled::run(const Workbook& workbook, std::vector<double>& values) const {
  values.resize(cells_ + changed_.size() + stack_);
  double* const slots = values.data();
  for (std::size_t i = 0; i < changed_.size(); ++i) {
    const quarn_model::Sheet* s = workbook.sheet(changed_[i].sheet);
    const quarn_model::cell::Cell* c = s ? s->cell(changed_[i].cell.row, changed_[i].cell.col) : nullptr;
    if (c == nullptr || !c->value.is_number()) return false;
    slots[cells_ + i] = c->value.as_number();
  }
  // The operand stack lies past the slots; `top` points at its top value.
  double* top = slots + cells_ + changed_.size() - 1;
  std::array<quarn_core::sums::Sum, kMaxSums> sums;
  std::size_t open = 0;
  for (const Step& s : steps_) {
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
      case Op::Plus:
        if (!finished(*top, *top)) return false;
        break;
      case Op::Percent:
        if (!finished(*top / 100, *top)) return false;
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
      case Op::Pow:
        --top;
        if (top[0] == 0 && top[1] <= 0) return false;
        if (!finished(std::pow(top[0], top[1]), *top)) return false;
        break;
      case Op::Call: {
        const auto r = s.fn(*top);
        if (!r || !finished(*r, *top)) return false;
        break;
      }
      case Op::SumOpen:
        sums[open++] = quarn_core::sums::Sum(0.0);
        break;
      case Op::SumTop:
        // As the number SUM gives of the one value.
        sums[open - 1].add(*top == 0 ? 0.0 : *top);
        --top;
        break;
      case Op::SumNumber:
        sums[open - 1].add(s.number);
        break;
      case Op::SumRead:
        sums[open - 1].add(slots[s.slot]);
        break;
      case Op::SumClose:
        if (!finished(sums[--open].value(), *++top)) return false;
        break;
      case Op::Store:
        slots[s.slot] = *top--;
        break;
    }
  }
  return true;
}

}  // namespace quarn_calc::recalc
