#pragma once
// The evaluator: one formula evaluated as if it stood in one cell. It reads
// everything outside the formula through its Host and lives for one
// evaluation.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/eval/host.h"
#include "core/date.h"

namespace quarn_functions {
struct Arg;
}

namespace quarn_calc::eval {

using quarn_core::DateSystem;

// Row and column trim flags of a trimmed range.
struct TrimFlags {
  bool lead_rows = false;
  bool trail_rows = false;
  bool lead_cols = false;
  bool trail_cols = false;
  bool any() const { return lead_rows || trail_rows || lead_cols || trail_cols; }
};

enum class AggKind : uint8_t { Sum, Count, Average };

struct Accumulator {
  quarn_core::sums::Sum sum{0.0};
  uint64_t count = 0;
  AggKind kind = AggKind::Sum;
};

class Evaluator {
 public:
  Evaluator(Host& host, std::size_t sheet, uint32_t row, uint32_t col)
      : host_(host), pool_(host.lambda_pool()), sheet_(sheet), row_(row), col_(col) {}

  // ---- core ----
  Ev eval(const Expr& e);
  Value value(const Expr& e);
  Value deref(const Ev& ev);
  Value area_value(const Area& a);
  // The rectangle area_value reads of a reference of several cells: a
  // very large one clipped to its sheet's used range.
  RangeRef read_rect(const Area& a);
  std::expected<Areas, CellError> reference_areas(const quarn_formula::Reference& r);
  Ev name(std::string_view text);
  Ev structured(const quarn_formula::StructRef& s);
  std::expected<double, CellError> arg_num(std::span<const Expr> args, std::size_t i, double def);

  // ---- operators ----
  Ev unary(quarn_formula::UnOp op, const Expr& operand);
  Ev binary(const Expr& node);

  // ---- calls ----
  Ev call(std::string_view fname, std::span<const Expr> args);
  Ev builtin(std::string_view fname, std::span<const Expr> args);
  // What a called name means (calls.cpp); `scratch` holds it for a name
  // outside the table of known names.
  enum class Row : uint8_t;
  struct Meaning;
  const Meaning& meaning_of(std::string_view name, Meaning& scratch);
  std::optional<std::string> function_by_name(const Expr& e);

  // ---- lambdas ----
  Ev apply_lambda(const LambdaRef& l, std::span<const Expr> args);
  // `args` in the order of the lambda's parameters; they are moved from.
  Ev call_lambda_values(const LambdaRef& l, std::span<Ev> args);
  LambdaRef lambda_arg(const Expr& e, std::size_t n);

  // ---- reference functions ----
  Ev index(std::span<const Expr> args);
  Ev index_one(const Ev& target, int64_t r, int64_t c, int64_t area, bool two_args);
  Ev offset(std::span<const Expr> args);
  Ev xlookup(std::span<const Expr> args);
  Ev if_error_call(std::span<const Expr> args, bool na_only);
  Ev row_column_call(std::span<const Expr> args, bool column, bool count);
  Ev sheet_call(std::span<const Expr> args, bool count);
  Ev subtotal(std::span<const Expr> args, bool aggregate);
  std::optional<Value> aggregate(const Areas& areas, Accumulator& acc);
  std::optional<Value> aggregate_value(const Value& v, bool from_ref, Accumulator& acc);

  // ---- trimmed ranges and CELL ----
  std::expected<std::pair<bool, bool>, CellError> trim_mode(std::span<const Expr> args, std::size_t i);
  std::expected<Ev, CellError> trim_ev(const Ev& ev, TrimFlags flags);
  Ev cell_info(std::span<const Expr> args);

  // The formula evaluated is the tree given with every part of its
  // references written without "$" moved by (rows, cols), wrapping at the
  // grid's edges (a formula of a filled run, which shares its first cell's
  // tree): the references are moved as they are read, the tree is not
  // rebuilt. Trees from elsewhere (a name's definition, INDIRECT's text)
  // are read unmoved.
  void move_references(std::int64_t rows, std::int64_t cols) {
    moved_rows_ = rows;
    moved_cols_ = cols;
  }
  // A reference of the tree being evaluated, moved so.
  quarn_formula::Reference placed(const quarn_formula::Reference& r) const;
  // Whether placed(r) differs from `r`: the tree is moved and `r` has a
  // part written without "$" (a table written all with "$" is read where
  // it stands, without a copy).
  bool moves(const quarn_formula::Reference& r) const;

  // ---- state ----
  Host& host() { return host_; }
  const Workbook& workbook() { return host_.workbook(); }
  DateSystem date_system();
  std::size_t sheet() const { return sheet_; }
  uint32_t row() const { return row_; }
  uint32_t col() const { return col_; }
  // Binds `name` for what is evaluated next (the field names of a
  // computed criterion, bound on a fresh evaluator).
  void bind(std::string name, Ev value) { locals_.push_back({std::move(name), std::move(value)}); }
  // The newest binding of `name` the expression being evaluated sees.
  const Ev* local(std::string_view name) const;
  uint64_t lambda_budget() const { return lambda_budget_; }
  void set_lambda_budget(uint64_t b) { lambda_budget_ = b; }
  // Copies the counters of another evaluator (computed criteria).
  void inherit_limits(const Evaluator& o) {
    depth_ = o.depth_;
    lambda_depth_ = o.lambda_depth_;
    stack_base_ = o.stack_base_;
    lambda_budget_ = o.lambda_budget_;
  }

