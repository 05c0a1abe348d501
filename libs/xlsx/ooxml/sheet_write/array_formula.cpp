/*
 * Walks a formula's tree and gives each node two flags that travel up to the root: it may hold
 * several cells, and an array below it met a place that takes one value. Context travels down
 * instead: an operand is told whether it already sits where arrays are computed element by
 * element, and there an array forces nothing. needs_array picks the tree, tells the scan how far a
 * shared tree is moved, and reads both flags at the root. Defined names and literal INDIRECT texts
 * are entered too, under the same budget and depth limit.
 */
#include "xlsx/ooxml/sheet_write/array_formula.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/unicode.h"
#include "formula/adjust.h"
#include "formula/array_functions.h"
#include "formula/parser.h"
#include "xlsx/parts/fmla.h"

namespace quarn_xlsx::sheet_write::array_formula {
namespace {

using quarn_formula::BinOp;
using quarn_formula::StructItem;
using quarn_formula::UnOpKind;
using quarn_formula::array_functions::array_native;
using quarn_formula::array_functions::gives_array;
using quarn_model::workbook::Workbook;
using Kind = Expr::Kind;

// Nodes one scan may visit, those of the name definitions and INDIRECT texts it enters included.
constexpr std::uint32_t kBudget = 16384;
// Also what ends a name defined through itself: each definition entered adds a level, so the scan
// gives up instead of recursing for ever.
constexpr std::uint32_t kMaxDepth = 64;
// A call with this many arguments or more is given up on before they are looked at; LET is handled
// earlier and is bound by the budget alone.
constexpr std::size_t kMaxArgs = 256;

// Which argument positions of a function take an array without lifting it.
enum class Takes : std::uint8_t { Every, First, Second, AllButFirst, FirstTwo, SecondThird, AllButSecond, FirstAndOdd, Even, ThirdOn };

// Built on first use and never freed, so nothing is destroyed at exit. The initialisation of a
// local static is thread-safe, which matters because sheets are written on several threads. The
// keys view string literals, which outlive the table.
const std::unordered_map<std::string_view, Takes>& takes_table() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, Takes>();
    const auto put = [t](Takes k, std::initializer_list<std::string_view> names) {
      for (std::string_view n : names) t->emplace(n, k);
    };
    put(Takes::Every,
        {"OR",         "SUM",       "MIN",       "MAX",       "VAR",         "AND",          "XOR",        "RSQ",
         "ROW",        "MINA",      "MAXA",      "MODE",      "VARP",        "KURT",         "SKEW",       "ROWS",
         "COUNT",      "SUMSQ",     "STDEV",     "VAR.S",     "VAR.P",       "DEVSQ",        "COVAR",      "SLOPE",
         "STEYX",      "AREAS",     "ISREF",     "MMULT",     "COUNTA",      "MEDIAN",       "STDEVP",     "AVEDEV",
         "SKEW.P",     "CORREL",    "COLUMN",    "CONCAT",    "VSTACK",      "HSTACK",       "AVERAGE",    "PRODUCT",
         "STDEV.S",    "STDEV.P",   "GEOMEAN",   "HARMEAN",   "SUMXMY2",     "PEARSON",      "COLUMNS",    "MDETERM",
         "AVERAGEA",   "SUMX2MY2",  "SUMX2PY2",  "MINVERSE",  "MODE.SNGL",   "INTERCEPT",    "TRANSPOSE",  "FREQUENCY",
         "COUNTBLANK", "SUMPRODUCT", "ANCHORARRAY", "COVARIANCE.P", "COVARIANCE.S"});
    put(Takes::First, {"IRR", "MIRR", "SORT", "TAKE", "DROP", "INDEX", "LARGE", "SMALL", "TOROW", "TOCOL", "UNIQUE",
                       "EXPAND", "OFFSET", "COUNTIF", "QUARTILE", "WRAPROWS", "WRAPCOLS", "PERCENTILE", "CHOOSECOLS",
                       "CHOOSEROWS", "QUARTILE.INC", "QUARTILE.EXC", "PERCENTILE.INC", "PERCENTILE.EXC"});
    put(Takes::Second, {"RANK", "RANK.EQ", "RANK.AVG", "MATCH", "XMATCH", "VLOOKUP", "HLOOKUP"});
    put(Takes::AllButFirst, {"NPV", "XNPV", "LOOKUP", "SUBTOTAL", "FORECAST", "FORECAST.LINEAR"});
    put(Takes::FirstTwo, {"XIRR", "FILTER", "SORTBY", "LINEST", "LOGEST", "GROWTH", "TREND", "FORECAST.ETS.STAT",
                          "FORECAST.ETS.SEASONALITY"});
    put(Takes::SecondThird, {"XLOOKUP", "FORECAST.ETS", "FORECAST.ETS.CONFINT"});
    put(Takes::AllButSecond, {"SUMIF", "AVERAGEIF"});
    // SUMIFS(sum, range1, test1, range2, test2) has its ranges at 0, 1 and 3; an array at 2 or 4
    // is a set of tests and lifts the call.
    put(Takes::FirstAndOdd, {"SUMIFS", "MINIFS", "MAXIFS", "AVERAGEIFS"});
    // With no leading sum range the pairs start at 0, so ranges are at 0, 2, 4 and tests at the
    // odd positions.
    put(Takes::Even, {"COUNTIFS"});
    put(Takes::ThirdOn, {"TEXTJOIN", "AGGREGATE"});
    return t;
  }();
  return *table;
}

