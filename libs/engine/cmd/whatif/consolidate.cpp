/*
 * Combines several source ranges into one block of static values, in stages whose order matters:
 * resolve and count the sources, read them into running totals, then write in one edit. Reading
 * turns each kept data row and column into an output index through two Keys tables and adds the
 * cell to the Agg stored under that index pair. The summary function plays no part until the Aggs
 * are asked for their results. Since reading is over before the edit begins, a destination that
 * overlaps a source still gets totals of the old values.
 */
#include "engine/cmd/whatif/consolidate.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/saturate.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/cell_args.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::whatif::consolidate {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;

namespace {

using quarn_core::CellError;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

constexpr std::string_view kConsolidate = "data.consolidate";
constexpr std::size_t kMaxSources = 255;
constexpr std::uint64_t kMaxSourceCells = 5'000'000;

enum class Fn { Sum, Count, CountNums, Average, Max, Min, Product };

// Matching is exact, so `SUM` is unknown and countNums needs both of its spellings in the table.
// The caller turns nullopt into an error.
std::optional<Fn> function_named(std::string_view w) {
  constexpr std::array<std::pair<std::string_view, Fn>, 8> kNames{{{"sum", Fn::Sum},
                                                                    {"count", Fn::Count},
                                                                    {"countNums", Fn::CountNums},
                                                                    {"countnums", Fn::CountNums},
                                                                    {"average", Fn::Average},
                                                                    {"max", Fn::Max},
                                                                    {"min", Fn::Min},
                                                                    {"product", Fn::Product}}};
  for (const auto& [name, fn] : kNames)
    if (name == w) return fn;
  return std::nullopt;
}

// A consolidated row or column: an offset from the first data line, or a
// label in lower case.
using Key = std::variant<std::uint32_t, std::string>;

// Keys in the order first met, with the label text first shown for each.
// Found through a hash map: a million rows by position would make a linear
// search of the list quadratic.
struct Keys {
  std::unordered_map<Key, std::size_t> index;
  std::vector<std::string> shown;

  std::size_t size() const { return shown.size(); }
  // `shown` grows only when the key was new, so both members keep equal sizes and shown[n] belongs
  // to the key numbered n. If the caller passes `jan` with the text `Jan` and later with `JAN`,
  // both calls return the same index and `Jan` stays as the text.
  std::size_t index_of(Key key, std::string text) {
    const auto [it, added] = index.try_emplace(std::move(key), shown.size());
    if (added) shown.push_back(std::move(text));
    return it->second;
  }
};

// Running totals for one output cell, enough to answer any Fn without keeping the values. Empty
// cells are ignored and other non-numbers raise only `count`: 2, `x`, an empty cell and 4 give
// count 3, nums 2, sum 6 and product 8, so the average is 3.
struct Agg {
  std::uint64_t count = 0;
  std::uint64_t nums = 0;
  double sum = 0, product = 0, min = 0, max = 0;

  void add(const Value& v) {
    if (v.is_empty()) return;
    ++count;
    if (!v.is_number()) return;
    const double x = v.as_number();
    // The first number seeds product, min and max, as their initial 0 isn't neutral: it would hold
    // a product at 0. The tests need nums as it was before this value, so it is raised last.
    product = nums == 0 ? x : product * x;
    min = nums == 0 ? x : std::min(min, x);
    max = nums == 0 ? x : std::max(max, x);
    sum += x;
    ++nums;
  }

  Value result(Fn fn) const {
    // Past this line nums can still be 0, when the cells held no number. Sum, Max, Min and Product
    // then give 0, and Average gives Div0.
    if (count == 0) return Value();
    // An overflow to infinity becomes a Num error, and a negative zero comes out as plain 0.
    const auto number = [](double x) {
      if (!std::isfinite(x)) return Value::error(CellError::Num);
      return Value::number(x == 0 ? 0.0 : x);
    };
    switch (fn) {
      case Fn::Sum:
        return number(sum);
      case Fn::Count:
        return Value::number(static_cast<double>(count));
      case Fn::CountNums:
        return Value::number(static_cast<double>(nums));
      case Fn::Average:
        return nums == 0 ? Value::error(CellError::Div0) : number(sum / static_cast<double>(nums));
      case Fn::Max:
        return number(nums == 0 ? 0 : max);
      case Fn::Min:
        return number(nums == 0 ? 0 : min);
      case Fn::Product:
        return number(nums == 0 ? 0 : product);
    }
    return Value();
  }
};

// The standard library has no hash for pairs. The row index goes into the upper 32 bits and the
// column index into the lower, so (2, 3) and (3, 2) give different numbers.
struct PairHash {
  std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{p.first} << 32) ^ p.second);
  }
};

