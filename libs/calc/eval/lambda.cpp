// LET, LAMBDA, lambda calls, ISOMITTED and the higher-order functions.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "calc/eval/array.h"
#include "calc/eval/evaluator.h"
#include "formula/names.h"

namespace quarn_calc::eval {

using array::element;

namespace {

// A value that is not an array counts as one row by one column, so the functions below handle
// scalars and arrays with the same loops.
std::size_t rows_of(const Value& v) { return v.is_array() ? v.as_array().rows() : 1; }
std::size_t cols_of(const Value& v) { return v.is_array() ? v.as_array().cols() : 1; }

Value make_array(std::size_t rows, std::size_t cols, std::vector<Value> data) {
  auto a = Array::make(rows, cols, std::move(data));
  if (!a) return Value::error(CellError::Calc);
  return Value::array(std::move(*a));
}

std::string strip_brackets(std::string_view n) {
  while (!n.empty() && n.front() == '[') n.remove_prefix(1);
  while (!n.empty() && n.back() == ']') n.remove_suffix(1);
  return std::string(n);
}

}  // namespace

// Takes name and value pairs followed by one body, hence an odd count of at least three. Bindings
// are pushed onto locals_ for the body and dropped again on each way out, including the error
// return after some names are already bound.
Ev Evaluator::let_form(std::span<const Expr> args) {
  if (args.size() < 3 || args.size() % 2 == 0) return Ev::error(CellError::Value);
  std::size_t mark = locals_.size();
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (!args[i].is(Expr::Kind::Name)) {
      locals_.resize(mark);
      return Ev::error(CellError::Value);
    }
    // The value is evaluated before its name is pushed, so it can use the names bound earlier in
    // the same LET but not the one being defined.
    Ev v = eval(args[i + 1]);
    locals_.push_back({std::string(args[i].name()), std::move(v)});
  }
  Ev r = eval(args.back());
  locals_.resize(mark);
  return r;
}

// The last argument is the body and those before it are parameters, so a single argument makes a
// lambda without parameters. The body is stored unevaluated; parameter names lose their brackets,
// so "[x]" is bound as "x".
Ev Evaluator::lambda_form(std::span<const Expr> args) {
  if (args.empty()) return Ev::error(CellError::Value);
  auto l = std::make_shared<Lambda>();
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const Expr& p = args[i];
    if (p.is(Expr::Kind::Name)) {
      l->params.push_back(strip_brackets(p.name()));
      continue;
    }
    // The optional-parameter spelling [x] reads as a bare column reference.
    if (p.is(Expr::Kind::Struct)) {
      const auto& s = p.struct_ref();
      if (s.table.empty() && s.items.empty() && s.first_col && !s.last_col) {
        l->params.push_back(strip_brackets(*s.first_col));
        continue;
      }
    }
    return Ev::error(CellError::Value);
  }
  // Only bindings from frame_ upward are copied, since those below belong to callers whose names
  // are not visible here. Copying them lets the lambda outlive the LET or call it was written in.
  l->captured.assign(locals_.begin() + static_cast<std::ptrdiff_t>(frame_), locals_.end());
  l->body = args.back();
  l->moved_rows = moved_rows_;
  l->moved_cols = moved_cols_;
  return Ev::lambda(std::move(l));
}

Ev Evaluator::apply_lambda(const LambdaRef& l, std::span<const Expr> args) {
  std::size_t np = l->params.size();
  // A one-parameter lambda may be called with no arguments at all; its parameter is then bound to
  // the Empty value. Other counts must match exactly.
  if (args.size() != np && !(np == 1 && args.empty())) return Ev::error(CellError::Value);
  // Argument i evaluated in the caller's bindings (an omitted one is empty).
  const auto arg = [&](std::size_t i) {
    return i < args.size() && !args[i].is(Expr::Kind::Missing) ? eval(args[i]) : Ev();
  };
  // The arguments of a call with few parameters (nearly every one) are
  // held without a heap allocation.
  if (np == 1) {
    std::array<Ev, 1> one{arg(0)};
    return call_lambda_values(l, one);
  }
  if (np == 2) {
    // Braced initialisation evaluates its elements left to right, so the arguments run in the same
    // order as in the loop for longer lists.
    std::array<Ev, 2> two{arg(0), arg(1)};
    return call_lambda_values(l, two);
  }
  std::vector<Ev> vals;
  vals.reserve(np);
  for (std::size_t i = 0; i < np; ++i) vals.push_back(arg(i));
  return call_lambda_values(l, vals);
}

