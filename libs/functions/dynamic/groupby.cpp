// GROUPBY and PIVOTBY: the arguments, the steps and the layout of the
// summaries; the shared machinery is in grouping.cpp.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "functions/dynamic/dynamic.h"
#include "functions/dynamic/grouping.h"

namespace quarn_functions::dynamic {

namespace {

using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using util::Outcome;

// Small enough that a number within it fits int64_t and can be negated, which the cast in
// opt_number and the helper magnitude rely on.
constexpr double kMaxNumber = 1e15;

// An array argument: its own error, else the value seen as an array.
std::expected<util::ArrayView, CellError> array_at(Args args, std::size_t i) {
  if (i >= args.size()) return Err(CellError::Value);
  if (args[i].value.is_error()) return Err(args[i].value.as_error());
  return util::ArrayView(args[i].value);
}

// An optional whole-number argument; none when left out.
std::expected<std::optional<int64_t>, CellError> opt_number(Args args, std::size_t i) {
  // "Left out" stays distinct from 0 because prepare detects headers by itself when it gets no
  // setting, while 0 states that there are none.
  if (omitted(args, i)) return std::nullopt;
  const util::Num n = util::num(args, i);
  if (!n) return Err(n.error());
  if (!std::isfinite(*n) || std::fabs(*n) > kMaxNumber) return Err(CellError::Num);
  return static_cast<int64_t>(std::trunc(*n));
}

std::expected<int64_t, CellError> number_or(Args args, std::size_t i, int64_t def) {
  const auto n = opt_number(args, i);
  if (!n) return Err(n.error());
  return n->value_or(def);
}

std::expected<AggKind, CellError> agg_arg(Args args, std::size_t i, CallContext& ctx) {
  // A lambda in the call context takes precedence, and the argument itself is then not parsed.
  if (ctx.has_lambda()) return AggKind::Lambda;
  return parse_agg(args[i].value);
}

std::expected<std::optional<util::ArrayView>, CellError> filter_arg(Args args, std::size_t i) {
  // Three outcomes: no filter, the argument's own error, or a view of the flags, which prepare
  // reads later.
  if (omitted(args, i)) return std::nullopt;
  if (args[i].value.is_error()) return Err(args[i].value.as_error());
  return util::ArrayView(args[i].value);
}

// Positions of the surviving rows, grouped: the members of group g, in
// ascending order, are order[offsets[g] .. offsets[g + 1]).
struct Buckets {
  // One entry more than there are groups, so that the last group also has an end.
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> order;

  // A counting sort in linear time; every group number must be below groups. For group_of {1, 0,
  // 1} and 2 groups the counts {0, 1, 2} sum up to offsets {0, 1, 3}, and order becomes {1, 0, 2},
  // so group 1 has positions 0 and 2.
  Buckets(const std::vector<std::size_t>& group_of, std::size_t groups) : offsets(groups + 1, 0) {
    for (std::size_t g : group_of) ++offsets[g + 1];
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    order.resize(group_of.size());
    // The write cursors are a copy of the group starts; advancing offsets itself would destroy the
    // ranges members() reads.
    std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
    for (std::size_t p = 0; p < group_of.size(); ++p) order[next[group_of[p]]++] = p;
  }
  std::span<const std::size_t> members(std::size_t g) const {
    return std::span<const std::size_t>(order).subspan(offsets[g], offsets[g + 1] - offsets[g]);
  }
};

// Aggregates the value columns over the given positions of the surviving
// rows, appending one cell per column.
class Summer {
 public:
  // The values, the row list and the context are held by reference and must outlive this object.
  Summer(const Array& values, const std::vector<std::size_t>& rows, AggKind kind, CallContext& ctx)
      : values_(values), rows_(rows), kind_(kind), ctx_(ctx) {}