// Whether the 0-based argument position takes an array.
bool takes_array(std::string_view fn, std::size_t i) {
  const auto& table = takes_table();
  const auto it = table.find(fn);
  // A function outside the table takes one value everywhere, so an array in any of its arguments
  // lifts it.
  if (it == table.end()) return false;
  switch (it->second) {
    case Takes::Every: return true;
    case Takes::First: return i == 0;
    case Takes::Second: return i == 1;
    case Takes::AllButFirst: return i != 0;
    case Takes::FirstTwo: return i <= 1;
    case Takes::SecondThird: return i == 1 || i == 2;
    case Takes::AllButSecond: return i != 1;
    case Takes::FirstAndOdd: return i == 0 || i % 2 == 1;
    case Takes::Even: return i % 2 == 0;
    case Takes::ThirdOn: return i >= 2;
  }
  return false;
}

bool is_one_of(std::string_view fn, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (fn == n) return true;
  return false;
}

bool is_number_one(const Expr& e) { return e.is(Kind::Number) && e.number_value() == 1.0; }

constexpr Shape kScalar{false, false};
constexpr Shape kArray{true, false};
// Both flags are set so that needs_array answers true, even below a function that takes arrays:
// that clears only the array flag, while forced is carried up.
constexpr Shape kGiveUp{true, true};

// Serves one formula: the budget is not refilled and the LET bindings belong to that formula. The
// row and column are the formula's own cell, needed for structured references that name no table.
class Scan {
 public:
  Scan(const Workbook& wb, std::uint32_t row, std::uint32_t col) : wb_(wb), row_(row), col_(col) {}

  // The formula scanned is the tree given with its relative parts moved by
  // (rows, cols) (a formula held moved); a name's definition is not moved.
  void move_references(std::int64_t rows, std::int64_t cols) {
    moved_rows_ = rows;
    moved_cols_ = cols;
  }

  // `sheet` is where names are looked up, and `array_ctx` says that the surroundings already
  // compute arrays. A1:A3+1 gives {array, forced} outside such a context and {array, not forced}
  // inside it.
  Shape expr(const Expr& e, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    if (depth >= kMaxDepth || budget_ == 0) return kGiveUp;
    --budget_;
    switch (e.kind()) {
      case Kind::Number:
      case Kind::Text:
      case Kind::Bool:
      case Kind::Error:
      case Kind::Missing: return kScalar;
      case Kind::Array: {
        const std::size_t rows = e.array_row_count();
        // {1} counts as one value; {1,2} and {1;2} are arrays.
        const bool wide = rows >= 2 || (rows == 1 && e.array_row(0).size() >= 2);
        return wide ? kArray : kScalar;
      }
      // $A$1:A1 is one cell as held, but moved down two rows it is $A$1:A3, an array; a single
      // cell stays single wherever it moves.
      case Kind::Ref:
        // Only an area's shape can change as it moves.
        if (e.ref().kind.is_area() && (moved_rows_ != 0 || moved_cols_ != 0)) return reference(placed(e.ref()));
        return reference(e.ref());
      case Kind::Name: return name(e.name(), sheet, array_ctx, depth);
      case Kind::Struct: return structured(e.struct_ref(), sheet);
      case Kind::Unary: return unary(e, sheet, array_ctx, depth);
      case Kind::Binary: return binary(e, sheet, array_ctx, depth);
      case Kind::Call: return call(e, sheet, array_ctx, depth);
      // Counted as an array of unknown size, without looking at its operands.
      case Kind::Apply: return kArray;
      case Kind::Paren: return expr(e.operand(), sheet, array_ctx, depth + 1);
    }
    return kScalar;
  }