// Accepts an array of strings or one string split at semicolons. `A1:B2;D1:E2` gives two texts;
// `A1:B2;` also gives two, the last one empty, and parse_range gets to judge it.
std::vector<std::string> source_texts(const Json& params) {
  std::vector<std::string> out;
  const Json* sources = params::member(params, "sources");
  if (sources == nullptr) return out;
  if (sources->is_array()) {
    for (const Json& s : *sources)
      if (s.is_string()) out.push_back(s.get<std::string>());
  } else if (sources->is_string()) {
    const std::string_view text = sources->get_ref<const std::string&>();
    for (std::size_t at = 0;;) {
      const std::size_t end = text.find(';', at);
      out.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
  }
  return out;
}

}  // namespace

Result<Json> consolidate(session::Session& session, const Json& params) {
  const Json* fn_param = params::member(params, "function");
  Fn fn = Fn::Sum;
  if (fn_param != nullptr && fn_param->is_string()) {
    const auto& word = fn_param->get_ref<const std::string&>();
    const auto found = function_named(word);
    if (!found) return std::unexpected(bad(kConsolidate, "unknown function `" + word + "`"));
    fn = *found;
  }
  // t and l serve as flags and as offsets: 1 sets a label row or column apart, in the sources and
  // in the output alike.
  const std::uint32_t t = params::bool_param(params, "topRow").value_or(false) ? 1 : 0;
  const std::uint32_t l = params::bool_param(params, "leftColumn").value_or(false) ? 1 : 0;
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  const auto texts = source_texts(params);
  if (texts.empty()) return std::unexpected(bad(kConsolidate, "give at least one source range in `sources`"));
  if (texts.size() > kMaxSources) return std::unexpected(bad(kConsolidate, "too many sources (255 max)"));
  cell_args::SheetCell dest{cell_args::active_sheet(wb), doc->selection.active};
  if (const auto text = params::str_param(params, "destination")) {
    auto r = cell_args::parse_range(wb, *text, kConsolidate);
    QUARN_TRY(r);
    dest = {r->sheet, r->range.start};
  }

  Keys rows, cols;
  std::unordered_map<std::pair<std::size_t, std::size_t>, Agg, PairHash> aggs;
  // Every source is resolved and counted before any is read: reading never
  // fails, so the first refusal is the same, and none is read in vain.
  std::uint64_t total = 0;
  std::vector<cell_args::SheetRange> sources;
  for (const std::string& text : texts) {
    auto src = cell_args::parse_range(wb, text, kConsolidate);
    QUARN_TRY(src);
    // Whole ranges count, labels and empty cells included. The sum saturates, so it can't wrap
    // round to a small total. Two sources of 3,000,000 cells are refused at the second, with
    // 6,000,000.
    total = quarn_core::saturate::sat_add(total, src->range.cell_count());
    if (total > kMaxSourceCells) return std::unexpected(bad(kConsolidate, "the sources are too large"));
    sources.push_back(*src);
  }
  for (const cell_args::SheetRange* src = sources.data(); src != sources.data() + sources.size(); ++src) {
    const Sheet* sheet = wb.sheet(src->sheet);
    const RangeRef& r = src->range;
    // A source with nothing left after its labels adds no data and no labels. The loops below
    // leave on equality with the end, so they also need this test: a start past the end would miss
    // it.
    if (sheet == nullptr || r.start.row + t > r.end.row || r.start.col + l > r.end.col) continue;
    const std::uint32_t first_row = r.start.row + t, first_col = r.start.col + l;
    const auto label = [&](std::uint32_t row, std::uint32_t col) {
      return std::string(quarn_core::unicode::trim(display::cell_text(wb, *sheet, row, col)));
    };
    std::vector<std::pair<std::uint32_t, std::size_t>> kept_cols;  // (column, output index)
    for (std::uint32_t c = first_col;; ++c) {
      if (t == 0) {
        kept_cols.emplace_back(c, cols.index_of(Key(c - first_col), {}));
      } else if (std::string shown = label(r.start.row, c); !shown.empty()) {
        std::string key = quarn_core::unicode::lower(shown);
        kept_cols.emplace_back(c, cols.index_of(Key(std::move(key)), std::move(shown)));
      }
      if (c == r.end.col) break;
    }
    for (std::uint32_t row = first_row;; ++row) {
      std::optional<std::size_t> i;
      if (l == 0) {
        i = rows.index_of(Key(row - first_row), {});
      } else if (std::string shown = label(row, r.start.col); !shown.empty()) {
        std::string key = quarn_core::unicode::lower(shown);
        i = rows.index_of(Key(std::move(key)), std::move(shown));
      }
      if (i)
        for (const auto& [c, j] : kept_cols) aggs[{*i, j}].add(sheet->value(row, c));
      if (row == r.end.row) break;
    }
  }
  const std::uint64_t nr = rows.size(), nc = cols.size();
  // With destination row 10, one label row and 5 data rows, the block ends at row 15, and the 16
  // just past it may equal kMaxRows but not exceed it.
  if (dest.cell.row + t + nr > quarn_core::addr::kMaxRows || dest.cell.col + l + nc > quarn_core::addr::kMaxCols)
    return std::unexpected(
        EngineError::message("The consolidated data doesn't fit below and right of the destination."));

  std::vector<std::pair<CellRef, Value>> out;
  const std::uint32_t dr = dest.cell.row, dc = dest.cell.col;
  if (t == 1)
    for (std::size_t j = 0; j < nc; ++j)
      out.emplace_back(CellRef{dr, static_cast<std::uint32_t>(dc + l + j)}, Value::text(cols.shown[j]));
  if (l == 1)
    for (std::size_t i = 0; i < nr; ++i)
      out.emplace_back(CellRef{static_cast<std::uint32_t>(dr + t + i), dc}, Value::text(rows.shown[i]));
  if (nr > 0 && nc > 0)
    for (std::size_t i = 0; i < nr; ++i)
      for (std::size_t j = 0; j < nc; ++j) {
        // A row label and a column label may never meet in one source, and then the pair has no
        // Agg. It still gets an empty value, so old content there is cleared.
        const auto it = aggs.find({i, j});
        out.emplace_back(CellRef{static_cast<std::uint32_t>(dr + t + i), static_cast<std::uint32_t>(dc + l + j)},
                         it != aggs.end() ? it->second.result(fn) : Value());
      }
  if (!out.empty()) {
    auto done = tx::edit_sheet(session, dest.sheet, [&](tx::Ctx& ctx, tx::Sheet& sheet) -> Result<void> {
      for (auto& [pos, v] : out) {
        const auto style = sheet.style_id(pos.row, pos.col);
        // The destination keeps its style. An empty value needs a cell only to carry a style, so
        // with style 0 the cell is removed.
        if (v.is_empty() && style == 0)
          sheet.remove_cell(pos.row, pos.col);
        else
          sheet.set_cell(pos.row, pos.col, quarn_model::cell::Cell(std::move(v), style));
        ctx.touch(dest.sheet, pos);
      }
      return {};
    });
    QUARN_TRY(done);
  }
  // With nr and t both 0, the minus 1 would put the end before the first row, so dr is used. With
  // dr 4, t 1 and nr 3, the last row is 7.
  const std::uint32_t last_row = nr + t > 0 ? static_cast<std::uint32_t>(dr + t + nr - 1) : dr;
  const std::uint32_t last_col = nc + l > 0 ? static_cast<std::uint32_t>(dc + l + nc - 1) : dc;
  const RangeRef block{dest.cell, CellRef{std::max(dr, last_row), std::max(dc, last_col)}};
  return Json{{"range", block.a1()}, {"rows", nr}, {"columns", nc}};
}

}  // namespace quarn_engine::cmd::whatif::consolidate