// Binds and runs one call; the other functions here that run a lambda end up in it. The caller
// must pass no more arguments than there are parameters, as names are looked up by argument index
// without a check. The arguments are moved from, so a caller that reuses its buffer has to fill it
// again before the next call.
Ev Evaluator::call_lambda_values(const LambdaRef& l, std::span<Ev> args) {
  // The limits are tested before any counter changes, so a refused call costs nothing and needs no
  // undoing. Nesting too deep gives #NUM!, a spent budget #CALC!.
  if (lambda_depth_ >= kMaxLambdaDepth) return Ev::error(CellError::Num);
  if (lambda_budget_ == 0) return Ev::error(CellError::Calc);
  if (pool_) {
    if (pool_->calls == 0 || pool_->work == 0) return Ev::error(CellError::Calc);
    --pool_->calls;
  }
  --lambda_budget_;
  ++lambda_depth_;
  // The call's bindings go on top of the caller's, which its body does not
  // see: what the lambda captured, then its parameters. The lambda itself
  // lives on meanwhile: whatever holds `l` is not given up during the call
  // (a binding below the frame, a name's kept lambda, the caller's handle).
  const Lambda& lambda = *l;
  const std::size_t mark = locals_.size();
  const std::size_t caller_frame = frame_;
  if (!lambda.captured.empty()) locals_.insert(locals_.end(), lambda.captured.begin(), lambda.captured.end());
  for (std::size_t i = 0; i < args.size(); ++i) locals_.push_back({lambda.params[i], std::move(args[i])});
  // The frame moves only once the bindings are in place, and it starts at the first of them.
  // Afterwards the stack is cut back to the same mark and the caller's frame restored, so nested
  // calls unwind in order.
  frame_ = mark;
  Ev r = eval_moved(lambda.body, lambda.moved_rows, lambda.moved_cols);
  while (locals_.size() > mark) locals_.pop_back();
  frame_ = caller_frame;
  --lambda_depth_;
  return r;
}

// Accepts a bare function name where a lambda is expected by wrapping it in one with n made-up
// parameters: for n = 2 the body calls the function with _xleta.0 and _xleta.1. Anything else is
// evaluated, and a result that is not a lambda, even an error, gives null, which the callers turn
// into #VALUE!.
LambdaRef Evaluator::lambda_arg(const Expr& e, std::size_t n) {
  if (auto fname = function_by_name(e)) {
    auto l = std::make_shared<Lambda>();
    std::vector<Expr> call_args;
    for (std::size_t i = 0; i < n; ++i) {
      std::string p = "_xleta." + std::to_string(i);
      call_args.push_back(Expr::name(p));
      l->params.push_back(std::move(p));
    }
    l->body = Expr::call(*fname, std::move(call_args));
    return l;
  }
  Ev ev = eval(e);
  if (ev.is_lambda()) return ev.lambda();
  return nullptr;
}

// Works because apply_lambda binds an omitted argument to the Empty value. A name bound to an
// unread reference is not a value, so it does not count as omitted, even if the cell it points to
// is blank.
Ev Evaluator::isomitted_form(std::span<const Expr> args) {
  if (args.empty() || !args[0].is(Expr::Kind::Name)) return Value::boolean(false);
  if (const Ev* bound = local(args[0].name()))
    return Value::boolean(bound->is_value() && bound->value().is_empty());
  return Value::boolean(false);
}

Ev Evaluator::map_form(std::span<const Expr> args) {
  if (args.size() < 2) return Ev::error(CellError::Value);
  std::size_t k = args.size() - 1;
  LambdaRef fn = lambda_arg(args.back(), k);
  if (!fn) return Ev::error(CellError::Value);
  std::vector<Value> arrays;
  std::size_t rows = 0, cols = 0;
  for (std::size_t i = 0; i < k; ++i) {
    arrays.push_back(value(args[i]));
    // The result takes the largest height and the largest width among the inputs: a 3x1 and a 1x2
    // array give 3x2 and six calls.
    rows = std::max(rows, rows_of(arrays.back()));
    cols = std::max(cols, cols_of(arrays.back()));
  }
  auto n = array::cells_within_limit(rows, cols);
  if (!n) return Ev::error(CellError::Num);
  // This must come before the first call, which would otherwise index past the lambda's parameter
  // list.
  if (fn->params.size() != k) return Ev::error(CellError::Value);
  std::vector<Value> out;
  out.reserve(*n);
  std::vector<Ev> vals(k);
  quarn_core::TextBudget budget;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      // Refilled for each position, because the previous call moved the values out.
      for (std::size_t i = 0; i < k; ++i) vals[i] = element(arrays[i], r, c);
      auto one = array::single(deref(call_lambda_values(fn, vals)));
      if (!one) return Ev::error(CellError::Calc);
      if (!budget.take(*one)) return Ev::error(CellError::Num);
      out.push_back(std::move(*one));
    }
  return make_array(rows, cols, std::move(out));
}