 private:
  quarn_formula::Reference placed(const quarn_formula::Reference& r) const {
    return quarn_formula::adjust::shift_ref_wrapping(r, moved_rows_, moved_cols_);
  }

  static Shape reference(const quarn_formula::Reference& r) {
    if (r.sheet.is_span() || r.kind.is_rows() || r.kind.is_cols()) return kArray;
    // An area whose corners are the same cell, such as B2:B2, is one value.
    if (r.kind.is_area() && r.kind.a.cell() != r.kind.b.cell()) return kArray;
    return kScalar;
  }

  Shape name(std::string_view text, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    // Searched from the newest binding back, so an inner LET hides an outer one of the same name,
    // and both hide the workbook's names.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (quarn_core::unicode::eq_ignore_ascii_case(it->first, text)) return it->second;
    std::size_t ctx = sheet;
    if (const auto split = quarn_core::addr::split_sheet(text); split.sheet) {
      // When the sheet is not found, the text keeps its prefix and is looked up whole from the
      // current sheet.
      if (const auto found = wb_.sheet_index(*split.sheet)) ctx = *found;
      text = split.rest;
    }
    if (const auto* dn = wb_.name(text, ctx)) {
      std::string_view body = dn->formula;
      while (body.starts_with('=')) body.remove_prefix(1);
      auto parsed = quarn_formula::parser::parse_top(body, false, true);
      if (!parsed) return kArray;
      // A sheet-scoped name is read from its own sheet, so the names inside it resolve there,
      // whichever sheet uses it.
      return unmoved(*parsed, dn->scope ? *dn->scope : ctx, array_ctx, depth + 1);
    }
    // A table's bare name stands for its cells; a name found nowhere is taken as one value.
    return wb_.table(text) ? kArray : kScalar;
  }

  Shape structured(const quarn_formula::StructRef& s, std::size_t sheet) const {
    const quarn_model::features::Table* table = nullptr;
    if (!s.table.empty()) {
      if (const auto at = wb_.table(s.table)) table = &wb_.sheets[at->first]->tables[at->second];
    } else if (const auto* sh = wb_.sheet(sheet)) {
      table = sh->table_at(row_, col_);
    }
    // One value needs one row and one column: a this-row item with a single column is scalar,
    // while a column without an item is an array. With no column named, the table itself must be
    // one column wide.
    const bool one_row = s.has_item(StructItem::Headers) || s.has_item(StructItem::Totals) ||
                         s.has_item(StructItem::ThisRow);
    bool one_col = false;
    if (s.first_col)
      one_col = !s.last_col || quarn_core::unicode::eq_ignore_ascii_case(*s.first_col, *s.last_col);
    else
      one_col = table && table->range.width() == 1;
    return one_row && one_col ? kScalar : kArray;
  }

  Shape unary(const Expr& e, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    const Shape in = expr(e.operand(), sheet, array_ctx, depth + 1);
    switch (e.unop().kind) {
      case UnOpKind::Neg:
      case UnOpKind::Plus:
      case UnOpKind::Percent: return {in.array, in.forced || (in.array && !array_ctx)};
      // The operator picks one value, so the array flag ends here, but an array already forced
      // further down stays forced.
      case UnOpKind::At: return {false, in.forced};
      case UnOpKind::Spill:
      case UnOpKind::Trim: return {true, in.forced};
    }
    return in;
  }

