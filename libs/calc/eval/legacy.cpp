#include "calc/eval/legacy.h"

#include <string_view>

#include "calc/eval/capped.h"
#include "calc/eval/resolve.h"
#include "formula/adjust.h"
#include "formula/array_functions.h"
#include "formula/implicit.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "functions/registry.h"
#include "model/cell.h"
#include "model/workbook.h"

namespace quarn_calc::eval::legacy {

namespace {

namespace array_functions = quarn_formula::array_functions;
using quarn_formula::implicit::Param;
using quarn_model::workbook::Workbook;

bool is_one_of(std::string_view fn, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (fn == n) return true;
  return false;
}

// Functions that evaluate their arguments as arrays even in a formula that
// intersects elsewhere: the array-native ones, those giving arrays (never
// written by a program that intersects, so their arguments are left as they
// are), and the lambda forms, whose arguments are not values of the cell.
bool takes_arrays(std::string_view fn) {
  return array_functions::array_native(fn) || array_functions::gives_array(fn) ||
         is_one_of(fn, {"LET", "LAMBDA", "REDUCE", "ISOMITTED", "TRIMRANGE"});
}

// A position argument that picks one line: a number of at least 1 or a match.
bool surely_positive(const Expr& e) {
  if (e.is(Expr::Kind::Number)) return e.number_value() >= 1.0;
  return e.is(Expr::Kind::Call) && (e.fn_name() == "MATCH" || e.fn_name() == "XMATCH");
}

// The evaluator's own forms, by how each argument is taken; none for the
// registry's rows.
std::optional<Param> form_param(std::string_view fn, std::size_t i, std::size_t n) {
  if (fn == "IF") return i == 0 ? Param::One : Param::Through;
  if (fn == "IFS") return i % 2 == 0 ? Param::One : Param::Through;
  if (fn == "CHOOSE") return i == 0 ? Param::One : Param::Through;
  if (fn == "SWITCH") return i == 0 || (i % 2 == 1 && i + 1 < n) ? Param::One : Param::Through;
  if (is_one_of(fn, {"IFERROR", "IFNA", "INDIRECT", "TEXT"})) return Param::One;
  // T and N read the first cell of a range rather than the one in line.
  if (is_one_of(fn, {"ROW", "COLUMN", "T", "N"})) return Param::Shape;
  if (is_one_of(fn, {"ROWS", "COLUMNS", "AREAS", "ISREF", "ISFORMULA", "FORMULATEXT", "SHEET", "SHEETS"}))
    return Param::Whole;
  if (fn == "CELL") return i == 0 ? Param::One : Param::Whole;
  if (fn == "OFFSET") return i == 0 ? Param::Whole : Param::One;
  if (fn == "INDEX") return i == 0 ? Param::Arrays : Param::One;
  if (fn == "SUBTOTAL") return i == 0 ? Param::One : Param::Whole;
  // The array forms of AGGREGATE compute over their third argument.
  if (fn == "AGGREGATE") return i == 2 ? Param::Arrays : i < 2 ? Param::One : Param::Whole;
  if (fn == "XLOOKUP") return i == 1 || i == 2 ? Param::Whole : Param::One;
  if (fn == "LOOKUP") return i == 0 ? Param::One : Param::Arrays;
  return std::nullopt;
}

class Signatures final : public quarn_formula::implicit::Signatures {
 public:
  Signatures(const Workbook& workbook, std::size_t sheet, Memo& memo)
      : workbook_(workbook), sheet_(sheet), memo_(memo) {}

  Param param(std::string_view fn, std::size_t i, std::size_t count) const override {
    const Memo::Fn& f = memo_.of(fn);
    if (f.arrays) return Param::Arrays;
    if (f.form) return *form_param(fn, i, count);
    if (!f.spec) return Param::Whole;
    // A position that refuses multi-cell references takes one value (T, N).
    return f.spec->kind_at(i) == quarn_functions::kLift || f.spec->rejects_ref_at(i) ? Param::One : Param::Whole;
  }

  bool gives_many(const Expr& call) const override {
    const std::string_view fn = call.fn_name();
    if (fn != "INDEX" && fn != "OFFSET") return memo_.of(fn).gives_many;
    const auto args = call.args();
    if (fn == "INDEX") {
      // Both positions surely given (or one, over a single line): one cell.
      const auto picks = [&](std::size_t i) { return i < args.size() && surely_positive(args[i]); };
      if (args.size() >= 3) return !(picks(1) && picks(2));
      return !(picks(1) && args[0].is(Expr::Kind::Ref) && !args[0].ref().sheet.is_span() &&
               (args[0].ref().range().width() == 1 || args[0].ref().range().height() == 1));
    }
    // OFFSET: one cell when it keeps the height and width of a cell.
    const auto one = [&](std::size_t i) {
      return i >= args.size() || (args[i].is(Expr::Kind::Number) && args[i].number_value() == 1.0);
    };
    const bool cell = !args.empty() && args[0].is(Expr::Kind::Ref) && args[0].ref().kind.is_cell() &&
                      !args[0].ref().sheet.is_span();
    return !(one(3) && one(4) && (cell || args.size() >= 5));
  }