  // Positions index the surviving rows, and rows_ translates them into rows of the values array.
  // Passing data rows directly would pick wrong cells as soon as a header or filter removes a row.
  template <class Positions>
  void cells(const Positions& positions, std::vector<Value>& out) {
    for (std::size_t j = 0; j < values_.cols(); ++j) {
      buf_.clear();
      for (std::size_t p : positions) {
        const Value* v = values_.at(rows_[p], j);
        buf_.push_back(v != nullptr ? *v : Value());
      }
      // An error becomes the cell of its own column, and the remaining columns are still
      // aggregated.
      out.push_back(aggregate_with(kind_, buf_, ctx_));
    }
  }
  // Every surviving row.
  void all_cells(std::vector<Value>& out) {
    std::vector<std::size_t> every(rows_.size());
    std::iota(every.begin(), every.end(), std::size_t{0});
    cells(every, out);
  }

 private:
  const Array& values_;
  const std::vector<std::size_t>& rows_;
  AggKind kind_;
  CallContext& ctx_;
  // Scratch space, cleared for every column and kept as a member so that its capacity is reused
  // across groups.
  std::vector<Value> buf_;
};

// Needs r of at least 1, as the label goes into the first cell. The other key cells stay empty,
// and the caller appends the aggregates.
std::vector<Value> total_start(std::size_t r) {
  std::vector<Value> row(r);
  row[0] = Value::text("Total");
  return row;
}

int sign(int64_t x) { return x < 0 ? -1 : 1; }
uint64_t magnitude(int64_t x) { return x < 0 ? static_cast<uint64_t>(-x) : static_cast<uint64_t>(x); }

// --- GROUPBY -------------------------------------------------------------------------------

Outcome groupby(Args args, CallContext& ctx) {
  // Arguments are checked one after another and the first failure is returned, so this order
  // decides which error shows when several are bad.
  const auto fields = array_at(args, 0);
  if (!fields) return Err(fields.error());
  const auto values = array_at(args, 1);
  if (!values) return Err(values.error());
  const auto kind = agg_arg(args, 2, ctx);
  if (!kind) return Err(kind.error());
  const auto headers = opt_number(args, 3);
  if (!headers) return Err(headers.error());
  const auto depth = number_or(args, 4, 1);
  if (!depth) return Err(depth.error());
  const auto order = number_or(args, 5, 1);
  if (!order) return Err(order.error());
  const auto filter = filter_arg(args, 6);
  if (!filter) return Err(filter.error());

  const Array& keys = fields->array();
  const Array& vals = values->array();
  const Array* field_arrays[] = {&keys};
  const auto prep = prepare(field_arrays, vals, *headers, *filter ? &(*filter)->array() : nullptr);
  if (!prep) return Err(prep.error());
  const std::size_t r = keys.cols(), v = vals.cols(), width = r + v;
  const int64_t s = *order;
  // A sort number within the key columns is handled by distinct_keys. A larger one refers to an
  // aggregate that does not exist yet, so the keys are sorted ascending for now and the lines are
  // rearranged further down.
  const Groups groups = distinct_keys(keys, prep->rows, magnitude(s) <= r ? s : 0);
  const Buckets buckets(groups.group_of, groups.firsts.size());
  Summer sum(vals, prep->rows, *kind, ctx);

  std::vector<Value> data;
  data.reserve(groups.firsts.size() * width);
  for (std::size_t g = 0; g < groups.firsts.size(); ++g) {
    const std::span<const Value> key = key_row(keys, groups.firsts[g]);
    data.insert(data.end(), key.begin(), key.end());
    // Short key rows are filled up with empty cells so that each record in data is exactly width
    // cells long; the sort and the output find records by i * width.
    data.resize(data.size() + (r - key.size()));
    sum.cells(buckets.members(g), data);
  }
  std::vector<std::size_t> line(groups.firsts.size());
  std::iota(line.begin(), line.end(), std::size_t{0});
  // With 2 key columns and 1 value column, -3 gives col 2 and sorts by the aggregate, descending.
  if (magnitude(s) > r && magnitude(s) <= width) {
    // Sorting by an aggregate column; a column past the row leaves the order.
    const std::size_t col = static_cast<std::size_t>(magnitude(s)) - 1;
    // Line numbers are sorted instead of the records, and stability keeps groups with equal
    // aggregates in key order.
    std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) {
      return compare_key(data[a * width + col], data[b * width + col], sign(s)) < 0;
    });
  }