  // Only right operands and the head of the chain add depth, so a sum of hundreds of terms does
  // not reach kMaxDepth.
  Shape binary(const Expr& e, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    // (a-b)+c unfolds to a and [(-, b), (+, c)], without recursing down the chain.
    std::vector<std::pair<BinOp, const Expr*>> chain;
    const Expr* left = &e;
    bool first = true;
    while (left->is(Kind::Binary)) {
      // expr() already charged the outermost operator; each further link is charged here, as it
      // does not pass through expr().
      if (!first) {
        if (budget_ == 0) return kArray;
        --budget_;
      }
      first = false;
      chain.emplace_back(left->binop(), &left->rhs());
      left = &left->lhs();
    }
    const Shape head = expr(*left, sheet, array_ctx, depth + 1);
    bool forced = head.forced;
    bool array = head.array;
    bool left_array = head.array;
    // The chain was collected from the outside in, so it is walked backwards to meet the operators
    // in the order they apply.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Shape r = expr(*it->second, sheet, array_ctx, depth + 1);
      forced = forced || r.forced;
      // Relies on the order of BinOp: from Range on, the operators build a reference out of both
      // sides. Their result is an array, but operands that are arrays force nothing.
      const bool joins = it->first >= BinOp::Range;
      if (!joins && !array_ctx && (left_array || r.array)) forced = true;
      array = array || r.array || joins;
      left_array = left_array || r.array || joins;
    }
    return {array, forced};
  }

  // Arguments are scanned first, then checked against the positions that take arrays, and last the
  // call's own shape is worked out. In VLOOKUP(A1:A3,D1:E9,2) position 1 takes its range, but
  // position 0 does not, so the call is lifted.
  Shape call(const Expr& e, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    const std::string_view fn = e.fn_name();
    const auto args = e.args();
    if (fn == "LET" && args.size() >= 3) return let(args, sheet, array_ctx, depth);
    if (args.size() >= kMaxArgs) return kGiveUp;

    // Array context is inherited: once an outer call computes arrays, the calls nested in it do
    // too.
    const bool native = array_ctx || array_native(fn);
    std::vector<Shape> shapes;
    std::vector<bool> in_array_ctx;
    shapes.reserve(args.size());
    in_array_ctx.reserve(args.size());
    bool forced = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const bool ctx = native || (i == 0 && fn == "INDEX");
      shapes.push_back(expr(args[i], sheet, ctx, depth + 1));
      in_array_ctx.push_back(ctx);
      forced = forced || shapes.back().forced;
    }
    bool lifted = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!shapes[i].array || takes_array(fn, i)) continue;
      lifted = true;
      // Lifting within array context needs no mark, since the surroundings already work element by
      // element.
      if (!in_array_ctx[i]) forced = true;
    }
    const auto any_array = [&] {
      for (const Shape& s : shapes)
        if (s.array) return true;
      return false;
    };
    const auto named = [&] { return wb_.name(fn, sheet) != nullptr; };

    bool array = false;
    if (is_one_of(fn, {"IF", "IFS", "IFNA", "IFERROR", "SWITCH", "CHOOSE"})) {
      array = any_array();
    } else if (fn == "ROW" || fn == "COLUMN") {
      array = !shapes.empty() && shapes[0].array;
      // ROW takes a range without being lifted, yet ROW(A1:A3) gives three numbers, so outside
      // array context it is forced here.
      if (array && !array_ctx) forced = true;
    } else if (fn == "INDEX") {
      if (args.size() <= 1)
        array = true;
      else if (args.size() == 2)
        array = !(positive_index(args[1], &shapes[1]) && args[0].is(Kind::Ref) && placed(args[0].ref()).range().width() == 1);
      else
        array = !(positive_index(args[1], &shapes[1]) && positive_index(args[2], &shapes[2]));
    } else if (fn == "OFFSET") {
      if (args.size() < 4)
        array = !shapes.empty() && shapes[0].array;
      else if (!is_number_one(args[3]))
        array = true;
      else if (args.size() == 4)
        array = shapes[0].array;
      else
        array = !is_number_one(args[4]);
    } else if (fn == "XLOOKUP") {
      if (args.size() < 3 || lifted || !args[1].is(Kind::Ref) || !args[2].is(Kind::Ref)) {
        array = true;
      } else {
        const auto lookup = placed(args[1].ref()).range();
        const auto ret = placed(args[2].ref()).range();
        // A lookup range one column wide is searched downwards and returns a row of the third
        // argument: with A1:A9 and B1:C9 that is two cells. Otherwise it returns a column, so the
        // height decides.
        array = lookup.width() == 1 ? ret.width() > 1 : ret.height() > 1;
      }
    } else if (fn == "INDIRECT") {
      array = indirect(args, sheet, array_ctx, depth);
    } else if (gives_array(fn)) {
      array = true;
    } else {
      // A call through a defined name has an unknown result, so it counts as an array.
      array = lifted || named();
    }
    return {array, forced};
  }

  Shape let(std::span<const Expr> args, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    const std::size_t mark = bindings_.size();
    bool forced = false;
    // Arguments come as name and value pairs with the body last: of five, the pairs start at 0 and
    // 2, and 4 is the body. The caller ensures at least three.
    for (std::size_t i = 0; i + 1 < args.size() - 1; i += 2) {
      if (!args[i].is(Kind::Name)) continue;
      const Shape bound = expr(args[i + 1], sheet, array_ctx, depth + 1);
      forced = forced || bound.forced;
      // Added after its value was scanned, so later values and the body see the name, but its own
      // value does not.
      bindings_.emplace_back(std::string(args[i].name()), bound);
    }
    const Shape body = expr(args.back(), sheet, array_ctx, depth + 1);
    bindings_.resize(mark);
    return {body.array, forced || body.forced};
  }

  // Only a literal text with no literal FALSE after it can be resolved here; a computed address
  // may name a range of any size, so it counts as an array.
  bool indirect(std::span<const Expr> args, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    if (args.empty() || !args[0].is(Kind::Text)) return true;
    if (args.size() >= 2 && args[1].is(Kind::Bool) && !args[1].bool_value()) return true;
    auto parsed = quarn_formula::parser::parse_top(args[0].text(), false, false);
    if (!parsed) return true;
    return unmoved(*parsed, sheet, array_ctx, depth + 1).array;
  }

  // expr() of a tree from elsewhere than the formula: its references stay.
  Shape unmoved(const Expr& e, std::size_t sheet, bool array_ctx, std::uint32_t depth) {
    // The offsets are put back afterwards, because the nodes scanned next belong to the moved
    // formula again.
    const std::int64_t rows = std::exchange(moved_rows_, 0);
    const std::int64_t cols = std::exchange(moved_cols_, 0);
    const Shape shape = expr(e, sheet, array_ctx, depth);
    moved_rows_ = rows;
    moved_cols_ = cols;
    return shape;
  }

  const Workbook& wb_;
  std::uint32_t row_;
  std::uint32_t col_;
  std::int64_t moved_rows_ = 0;
  std::int64_t moved_cols_ = 0;
  std::uint32_t budget_ = kBudget;
  // A stack, innermost LET last; let() cuts it back to its old length when its body is done.
  std::vector<std::pair<std::string, Shape>> bindings_;
};

}  // namespace