  bool name_gives_many(std::string_view name) const override {
    const resolve::NameTarget target = resolve::name(workbook_, sheet_, name);
    if (target.table) return true;
    if (!target.defined) return false;
    std::string_view body = target.defined->formula;
    if (body.starts_with('=')) body.remove_prefix(1);
    auto e = quarn_formula::parser::parse_top(body, false, true);
    if (!e) return false;
    using K = Expr::Kind;
    switch (e->kind()) {
      case K::Number:
      case K::Text:
      case K::Bool:
      case K::Error: return false;
      case K::Ref: return !e->ref().kind.is_cell() || e->ref().sheet.is_span();
      default: return true;
    }
  }

 private:
  const Workbook& workbook_;
  std::size_t sheet_;
  Memo& memo_;
};

}  // namespace

const Memo::Fn& Memo::of(std::string_view name) {
  for (const Fn& f : fns_)
    if (f.name == name) return f;
  return capped::add(fns_, next_, kFns,
                     Fn{std::string(name), takes_arrays(name), form_param(name, 0, 1).has_value(),
                        name == "INDIRECT" || array_functions::gives_array(name), quarn_functions::lookup(name)});
}

Expr tree(const Workbook& workbook, std::size_t sheet, const Expr& t, Memo& memo) {
  const Signatures sig(workbook, sheet, memo);
  if (!quarn_formula::implicit::may_intersect(t, sig)) return t;
  return quarn_formula::implicit::legacy_form(t, sig);
}

MovedTrees::Learned& MovedTrees::learned(const Workbook& workbook, std::size_t sheet, const Expr& tree,
                                         Memo& memo) {
  if (last_ < trees_.size() && trees_[last_].sheet == sheet && trees_[last_].tree.same_node(tree))
    return trees_[last_];
  for (std::size_t i = 0; i < trees_.size(); ++i)
    if (trees_[i].sheet == sheet && trees_[i].tree.same_node(tree)) {
      last_ = i;
      return trees_[i];
    }
  Learned l;
  l.tree = tree;
  l.sheet = sheet;
  // INDEX and OFFSET look at the shapes of their references, and an
  // intersection at where its two meet: where a loose reference may be
  // among those, every cell is rewritten.
  bool placed_matters = false;
  tree.walk([&](const Expr& e) {
    if (e.is(Expr::Kind::Ref) && !e.ref().kind.is_cell() && quarn_formula::adjust::has_relative_part(e.ref().kind))
      l.loose.push_back(&e.ref());
    else if (e.is(Expr::Kind::Binary) && e.binop() == quarn_formula::BinOp::Isect)
      placed_matters = true;
    else if (e.is(Expr::Kind::Call) && (e.fn_name() == "INDEX" || e.fn_name() == "OFFSET"))
      placed_matters = true;
  });
  l.by_shape = !l.loose.empty() && !placed_matters && l.loose.size() <= 64;
  if (l.loose.empty()) {
    const Signatures sig(workbook, sheet, memo);
    l.always = !quarn_formula::implicit::may_intersect(tree, sig) ||
               quarn_formula::implicit::legacy_form(tree, sig).same_node(tree);
  }
  last_ = trees_.size() < kTrees ? trees_.size() : next_;
  return capped::add(trees_, next_, kTrees, std::move(l));
}

bool MovedTrees::found_out(const Workbook& workbook, std::size_t sheet, const Expr& tree, std::int64_t rows,
                           std::int64_t cols, Memo& memo) {
  Learned& l = learned(workbook, sheet, tree, memo);
  if (!l.by_shape) return l.always;
  std::uint64_t many = 0;
  for (std::size_t i = 0; i < l.loose.size(); ++i)
    if (quarn_formula::implicit::stands_for_many(quarn_formula::adjust::shift_ref_wrapping(*l.loose[i], rows, cols)))
      many |= std::uint64_t{1} << i;
  for (const Shape& s : l.shapes)
    if (s.many == many) return s.unchanged;
  // The first cell of this shape is rewritten as a cell of its own is.
  const Expr own = quarn_formula::adjust::shift_relative_wrapping(tree, rows, cols);
  const Signatures sig(workbook, sheet, memo);
  const bool same = !quarn_formula::implicit::may_intersect(own, sig) ||
                    quarn_formula::implicit::legacy_form(own, sig).same_node(own);
  capped::add(l.shapes, l.next_shape, kShapes, Shape{many, same});
  return same;
}

Expr tree(const Workbook& workbook, std::size_t sheet, const Expr& t) {
  Memo memo;
  return tree(workbook, sheet, t, memo);
}

std::string shown_text(const Workbook& workbook, std::size_t sheet, CellRef at,
                       const quarn_model::cell::Formula& formula) {
  if (!formula.legacy) return formula.text_at(at);
  auto e = formula.expr_arc(at);
  if (!e) return formula.text_at(at);
  Expr shown = tree(workbook, sheet, *e);
  if (shown.same_node(*e)) return formula.text_at(at);
  return quarn_formula::printer::print(shown);
}

}  // namespace quarn_calc::eval::legacy