  std::vector<Value> total = total_start(r);
  // The total is reduced from the surviving rows, not from the group results, and is skipped when
  // no total line will be written, which also spares the lambda calls. Just the sign of depth
  // matters: negative puts the line above the groups, positive below.
  if (*depth != 0) sum.all_cells(total);
  RowList out;
  out.reserve(line.size() + 2, (line.size() + 2) * width);
  if (prep->show_headers) {
    std::vector<Value> head = prep->field_names;
    head.insert(head.end(), prep->value_headers.begin(), prep->value_headers.end());
    out.add(head);
  }
  if (*depth < 0) out.add(total);
  for (std::size_t i : line) out.add(std::span<const Value>(data).subspan(i * width, width));
  if (*depth > 0) out.add(total);
  return from_rows(std::move(out), Value());
}

// --- PIVOTBY ------------------------------------------------------------------------------------

Outcome pivotby(Args args, CallContext& ctx) {
  const auto row_fields = array_at(args, 0);
  if (!row_fields) return Err(row_fields.error());
  const auto col_fields = array_at(args, 1);
  if (!col_fields) return Err(col_fields.error());
  const auto values = array_at(args, 2);
  if (!values) return Err(values.error());
  const auto kind = agg_arg(args, 3, ctx);
  if (!kind) return Err(kind.error());
  const auto headers = opt_number(args, 4);
  if (!headers) return Err(headers.error());
  int64_t nums[4] = {1, 1, 1, 1};  // row total depth, row sort, column total depth, column sort
  for (std::size_t k = 0; k < 4; ++k) {
    const auto n = number_or(args, 5 + k, 1);
    if (!n) return Err(n.error());
    nums[k] = *n;
  }
  const auto [rt, rs, ct, cs] = nums;
  const auto filter = filter_arg(args, 9);
  if (!filter) return Err(filter.error());

  const Array& rkeys = row_fields->array();
  const Array& ckeys = col_fields->array();
  const Array& vals = values->array();
  // Row fields come first, and prepare names the fields in this order; the header line below takes
  // the first r names as the row fields.
  const Array* field_arrays[] = {&rkeys, &ckeys};
  const auto prep = prepare(field_arrays, vals, *headers, *filter ? &(*filter)->array() : nullptr);
  if (!prep) return Err(prep.error());
  const std::size_t r = rkeys.cols(), c = ckeys.cols(), v = vals.cols();
  // Unlike in groupby, a sort number beyond the key columns is not applied to aggregates; it falls
  // back to every key column ascending.
  const Groups rg = distinct_keys(rkeys, prep->rows, magnitude(rs) <= r ? rs : 0);
  const Groups cg = distinct_keys(ckeys, prep->rows, magnitude(cs) <= c ? cs : 0);

  // Column entries: the column keys and the total column, marked as none.
  std::vector<std::optional<std::size_t>> entries;
  entries.reserve(cg.firsts.size() + 1);
  // The sign of the column total setting places the total before or after the keys, and 0 leaves
  // it out.
  if (ct < 0) entries.emplace_back(std::nullopt);
  for (std::size_t h = 0; h < cg.firsts.size(); ++h) entries.emplace_back(h);
  if (ct > 0) entries.emplace_back(std::nullopt);
  // With several value columns a column key spans several cells, which need the value names to
  // tell them apart even when headers are not shown.
  const bool value_header = v > 1 || prep->show_headers;

  // The size is checked before anything is aggregated.
  const std::size_t height = c + (value_header ? 1 : 0) + rg.firsts.size() + (rt != 0 ? 1 : 0);
  // One header row per column field plus the body, times r key cells and v cells per entry. With 1
  // column field, no value header, 3 row keys and a total row, by 1 row field, 1 value column, 2
  // column keys and a total column, that is 5 by 4 = 20 cells.
  const std::optional<std::size_t> per_entry = util::checked_mul(v, entries.size());
  const std::optional<std::size_t> cells =
      per_entry ? util::checked_mul(height, r + *per_entry) : std::optional<std::size_t>();
  if (!cells || *cells > util::kMaxResultCells) return Err(CellError::Num);

  // Each (row key, column key) pair's rows, through a dense pair number.
  std::unordered_map<uint64_t, std::size_t> pair_index;
  std::vector<std::size_t> pair_of(prep->rows.size());
  for (std::size_t p = 0; p < prep->rows.size(); ++p) {
    // Unique because the column number is below the number of column keys: with 4 of them, row key
    // 2 and column key 3 give 11.
    const uint64_t id = uint64_t{rg.group_of[p]} * cg.firsts.size() + cg.group_of[p];
    // A new pair gets the next free number, a known one keeps its own, so buckets exist just for
    // pairs that occur and not for the whole grid.
    pair_of[p] = pair_index.try_emplace(id, pair_index.size()).first->second;
  }
  const Buckets by_pair(pair_of, pair_index.size());
  const Buckets by_row(rg.group_of, rg.firsts.size());
  const Buckets by_col(cg.group_of, cg.firsts.size());
  Summer sum(vals, prep->rows, *kind, ctx);

  // The cells of one row entry (none: the total row) across every column entry.
  const auto body = [&](std::optional<std::size_t> g, std::vector<Value>& row) {
    for (const std::optional<std::size_t>& h : entries) {
      if (g && h) {
        const auto it = pair_index.find(uint64_t{*g} * cg.firsts.size() + *h);
        // Empty cells stand for a pair without rows; the aggregation is not run on nothing, which
        // could give 0 or an error instead.
        if (it == pair_index.end())
          row.resize(row.size() + v);
        else
          sum.cells(by_pair.members(it->second), row);
      } else if (g || h) {
        // Totals are reduced from the underlying rows because aggregates do not combine: cells
        // averaging {1} and {2, 3} hold 1 and 2.5, whose mean is 1.75, while the row's average is
        // 2.
        const std::span<const std::size_t> m = g ? by_row.members(*g) : by_col.members(*h);
        if (m.empty())
          row.resize(row.size() + v);
        else
          sum.cells(m, row);
      } else if (prep->rows.empty()) {
        row.resize(row.size() + v);
      } else {
        sum.all_cells(row);
      }
    }
  };

  RowList out;
  std::vector<Value> row;
  for (std::size_t k = 0; k < c; ++k) {
    row.assign(r, Value());
    for (const std::optional<std::size_t>& h : entries) {
      Value label;
      if (h) {
        const Value* x = ckeys.at(cg.firsts[*h], k);
        label = x != nullptr ? *x : Value();
      } else if (k == 0) {
        // The label appears in the first header row; with more column fields the rows below stay
        // blank in the total column.
        label = Value::text("Total");
      }
      // Repeated v times so that every value column under this entry carries its key.
      row.insert(row.end(), v, label);
    }
    out.add(row);
  }
  if (value_header) {
    row.clear();
    if (prep->show_headers)
      row.insert(row.end(), prep->field_names.begin(), prep->field_names.begin() + static_cast<std::ptrdiff_t>(r));
    else
      row.resize(r);
    for (std::size_t e = 0; e < entries.size(); ++e)
      row.insert(row.end(), prep->value_headers.begin(), prep->value_headers.end());
    out.add(row);
  }
  const auto total_row = [&] {
    // Starts the shared row buffer afresh, since body appends to whatever it is given.
    row = total_start(r);
    body(std::nullopt, row);
    out.add(row);
  };
  if (rt < 0) total_row();
  for (std::size_t g = 0; g < rg.firsts.size(); ++g) {
    const std::span<const Value> key = key_row(rkeys, rg.firsts[g]);
    row.assign(key.begin(), key.end());
    // Fills a short key up to r cells, so the aggregates line up under their column entries.
    row.resize(r);
    body(g, row);
    out.add(row);
  }
  if (rt > 0) total_row();
  return from_rows(std::move(out), Value());
}

}  // namespace

Value h_groupby(Args args, CallContext& ctx) { return util::finish(groupby(args, ctx)); }
Value h_pivotby(Args args, CallContext& ctx) { return util::finish(pivotby(args, ctx)); }

}  // namespace quarn_functions::dynamic