// An index of 0 picks the whole line, so 0 and 0.5 are refused, and so is a cell reference, whose
// value is not known here.
bool positive_index(const Expr& node, const Shape* shape) {
  if (node.is(Kind::Number)) return node.number_value() >= 1.0;  // NaN compares false
  if (node.is(Kind::Call) && (node.fn_name() == "MATCH" || node.fn_name() == "XMATCH"))
    return shape != nullptr && !shape->array;
  return false;
}

bool needs_array(const Workbook& workbook, std::size_t sheet, std::uint32_t row, std::uint32_t col,
                 const quarn_model::cell::Formula& formula) {
  // A formula held moved is scanned from its shared tree, unbuilt. The
  // tree is borrowed, not copied: the sheets are written on several
  // threads, and a run's cells all hold the same one.
  std::optional<Expr> parsed;
  const auto held = formula.tree_at(quarn_core::CellRef{row, col});
  const Expr* tree = held.expr;
  // `parsed` owns the tree built here and must outlive `tree`. It was made for this very cell, so
  // only a held tree gets move_references.
  if (!tree && (parsed = formula.expr_arc(quarn_core::CellRef{row, col}))) tree = &*parsed;
  if (!tree) return false;
  Scan scan(workbook, row, col);
  if (held.expr) scan.move_references(held.rows, held.cols);
  const Shape top = scan.expr(*tree, sheet, false, 0);
  if (top.array || top.forced) return true;
  // Checked apart from the flags, which an @ can leave clear: @A1:A3 scans as one value not
  // forced, yet is saved as an array formula. Only the formula's own tree is searched, not the
  // names it uses.
  return fmla::any_node(*tree, [](const Expr& e) { return e.is(Kind::Unary) && e.unop().kind == UnOpKind::At; });
}

}  // namespace quarn_xlsx::sheet_write::array_formula