// Folds the source row by row, feeding each result into the next call. Adding over {1,2,3} from 0
// returns 6, or {1,3,6} when scanning; the starting value itself is not part of the scan. An error
// in the accumulator does not end the loop but is handed to the next call.
Ev Evaluator::reduce_form(std::span<const Expr> args, bool scan) {
  if (args.size() != 3) return Ev::error(CellError::Value);
  Value acc = value(args[0]);
  Value src = value(args[1]);
  LambdaRef fn = lambda_arg(args[2], 2);
  if (!fn || fn->params.size() != 2) return Ev::error(CellError::Value);
  std::size_t rows = rows_of(src), cols = cols_of(src);
  std::vector<Value> out;
  quarn_core::TextBudget budget;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      std::array<Ev, 2> vals{Ev(std::move(acc)), Ev(element(src, r, c))};
      acc = deref(call_lambda_values(fn, vals));
      if (scan) {
        // The accumulator shares the last element's text: an element counts
        // once the accumulator has moved on from it.
        if (!out.empty() && !budget.take(out.back())) return Ev::error(CellError::Num);
        // Only a scan needs a single value at each step, since each becomes one element; without
        // it the accumulator may be a whole array.
        auto one = array::single(acc);
        if (!one) return Ev::error(CellError::Calc);
        out.push_back(std::move(*one));
      }
    }
  if (!scan) return acc;
  return make_array(rows, cols, std::move(out));
}

Ev Evaluator::by_form(std::span<const Expr> args, bool by_col) {
  if (args.size() != 2) return Ev::error(CellError::Value);
  Value src = value(args[0]);
  LambdaRef fn = lambda_arg(args[1], 1);
  if (!fn || fn->params.size() != 1) return Ev::error(CellError::Value);
  std::size_t rows = rows_of(src), cols = cols_of(src);
  // For a 2x3 source, going by column makes three calls with 2x1 pieces and a 1x3 result; going by
  // row makes two calls with 1x3 pieces and a 2x1 result.
  std::size_t outer = by_col ? cols : rows, inner = by_col ? rows : cols;
  std::vector<Value> out;
  out.reserve(outer);
  quarn_core::TextBudget budget;
  for (std::size_t i = 0; i < outer; ++i) {
    std::vector<Value> line;
    line.reserve(inner);
    for (std::size_t j = 0; j < inner; ++j) line.push_back(by_col ? element(src, j, i) : element(src, i, j));
    Value piece = Value::array(by_col ? Array::column(std::move(line)) : Array::row(std::move(line)));
    std::array<Ev, 1> vals{Ev(std::move(piece))};
    auto one = array::single(deref(call_lambda_values(fn, vals)));
    if (!one) return Ev::error(CellError::Calc);
    if (!budget.take(*one)) return Ev::error(CellError::Num);
    out.push_back(std::move(*one));
  }
  return by_col ? make_array(1, outer, std::move(out)) : make_array(outer, 1, std::move(out));
}

Ev Evaluator::makearray_form(std::span<const Expr> args) {
  if (args.size() != 3) return Ev::error(CellError::Value);
  auto rr = arg_num(args, 0, 0);
  if (!rr) return Ev::error(rr.error());
  auto cc = arg_num(args, 1, 0);
  if (!cc) return Ev::error(cc.error());
  int64_t rows = to_int(*rr), cols = to_int(*cc);
  // Sizes below 1 are refused before the casts to unsigned, where a negative number would become a
  // huge one.
  if (rows < 1 || cols < 1) return Ev::error(CellError::Value);
  auto n = array::cells_within_limit(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols));
  if (!n) return Ev::error(CellError::Value);
  LambdaRef fn = lambda_arg(args[2], 2);
  if (!fn || fn->params.size() != 2) return Ev::error(CellError::Value);
  std::vector<Value> out;
  out.reserve(*n);
  quarn_core::TextBudget budget;
  // The lambda receives one-based positions, so the first call gets 1 and 1. Going row by row
  // matches the order in which make_array is given its data.
  for (int64_t r = 1; r <= rows; ++r)
    for (int64_t c = 1; c <= cols; ++c) {
      std::array<Ev, 2> vals{Ev(Value::number(static_cast<double>(r))), Ev(Value::number(static_cast<double>(c)))};
      auto one = array::single(deref(call_lambda_values(fn, vals)));
      if (!one) return Ev::error(CellError::Calc);
      if (!budget.take(*one)) return Ev::error(CellError::Num);
      out.push_back(std::move(*one));
    }
  return make_array(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), std::move(out));
}

}  // namespace quarn_calc::eval
