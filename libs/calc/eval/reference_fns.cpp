// Functions that see their arguments as references: INDEX, OFFSET, the
// reference form of XLOOKUP, IFERROR/IFNA, ROW/COLUMN/ROWS/COLUMNS,
// SHEET/SHEETS and SUBTOTAL/AGGREGATE.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/try.h"
#include "functions/stat/descriptive.h"
#include "calc/eval/array.h"
#include "calc/eval/evaluator.h"
#include "calc/eval/fnctx.h"
#include "core/unicode.h"
#include "functions/lift.h"
#include "functions/registry.h"
#include "model/store.h"
#include "model/workbook.h"

namespace quarn_calc::eval {

using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using array::sub_array;
using quarn_functions::Arg;

namespace {

// A row or column argument of INDEX as a whole number (a date text in the
// workbook's date system `ds`).
std::expected<int64_t, CellError> whole(const Value& v, DateSystem ds) {
  auto x = array::operand_number(v, ds);
  QUARN_TRY(x);
  return to_int(*x);
}

// Adds without wrapping. Overflow needs both terms to have the same sign, so the sign of b alone
// tells which limit was passed. The result then stays outside the sheet and fails the bounds test
// in offset.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace

// The target is evaluated with eval, not value, so that a reference stays one and INDEX can return
// a reference to part of it.
Ev Evaluator::index(std::span<const Expr> args) {
  Ev target = eval(args[0]);
  std::optional<Value> rv, cv;
  if (args.size() > 1 && !args[1].is(Expr::Kind::Missing)) rv = value(args[1]);
  if (args.size() > 2 && !args[2].is(Expr::Kind::Missing)) cv = value(args[2]);
  auto an = arg_num(args, 3, 1);
  if (!an) return Ev::error(an.error());
  int64_t area = to_int(*an);
  // This counts arguments as written, so an empty third argument still makes three. With exactly
  // two, the single position may run along a row instead of down a column.
  bool two = args.size() == 2;
  const DateSystem ds = date_system();
  bool arr = (rv && rv->is_array()) || (cv && cv->is_array());
  // Single positions return what index_one gives, reference or value. An omitted position is 0,
  // which selects the whole line in that direction.
  if (!arr) {
    int64_t r = 0, c = 0;
    if (rv) {
      auto x = whole(*rv, ds);
      if (!x) return Ev::error(x.error());
      r = *x;
    }
    if (cv) {
      auto x = whole(*cv, ds);
      if (!x) return Ev::error(x.error());
      c = *x;
    }
    return index_one(target, r, c, area, two);
  }
  // With an array of positions each pair yields one element, and the omitted position is 0 for all
  // of them.
  Value ra = rv ? *rv : Value::number(0);
  Value ca = cv ? *cv : Value::number(0);
  return array::zip2(ra, ca, [&](const Value& x, const Value& y) -> Value {
    auto r = whole(x, ds);
    if (!r) return Value::error(r.error());
    auto c = whole(y, ds);
    if (!c) return Value::error(c.error());
    Ev one = index_one(target, *r, *c, area, two);
    // An element can hold one value only. INDEX(A1:C3,{1;2},0) would put a whole row in each
    // element, so each becomes #CALC!. Testing the area before deref avoids reading cells that
    // would be thrown away.
    if (one.is_areas() && one.areas().size() == 1 && one.areas()[0].range.cell_count() > 1)
      return Value::error(CellError::Calc);
    Value v = deref(one);
    if (v.is_array()) return v.as_array().data().size() == 1 ? v.as_array().data()[0] : Value::error(CellError::Calc);
    return v;
  });
}

// Positions count from 1, and 0 keeps the full extent in its direction. Negatives are refused
// first, so the later casts to unsigned compare correctly with the sizes.
Ev Evaluator::index_one(const Ev& target, int64_t r, int64_t c, int64_t area, bool two_args) {
  if (r < 0 || c < 0) return Ev::error(CellError::Value);
  if (target.is_areas()) {
    const Areas& as = target.areas();
    // Area numbers 0 and 1 both pick the first area. A negative number also maps to index 0 here
    // and is refused by the next test.
    std::size_t ai = area <= 1 ? 0 : static_cast<std::size_t>(area - 1);
    if (area < 0 || ai >= as.size()) return Ev::error(CellError::Ref);
    const Area& a = as[ai];
    uint64_t R = a.range.height(), C = a.range.width();
    RangeRef out = a.range;
    // A lone position is ambiguous in a block of at least two rows and two columns. In a single
    // row it counts columns: position 3 in C5:F5 is E5. A single column needs no case of its own,
    // since the general path below takes the position as its row.
    if (two_args && R >= 2 && C >= 2) return Ev::error(CellError::Ref);
    if (two_args && R == 1) {
      if (static_cast<uint64_t>(r) > C) return Ev::error(CellError::Ref);
      if (r >= 1) out.start.col = out.end.col = a.range.start.col + static_cast<uint32_t>(r - 1);
      return Ev::area({out, a.sheet});
    }
    if (static_cast<uint64_t>(r) > R || static_cast<uint64_t>(c) > C) return Ev::error(CellError::Ref);
    if (r >= 1) out.start.row = out.end.row = a.range.start.row + static_cast<uint32_t>(r - 1);
    if (c >= 1) out.start.col = out.end.col = a.range.start.col + static_cast<uint32_t>(c - 1);
    return Ev::area({out, a.sheet});
  }
  if (target.is_lambda()) return Ev::error(CellError::Value);
  const Value& v = target.value();
  if (v.is_error()) return v;
  // An array or a single value is one area.
  if (area < 0 || area > 1) return Ev::error(CellError::Ref);
  if (v.is_array()) {
    const Array& a = v.as_array();
    uint64_t R = a.rows(), C = a.cols();
    if (R == 0 || C == 0) return Ev::error(CellError::Ref);
    auto ur = static_cast<uint64_t>(r), uc = static_cast<uint64_t>(c);
    // Mirrors the one-row rule for references, except that the result is an element or a copied
    // part of the array rather than an area.
    if (two_args && R == 1) {
      if (ur > C) return Ev::error(CellError::Ref);
      if (ur == 0) return sub_array(a, 0, 0, 0, C - 1);
      return *a.at(0, ur - 1);
    }
    if (ur > R || uc > C) return Ev::error(CellError::Ref);
    // With both positions 0 the array is returned whole. One zero gives a full column or row: in a
    // 3 by 2 array, row 2 and column 0 give the second row with its two elements.
    if (ur == 0 && uc == 0) return v;
    if (ur == 0) return sub_array(a, 0, R - 1, uc - 1, uc - 1);
    if (uc == 0) return sub_array(a, ur - 1, ur - 1, 0, C - 1);
    return *a.at(ur - 1, uc - 1);
  }
  // A single value acts as a 1 by 1 array, so 0 and 1 both reach it and anything larger is out of
  // range.
  if (r <= 1 && c <= 1) return v;
  return Ev::error(CellError::Ref);
}

// Works on the position of the base only and never reads its cells. The base must be one area,
// because the result is one rectangle on the same sheet.
Ev Evaluator::offset(std::span<const Expr> args) {
  Ev base = eval(args[0]);
  if (base.is_error()) return base;
  if (!base.is_areas() || base.areas().size() != 1) return Ev::error(CellError::Value);
  const Area a = base.areas()[0];
  auto rows = arg_num(args, 1, 0);
  if (!rows) return Ev::error(rows.error());
  auto cols = arg_num(args, 2, 0);
  if (!cols) return Ev::error(cols.error());
  // Without a height or width argument the result keeps the size of the base.
  auto h = arg_num(args, 3, static_cast<double>(a.range.height()));
  if (!h) return Ev::error(h.error());
  auto w = arg_num(args, 4, static_cast<double>(a.range.width()));
  if (!w) return Ev::error(w.error());
  int64_t height = to_int(*h), width = to_int(*w);
  if (height == 0 || width == 0) return Ev::error(CellError::Ref);
  int64_t top = sat_add(a.range.start.row, to_int(*rows));
  int64_t left = sat_add(a.range.start.col, to_int(*cols));
  // A negative size extends up or left from the moved corner, which stays included.
  // OFFSET(A10,0,0,-3) has top 9 counted from 0, so r0 = 9 - 3 + 1 = 7 and the rows 7 to 9 are
  // A8:A10.
  int64_t r0 = top, r1 = top, c0 = left, c1 = left;
  if (height > 0)
    r1 = sat_add(top, height - 1);
  else
    r0 = sat_add(top, height + 1);
  if (width > 0)
    c1 = sat_add(left, width - 1);
  else
    c0 = sat_add(left, width + 1);
  // All four edges are checked while still 64-bit, so the casts to uint32_t below cannot change a
  // value.
  if (r0 < 0 || c0 < 0 || r1 > kLastRow || c1 > kLastCol) return Ev::error(CellError::Ref);
  RangeRef out{{static_cast<uint32_t>(r0), static_cast<uint32_t>(c0)}, {static_cast<uint32_t>(r1), static_cast<uint32_t>(c1)}};
  return Ev::area({out, a.sheet});
}

// Finds the position with XMATCH and returns that line of the return range as a reference.
// Whatever does not fit this form, such as an array key or computed arrays, goes to the ordinary
// XLOOKUP function.
Ev Evaluator::xlookup(std::span<const Expr> args) {
  Value key = value(args[0]);
  Ev look = eval(args[1]);
  Ev ret = eval(args[2]);
  const auto* xmatch = quarn_functions::lookup("XMATCH");
  bool refs = look.is_areas() && look.areas().size() == 1 && ret.is_areas() && ret.areas().size() == 1;
  if (!refs || key.is_array() || !xmatch) return builtin("XLOOKUP", args);
  const Area la = look.areas()[0], ra = ret.areas()[0];
  // The lookup range must be one line of at least two cells, and the return range must have the
  // same length in that direction. It may be wider in the other, in which case a whole row or
  // column is returned.
  bool vertical = la.range.width() == 1 && la.range.height() >= 2 && ra.range.height() == la.range.height();
  bool horizontal = la.range.height() == 1 && la.range.width() >= 2 && ra.range.width() == la.range.width();
  if (!vertical && !horizontal) return builtin("XLOOKUP", args);
  std::vector<Arg> xa;
  xa.push_back(Arg::val(key));
  xa.push_back(Arg::ref(area_value(la)));
  // XMATCH takes its options by position, so a search mode given without a match mode needs a 0 in
  // the match mode's place. Without it the search mode would be read as the match mode.
  bool has_search = args.size() > 5 && !args[5].is(Expr::Kind::Missing);
  if (args.size() > 4 && (!args[4].is(Expr::Kind::Missing) || has_search))
    xa.push_back(Arg::val(args[4].is(Expr::Kind::Missing) ? Value::number(0) : value(args[4])));
  if (has_search) xa.push_back(Arg::val(value(args[5])));
  if (!xmatch->accepts(xa.size())) return Ev::error(CellError::Value);
  FnCtx ctx(*this);
  Value m = quarn_functions::lift::call_lifted(*xmatch, xa, ctx);
  if (m.is_number()) {
    double x = m.as_number();
    // Written as a negation so that NaN is refused as well.
    if (!(x >= 1)) return Ev::error(CellError::Value);
    int64_t pos = to_int(x);
    RangeRef out = ra.range;
    // The match is relative to the start of the range: position 3 with the return range B2:D10
    // gives B4:D4.
    if (vertical) {
      if (static_cast<uint64_t>(pos) > ra.range.height()) return Ev::error(CellError::Ref);
      out.start.row = out.end.row = ra.range.start.row + static_cast<uint32_t>(pos - 1);
    } else {
      if (static_cast<uint64_t>(pos) > ra.range.width()) return Ev::error(CellError::Ref);
      out.start.col = out.end.col = ra.range.start.col + static_cast<uint32_t>(pos - 1);
    }
    return Ev::area({out, ra.sheet});
  }
  // The fallback is evaluated only when nothing was found, and with eval, so it can itself be a
  // reference. Errors other than #N/A skip it.
  if (m.is_error() && m.as_error() == CellError::NA && args.size() > 3) {
    if (args[3].is(Expr::Kind::Missing)) return Ev::error(CellError::NA);
    return eval(args[3]);
  }
  if (m.is_error()) return m;
  return Ev::error(CellError::Value);
}

// With na_only set just #N/A is replaced, otherwise any error is. The fallback stays unevaluated
// until an error calls for it.
Ev Evaluator::if_error_call(std::span<const Expr> args, bool na_only) {
  auto matches = [na_only](const Value& v) { return v.is_error() && (!na_only || v.as_error() == CellError::NA); };
  Ev e = eval(args[0]);
  // An array value takes the fallback element by element, the two shapes
  // broadcast against each other (#N/A outside a shape); the fallback is
  // read only when some element needs it.
  auto replace_in = [&](const Value& v, const Ev& original) -> Ev {
    const Array& a = v.as_array();
    bool any = false;
    for (const Value& x : a.data()) any = any || matches(x);
    if (!any) return original;
    return array::zip2(v, value(args[1]),
                       [&](const Value& x, const Value& f) -> Value { return matches(x) ? f : x; });
  };
  if (e.is_areas()) {
    // The area is read only to look for errors. When none is replaced the function returns e, not
    // v, so that a reference stays a reference for whatever encloses the call.
    Value v = deref(e);
    if (v.is_error()) return matches(v) ? eval(args[1]) : e;
    if (v.is_array()) return replace_in(v, e);
    return e;
  }
  if (e.is_lambda()) return e;
  const Value& v = e.value();
  if (v.is_error()) return matches(v) ? eval(args[1]) : e;
  if (v.is_array()) return replace_in(v, e);
  return e;
}

// One body serves four functions: column picks the direction, and count picks between the size of
// the argument and its position. Positions are stored from 0 and reported from 1.
Ev Evaluator::row_column_call(std::span<const Expr> args, bool column, bool count) {
  if (count) {
    Ev e = eval(args[0]);
    if (e.is_lambda()) return Ev::error(CellError::Value);
    if (e.is_areas()) {
      if (e.areas().size() != 1) return Ev::error(CellError::Ref);
      const RangeRef& r = e.areas()[0].range;
      return Value::number(static_cast<double>(column ? r.width() : r.height()));
    }
    const Value& v = e.value();
    if (v.is_error()) return v;
    if (v.is_array()) return Value::number(static_cast<double>(column ? v.as_array().cols() : v.as_array().rows()));
    return Value::number(1);
  }
  // Without an argument the answer is the position of the cell that holds the formula.
  if (args.empty() || args[0].is(Expr::Kind::Missing))
    return Value::number(static_cast<double>(column ? col_ : row_) + 1);
  Ev e = eval(args[0]);
  if (e.is_error()) return e;
  if (!e.is_areas()) return Ev::error(CellError::Value);
  if (e.areas().empty()) return Ev::error(CellError::Ref);
  Area a = e.areas()[0];
  // Whole rows and columns are cut to the used range first, so that ROW(A:A) does not build a
  // number for every row of the sheet.
  if (a.range.is_whole_cols() || a.range.is_whole_rows()) a.range = clip_to_used(a.sheet, a.range);
  uint32_t first = column ? a.range.start.col : a.range.start.row;
  uint32_t last = column ? a.range.end.col : a.range.end.row;
  // The extent in the asked direction alone decides: COLUMN(A1:A5) is the number 1, while
  // ROW(A1:A3) is the column {1;2;3}.
  if (first == last) return Value::number(static_cast<double>(first) + 1);
  std::vector<Value> out;
  out.reserve(last - first + 1);
  for (uint64_t i = first; i <= last; ++i) out.push_back(Value::number(static_cast<double>(i) + 1));
  return Value::array(column ? Array::row(std::move(out)) : Array::column(std::move(out)));
}

// Sheet indexes count from 0 inside and from 1 in the result. A text argument is taken as a sheet
// name for the position form only.
Ev Evaluator::sheet_call(std::span<const Expr> args, bool count) {
  const Workbook& wb = workbook();
  if (args.empty()) return Value::number(static_cast<double>(count ? wb.sheets.size() : sheet_ + 1));
  Ev e = eval(args[0]);
  if (e.is_areas()) {
    const Areas& as = e.areas();
    if (!count) {
      if (as.empty()) return Ev::error(CellError::Ref);
      return Value::number(static_cast<double>(as[0].sheet) + 1);
    }
    std::size_t n = 0;
    // A sheet is counted where it differs from that of the area before, so neighbouring areas on
    // one sheet count once.
    for (std::size_t i = 0; i < as.size(); ++i)
      if (i == 0 || as[i].sheet != as[i - 1].sheet) ++n;
    return Value::number(static_cast<double>(n));
  }
  if (!count && e.is_value() && e.value().is_text()) {
    auto s = wb.sheet_index(e.value().as_text());
    if (!s) return Ev::error(CellError::NA);
    return Value::number(static_cast<double>(*s) + 1);
  }
  return Ev::error(CellError::NA);
}

// Runs in three steps: decode the function number and options, gather the inputs within a cell
// budget, then feed their values to one accumulator that computes the chosen function at the end.
Ev Evaluator::subtotal(std::span<const Expr> args, bool aggregate) {
  auto fnum = arg_num(args, 0, 0);
  if (!fnum) return Ev::error(fnum.error());
  // Clamping before the cast keeps a negative number from wrapping to a large one. It becomes 0,
  // which the range tests below refuse.
  auto clamp_u32 = [](double x) {
    int64_t i = to_int(x);
    return static_cast<uint32_t>(std::clamp<int64_t>(i, 0, 4'294'967'295));
  };
  uint32_t n = clamp_u32(*fnum);
  bool ignore_hidden = false, ignore_errors = false, skip_nested = true;
  std::size_t first_ref = 1;
  if (!aggregate) {
    // Numbers 101 to 111 mean functions 1 to 11 with hidden rows left out: 109 becomes 9. Number
    // 100 is not reduced and fails the range test, as 112 does once it becomes 12.
    if (n >= 101) {
      n -= 100;
      ignore_hidden = true;
    }
    if (n < 1 || n > 11) return Ev::error(CellError::Value);
  } else {
    if (n < 1 || n > 19) return Ev::error(CellError::Value);
    auto opt = arg_num(args, 1, 0);
    if (!opt) return Ev::error(opt.error());
    uint32_t o = clamp_u32(*opt);
    // Option 3 ignores errors, hidden rows and nested totals, since it is in the list, odd and
    // below 4. Option 5 ignores hidden rows only.
    ignore_errors = o == 2 || o == 3 || o == 6 || o == 7;
    ignore_hidden = o % 2 == 1;
    skip_nested = o < 4;
    first_ref = 2;
  }
  std::size_t last_ref = args.size();
  std::optional<Value> k;
  // From function 14 on, the fourth argument is the parameter k rather than data, so collection
  // stops after the third.
  if (aggregate && n >= 14 && args.size() >= 4) {
    last_ref = 3;
    k = value(args[3]);
  }
  // Collection: areas clipped to the used range, values as they are.
  struct Input {
    // Set for a reference, whose cells are read later. When empty, the input is the value beside
    // it.
    std::optional<Area> area;
    Value value;
  };
  std::vector<Input> inputs;
  // One allowance is shared by all inputs, so many medium ranges are limited like a single huge
  // one. Areas are charged after clipping, so a whole column costs only its used part.
  uint64_t budget = kMaxCells;
  auto charge = [&budget](uint64_t cells) {
    if (cells > budget) return false;
    budget -= cells;
    return true;
  };
  for (std::size_t i = first_ref; i < last_ref; ++i) {
    Ev e = eval(args[i]);
    if (e.is_lambda()) return Ev::error(CellError::Value);
    if (e.is_areas()) {
      for (Area a : e.areas()) {
        a.range = clip_to_used(a.sheet, a.range);
        if (!charge(a.range.cell_count())) return Ev::error(CellError::Num);
        inputs.push_back({a, Value()});
      }
    } else {
      const Value& v = e.value();
      if (!charge(v.is_array() ? v.as_array().data().size() : 1)) return Ev::error(CellError::Num);
      inputs.push_back({std::nullopt, v});
    }
  }
  // Taken as met, so that a long column holds only its numbers; the first
  // error is the result (a walk of the store stops there, every formula of
  // the area being computed before it).
  quarn_functions::stat::descriptive::AggregateInputs values;
  const Workbook& wb = workbook();
  for (const Input& in : inputs) {
    if (!in.area) {
      if (in.value.is_array()) {
        for (const Value& x : in.value.as_array().data())
          if (!(ignore_errors && x.is_error())) values.take(x);
      } else {
        values.take(in.value);
      }
      continue;
    }
    const Area& a = *in.area;
    const auto* sh = wb.sheet(a.sheet);
    // Only hidden rows can be left out: their runs, met in row order.
    std::vector<std::pair<uint32_t, uint32_t>> hidden;
    if (sh && a.range.start.row <= kLastRow)
      for (const auto& run : sh->rows.overlapping(a.range.start.row, std::min(a.range.end.row, kLastRow)))
        if (run.info.hidden) hidden.emplace_back(run.first, run.last);
    // This iterator only moves forward, so left_out must be asked about rows in ascending order.
    // That makes the test cheap for each row however many hidden runs there are.
    auto next_hidden = hidden.begin();
    const auto left_out = [&](uint32_t row) {
      while (next_hidden != hidden.end() && next_hidden->second < row) ++next_hidden;
      // Outside the hidden runs a row always counts. Inside one, it is left out if hidden rows are
      // to be ignored. Otherwise SUBTOTAL still drops rows hidden by a filter but keeps those
      // hidden by hand, and AGGREGATE keeps both.
      return sh && next_hidden != hidden.end() && next_hidden->first <= row &&
             (ignore_hidden ? sh->is_row_hidden(row) : (!aggregate && sh->is_row_filtered(row)));
    };
    // Another SUBTOTAL or AGGREGATE is left out, whatever case it is typed in.
    quarn_model::cell::FormulaTextTest nested_text(+[](std::string_view text) {
      const std::string up = quarn_core::unicode::ascii_upper(text);
      return up.find("SUBTOTAL(") != std::string::npos || up.find("AGGREGATE(") != std::string::npos;
    });
    // Skipping nested totals keeps a grand total over a column from counting its subtotals twice.
    // Constants and absent cells are ruled out before the formula text is tested.
    const auto nested = [&](const quarn_model::cell::Cell* cell, uint32_t row, uint32_t col) {
      return skip_nested && cell != nullptr && cell->formula && nested_text(cell->formula, {row, col});
    };
    // The cells the store holds, when the host walks them (empty positions
    // count for nothing).
    const bool walked = sh && host_.walk_cells(a.sheet, a.range, [&](uint32_t row, uint32_t col, const auto& cell, const Value& v) {
      // Returning true moves on to the next cell without taking this one.
      if (left_out(row) || nested(&cell, row, col) || (ignore_errors && v.is_error())) return true;
      return values.take(v);
    });
    if (walked) continue;
    // The row loop below starts again from the top of the area, so the iterator must go back too,
    // or hidden rows already passed would be counted.
    next_hidden = hidden.begin();
    // The area read row by row: the cursor keeps the band and row.
    std::optional<quarn_model::CellCursor> cursor;
    if (sh) cursor.emplace(sh->cells);
    for (uint64_t r = a.range.start.row; r <= a.range.end.row && r <= kLastRow; ++r) {
      auto row = static_cast<uint32_t>(r);
      if (left_out(row)) continue;
      for (uint64_t c = a.range.start.col; c <= a.range.end.col && c <= kLastCol; ++c) {
        auto col = static_cast<uint32_t>(c);
        // The cursor exists only when the sheet does, so sh must be tested before it is
        // dereferenced.
        if (sh && nested(cursor->get(row, col), row, col)) continue;
        Value v = host_.cell_value(a.sheet, row, col);
        if (ignore_errors && v.is_error()) continue;
        values.take(v);
      }
    }
  }
  // The function number matters only here: collection is the same for every function, and k is
  // null for those called without it.
  return values.finish(n, k ? &*k : nullptr);
}

}  // namespace quarn_calc::eval

