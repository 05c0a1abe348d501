/*
 * Supplies the steps of a grouped summary: parse_agg picks the reduction, prepare validates the
 * inputs and lists the data rows that survive the header and filter, distinct_keys orders and
 * numbers the groups among them, and aggregate_with reduces one group's values to a cell. The row
 * list from prepare goes into distinct_keys, whose group_of refers to positions in that list,
 * while firsts holds rows of the original arrays. Mixing up the two kinds of index selects wrong
 * rows. Nothing is kept between calls.
 */
#include "functions/dynamic/grouping.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <string_view>

#include "core/unicode.h"
#include "functions/dynamic/dynamic.h"
#include "functions/stat/descriptive.h"

namespace quarn_functions::dynamic {

namespace {

using Err = std::unexpected<CellError>;
namespace unicode = quarn_core::unicode;
namespace descriptive = stat::descriptive;

// The fraction is dropped, so 9.7 means Sum, as do 9 and 109. Median has the same code twice, so
// 112 matches nothing and gives #VALUE!.
std::expected<AggKind, CellError> agg_of_number(double x) {
  const double t = std::trunc(x);
  struct Code {
    double a, b;
    AggKind kind;
  };
  static constexpr Code kCodes[] = {
      {1, 101, AggKind::Average}, {2, 102, AggKind::Count}, {3, 103, AggKind::CountA}, {4, 104, AggKind::Max},
      {5, 105, AggKind::Min},     {6, 106, AggKind::Product}, {7, 107, AggKind::StdevS}, {8, 108, AggKind::StdevP},
      {9, 109, AggKind::Sum},     {10, 110, AggKind::VarS},  {11, 111, AggKind::VarP},  {12, 12, AggKind::Median},
  };
  for (const Code& c : kCodes)
    if (t == c.a || t == c.b) return c.kind;
  return Err(CellError::Value);
}

// Trimming, upper-casing and removing the prefix come before the lookup, so " _xlfn.stdev.s "
// finds STDEV.S. The comparison is exact after that.
std::expected<AggKind, CellError> agg_of_name(std::string_view text) {
  std::string name = unicode::ascii_upper(unicode::trim(text));
  if (name.size() > 6 && name.starts_with("_XLFN.")) name.erase(0, 6);
  struct Name {
    std::string_view name;
    AggKind kind;
  };
  static constexpr Name kNames[] = {
      {"SUM", AggKind::Sum},         {"AVERAGE", AggKind::Average}, {"COUNT", AggKind::Count},
      {"COUNTA", AggKind::CountA},   {"MAX", AggKind::Max},         {"MIN", AggKind::Min},
      {"PRODUCT", AggKind::Product}, {"MEDIAN", AggKind::Median},   {"STDEV", AggKind::StdevS},
      {"STDEV.S", AggKind::StdevS},  {"STDEVP", AggKind::StdevP},   {"STDEV.P", AggKind::StdevP},
      {"VAR", AggKind::VarS},        {"VAR.S", AggKind::VarS},      {"VARP", AggKind::VarP},
      {"VAR.P", AggKind::VarP},
  };
  for (const Name& n : kNames)
    if (n.name == name) return n.kind;
  return Err(CellError::Value);
}

// An error from the variance passes through unchanged.
util::Num root(const util::Num& var) { return var ? util::Num(std::sqrt(*var)) : var; }

}  // namespace

// --- Aggregation -----------------------------------------------------------------------

std::expected<AggKind, CellError> parse_agg(const Value& v) {
  const Value* p = &v;
  // An array stands for its first cell, followed down through nested arrays; an empty one has none
  // and gives #VALUE!.
  while (p->is_array()) {
    const auto d = p->as_array().data();
    if (d.empty()) return Err(CellError::Value);
    p = &d[0];
  }
  if (p->is_number()) return agg_of_number(p->as_number());
  if (p->is_text()) return agg_of_name(p->as_text());
  if (p->is_error()) return Err(p->as_error());
  return Err(CellError::Value);
}

util::Num aggregate(AggKind kind, std::span<const double> xs) {
  switch (kind) {
    case AggKind::Sum:
      return descriptive::sum(xs);
    case AggKind::Average:
      return descriptive::mean(xs);
    // Both counts are the length here, as the input is numbers already. aggregate_with deals with
    // CountA before this point, since it must see text and errors too.
    case AggKind::Count:
    case AggKind::CountA:
      return static_cast<double>(xs.size());
    case AggKind::Max:
      return descriptive::max_of(xs);
    case AggKind::Min:
      return descriptive::min_of(xs);
    case AggKind::Product: {
      // Without numbers the product is 0, not the 1 the loop would leave.
      if (xs.empty()) return 0.0;
      double p = 1;
      for (double x : xs) p *= x;
      return p;
    }
    case AggKind::Median:
      return descriptive::median(xs);
    case AggKind::StdevS:
      return root(descriptive::var_s(xs));
    case AggKind::StdevP:
      return root(descriptive::var_p(xs));
    case AggKind::VarS:
      return descriptive::var_s(xs);
    case AggKind::VarP:
      return descriptive::var_p(xs);
    // A lambda cannot run without a call context, so it ends as #VALUE!; aggregate_with handles it
    // earlier.
    case AggKind::Lambda:
      break;
  }
  return Err(CellError::Value);
}

Value aggregate_with(AggKind kind, std::span<const Value> values, CallContext& ctx) {
  // The lambda receives the group as a single column with empty cells, text and errors left in. No
  // result becomes #CALC!.
  if (kind == AggKind::Lambda) {
    const std::optional<Value> r =
        ctx.call_lambda(Value::array(Array::column(std::vector<Value>(values.begin(), values.end()))));
    return r ? *r : Value::error(CellError::Calc);
  }
  if (kind == AggKind::CountA) {
    const auto n = std::count_if(values.begin(), values.end(), [](const Value& v) { return !v.is_empty(); });
    return util::finish(static_cast<double>(n));
  }
  std::vector<double> xs;
  xs.reserve(values.size());
  // Cells that are neither numbers nor errors are skipped, and the first error becomes the result,
  // except that Count passes over errors. For 2, a text and 4, Average gives 3 and Count 2, while
  // CountA above gives 3.
  for (const Value& v : values) {
    if (v.is_number()) {
      xs.push_back(v.as_number());
    } else if (v.is_error() && kind != AggKind::Count) {
      return v;
    }
  }
  return util::finish(aggregate(kind, xs));
}

// --- Preparing the inputs ----------------------------------------------------------------

std::expected<Prepared, CellError> prepare(std::span<const Array* const> fields, const Array& values,
                                           std::optional<int64_t> headers, const Array* filter) {
  // Rows are matched by index across the arrays, so all heights must agree.
  for (const Array* f : fields)
    if (f->rows() != values.rows()) return Err(CellError::Value);
  bool has_header = false;
  Prepared p;
  if (headers) {
    if (*headers < 0 || *headers > 3) return Err(CellError::Value);
    // Two independent choices in one number: 1 and 3 say the first row is a header, 2 and 3 say
    // headers are shown. With 2 the names are therefore generated.
    has_header = *headers == 1 || *headers == 3;
    p.show_headers = *headers == 2 || *headers == 3;
  } else if (values.rows() >= 2) {
    // Without a setting, a header is assumed when the first values row is all text and the second
    // is not, such as "Sales" above 120. Values that are text throughout count as data.
    const std::span<const Value> first = row_span(values, 0), second = row_span(values, 1);
    const auto is_text = [](const Value& v) { return v.is_text(); };
    has_header = std::all_of(first.begin(), first.end(), is_text) && !std::all_of(second.begin(), second.end(), is_text);
    p.show_headers = has_header;
  }
  std::size_t counter = 0;
  for (const Array* f : fields)
    for (std::size_t c = 0; c < f->cols(); ++c) {
      // Runs on across the arrays: after 2 row fields, the first column field is "Field 3".
      ++counter;
      if (has_header) {
        const Value* v = f->at(0, c);
        p.field_names.push_back(v != nullptr ? *v : Value());
      } else {
        p.field_names.push_back(Value::text("Field " + std::to_string(counter)));
      }
    }
  for (std::size_t j = 0; j < values.cols(); ++j) {
    if (has_header) {
      const Value* v = values.at(0, j);
      p.value_headers.push_back(v != nullptr ? *v : Value());
    } else {
      p.value_headers.push_back(Value::text("Value " + std::to_string(j + 1)));
    }
  }
  const std::span<const Value> flags = filter != nullptr ? filter->data() : std::span<const Value>();
  p.rows.reserve(values.rows());
  // Flags are looked up by the original row number, so a filter must also have an entry for the
  // header row, although that entry is not read.
  for (std::size_t i = has_header ? 1 : 0; i < values.rows(); ++i) {
    if (filter != nullptr) {
      if (i >= flags.size()) break;  // rows past the filter's end are dropped
      const auto keep = truthy(flags[i]);
      // An error met in a flag fails the whole summary, not just its row.
      if (!keep) return Err(keep.error());
      if (!*keep) continue;
    }
    p.rows.push_back(i);
  }
  return p;
}

// --- Keys -----------------------------------------------------------------------------------

std::span<const Value> key_row(const Array& a, std::size_t row) { return row_span(a, row); }

Groups distinct_keys(const Array& fields, std::span<const std::size_t> rows, int64_t s) {
  const KeyNumbers keys = number_keys(rows.size(), [&](std::size_t p) { return key_row(fields, rows[p]); });
  // The sort: one key column first when asked for, then every column ascending.
  const std::size_t width = fields.cols();
  std::vector<std::size_t> columns;
  std::vector<int> orders;
  // For 3 key columns and s = -2 the columns become 1, 0, 1, 2 and the first is descending. The
  // repeated column 1 changes nothing, as it is reached only by keys already tied on it.
  const uint64_t lead = s < 0 ? static_cast<uint64_t>(-s) : static_cast<uint64_t>(s);
  if (s != 0 && lead <= width) {
    columns.push_back(static_cast<std::size_t>(lead - 1));
    orders.push_back(s > 0 ? 1 : -1);
  }
  for (std::size_t c = 0; c < width; ++c) {
    columns.push_back(c);
    orders.push_back(1);
  }
  const auto cell = [&](std::size_t number, std::size_t k) {
    // first_row holds positions in the surviving rows, so rows must translate them before the
    // field array is read.
    const Value* v = fields.at(rows[keys.first_row[number]], columns[k]);
    return v != nullptr ? *v : Value();
  };
  // The leading key travels with its number, as in SORT.
  struct Entry {
    Value first;
    std::size_t number;
  };
  std::vector<Entry> entries;
  entries.reserve(keys.first_row.size());
  for (std::size_t n = 0; n < keys.first_row.size(); ++n) entries.push_back({cell(n, 0), n});
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    std::weak_ordering c = compare_key(a.first, b.first, orders[0]);
    // Later columns are looked up just while the earlier ones tie.
    for (std::size_t k = 1; k < columns.size() && c == 0; ++k)
      c = compare_key(cell(a.number, k), cell(b.number, k), orders[k]);
    return c < 0;
  });
  Groups g;
  // The inverse of the sort, from key number to output place: sorted numbers 2, 0, 1 give place
  // {1, 2, 0}.
  std::vector<std::size_t> place(entries.size());
  g.firsts.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    place[entries[i].number] = i;
    g.firsts.push_back(rows[keys.first_row[entries[i].number]]);
  }
  g.group_of.reserve(rows.size());
  // Renumbers each row's key to its sorted place, so group_of and firsts agree.
  for (std::size_t n : keys.of_row) g.group_of.push_back(place[n]);
  return g;
}

}  // namespace quarn_functions::dynamic