 private:
  Ev eval_node(const Expr& e);
  // eval() of a tree whose references move by (rows, cols) instead.
  Ev eval_moved(const Expr& e, std::int64_t rows, std::int64_t cols);
  // The checks eval() makes before it walks a node: false, for #NUM!, when
  // the native stack (noted to the host) or the nesting is used up.
  bool room_for_node() {
    const std::uintptr_t here = stack_position();
    if (depth_ == 0) return room_for_first_node(here);
    const std::uintptr_t used = here > stack_base_ ? here - stack_base_ : stack_base_ - here;
    if (used > kStackLimit) return stack_spent();
    return depth_ + 1 <= kMaxDepth;
  }
  // room_for_node() at the top of the evaluation, where the stack's
  // reference point is noted; stack_spent() tells the host, giving false.
  bool room_for_first_node(std::uintptr_t here);
  bool stack_spent();
  // Counts `units` of work done inside a lambda call against the pool of
  // the calculation: false, for #CALC!, when it is spent.
  bool lambda_work(uint64_t units) {
    if (lambda_depth_ == 0 || !pool_) return true;
    if (pool_->work <= units) {
      pool_->work = 0;
      return false;
    }
    pool_->work -= units;
    return true;
  }
  // What an operand read without eval() gives instead, when the nesting,
  // the stack or the lambda work is spent.
  std::optional<Value> leaf_refused() {
    if (!room_for_node()) return Value::error(CellError::Num);
    if (!lambda_work(1)) return Value::error(CellError::Calc);
    return std::nullopt;
  }
  // A value just computed, its cells counted as lambda work (an array a
  // function or an operator made): #CALC! when that spends the pool.
  Value made(Value v) {
    if (v.is_array() && !lambda_work(v.as_array().data().size())) return Value::error(CellError::Calc);
    return v;
  }
  // The cell of a reference to one cell of the formula's own sheet.
  std::optional<CellRef> local_cell(const Expr& e) const {
    if (!e.is(Expr::Kind::Ref)) return std::nullopt;  // most operands, told apart without a call
    return local_cell_of_ref(e);
  }
  std::optional<CellRef> local_cell_of_ref(const Expr& e) const;
  Ev array_literal(const Expr& e);
  // A special form (calls.cpp), its row in the forms' table: the arguments
  // reach it unevaluated, each form evaluates what it needs.
  Ev form_call(uint8_t form, std::span<const Expr> args);
  Ev if_form(std::span<const Expr> args);
  Ev ifs_form(std::span<const Expr> args);
  Ev choose_form(std::span<const Expr> args);
  Ev switch_form(std::span<const Expr> args);
  Ev indirect_form(std::span<const Expr> args);
  Ev text_form(std::span<const Expr> args);
  Ev formula_form(std::span<const Expr> args, bool text);
  Ev areas_form(std::span<const Expr> args);
  Ev trimrange_form(std::span<const Expr> args);
  Ev builtin(const Meaning& meaning, std::string_view fname, std::span<const Expr> args);
  Ev sum_count_average(AggKind kind, std::span<const Expr> args);
  // VLOOKUP (`columns`) or HLOOKUP of a table reference, `args` holding
  // the table's first column (row) in its place.
  Value table_lookup(const Area& table, bool columns, std::span<const quarn_functions::Arg> args);
  RangeRef clip_to_used(std::size_t sheet, const RangeRef& r);
  Ev let_form(std::span<const Expr> args);
  Ev lambda_form(std::span<const Expr> args);
  Ev map_form(std::span<const Expr> args);
  Ev reduce_form(std::span<const Expr> args, bool scan);
  Ev by_form(std::span<const Expr> args, bool by_col);
  Ev makearray_form(std::span<const Expr> args);
  Ev isomitted_form(std::span<const Expr> args);

  // The defined names this evaluation has read, each with its tree (none
  // when its formula does not parse), at most kMaxNameTrees of them.
  struct NameTree {
    std::string text;
    std::size_t sheet = 0;  // where the name was read
    std::size_t target_sheet = 0;
    std::optional<Expr> tree;
    LambdaRef lambda;  // what a definition that is a LAMBDA gave
  };
  // The value of a defined name's tree, read on `sheet` without the
  // caller's bindings; noted in name_trees_[slot] when it is a lambda.
  Ev definition_value(const Expr& tree, std::size_t sheet, std::size_t slot);
  // The lambda a name read before in this evaluation gave, when its
  // definition is a LAMBDA and no binding hides the name: what name(text)
  // gives, without a handle of its own. It stays while the evaluation lasts.
  const LambdaRef* named_lambda(std::string_view text) const;
  static constexpr std::size_t kMaxNameTrees = 16;
  // Called names this evaluation found to be neither a form nor a
  // registry row, at most kMaxUnknownNames of them.
  std::vector<std::string> unknown_names_;
  static constexpr std::size_t kMaxUnknownNames = 16;

  Host& host_;
  LambdaPool* pool_;
  // The bindings of every open lambda call, each call's above its caller's;
  // those from frame_ on are the ones the current expression sees.
  Bindings locals_;
  std::size_t frame_ = 0;
  std::vector<NameTree> name_trees_;
  std::size_t sheet_;
  uint32_t row_;
  uint32_t col_;
  std::int64_t moved_rows_ = 0;
  std::int64_t moved_cols_ = 0;
  std::size_t depth_ = 0;
  std::size_t lambda_depth_ = 0;
  std::uintptr_t stack_base_ = 0;
  uint64_t lambda_budget_ = kLambdaBudget;
  // The workbook's date system, asked of the host once: every operator
  // wants it.
  DateSystem date_system_{};
  bool date_system_known_ = false;
};

// Argument i read as a whole number for the reference functions: truncated,
// saturating at the 64-bit range, NaN as 0.
int64_t to_int(double x);

}  // namespace quarn_calc::eval
