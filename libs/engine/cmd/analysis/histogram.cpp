// Histogram: counts of the numbers of a range per bin, with cumulative
// percentages and a table in Pareto order on request.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/analysis/tools.h"
#include "engine/params.h"

namespace quarn_engine::cmd::analysis {

namespace {

// Counts the edges without the "More" row. Only a given bin range can reach it, as even bins have
// at most 1001 edges.
constexpr std::size_t kMaxBins = 100'000;

struct Bin {
  std::optional<double> edge;  // none: "More"
  double count = 0;
};

// Drops the first cell of the whole range, not one per column, and does so before numbers(), which
// would refuse a text label. Empty cells are skipped.
Result<std::vector<double>> values_of(Session& session, const std::pair<std::size_t, RangeRef>& in, bool labels) {
  auto values = range_values(session, in.first, in.second);
  QUARN_TRY(values);
  if (labels && !values->empty()) values->erase(values->begin());
  return numbers(*values, true);
}

// Writes one table with its left edge at column `c`; entry i lands in row i + 1, below the
// headings. The running sum follows the order of `rows`, so the Pareto table accumulates in its
// own order. Counts 1, 3, 0 with n = 4 show 25%, 100%, 100%.
void table(Grid& g, std::uint32_t c, const std::vector<Bin>& rows, double n, bool cumulative) {
  g.txt(0, c, "Bin");
  g.txt(0, c + 1, "Frequency");
  if (cumulative) g.txt(0, c + 2, "Cumulative %");
  double running = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto r = static_cast<std::uint32_t>(i + 1);
    if (rows[i].edge) g.num(r, c, *rows[i].edge);
    else g.txt(r, c, "More");
    g.num(r, c + 1, rows[i].count);
    if (!cumulative) continue;
    running += rows[i].count;
    // Reached when bins are given but the input holds no numbers.
    if (n == 0) g.err(r, c + 2, CellError::Div0);
    else g.num(r, c + 2, running / n);
    g.pct.emplace_back(r, c + 2);
  }
}

}  // namespace

// Settles the ascending edges first, then counts every number into one row and writes the table
// once or twice.
Result<Grid> histogram(Session& session, const Json& params) {
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  const bool labels = flag(params, "labels");
  auto data = values_of(session, *in, labels);
  QUARN_TRY(data);
  // The first of the two keys holding a string decides; a blank one asks
  // for even bins.
  bool given = false;
  for (const char* key : {"bins", "binRange"})
    if (const auto text = params::text_param(params, key)) {
      given = !quarn_core::unicode::trim(*text).empty();
      break;
    }
  std::vector<double> edges;
  if (given) {
    auto bins = input_range(session, params, {"bins", "binRange"});
    QUARN_TRY(bins);
    auto e = values_of(session, *bins, labels);
    QUARN_TRY(e);
    edges = std::move(*e);
  } else {
    if (data->empty()) return std::unexpected(say("The input range holds no numbers."));
    const auto [lo_it, hi_it] = std::minmax_element(data->begin(), data->end());
    const double lo = *lo_it, hi = *hi_it;
    // The square root of the count, rounded down and held to 1..1000, gives the number of steps,
    // and k steps make k + 1 edges. The ten numbers 0 to 9 give k = 3, width 3 and edges 0, 3, 6,
    // 9.
    const auto k = std::clamp<std::size_t>(static_cast<std::size_t>(std::floor(std::sqrt(static_cast<double>(data->size())))), 1, 1000);
    // Without any spread the width would be 0 and the edges would all repeat, so one is enough.
    if (hi == lo) {
      edges = {lo};
    } else {
      // The last edge is the maximum itself, so rounding in the steps never
      // leaves the largest value to "More".
      const double width = (hi - lo) / static_cast<double>(k);
      for (std::size_t i = 0; i < k; ++i) edges.push_back(lo + static_cast<double>(i) * width);
      edges.push_back(hi);
    }
  }
  if (edges.empty()) return std::unexpected(say("The bin range holds no numbers."));
  if (edges.size() > kMaxBins) return std::unexpected(bad(fmt::format("too many bins ({} at most)", kMaxBins)));
  // Must agree with sort_total, which puts -0 before 0; the binary search relies on both using the
  // same order.
  const auto order = [](double a, double b) { return std::strong_order(a, b) < 0; };
  sort_total(edges);
  // The extra last row keeps no edge and so becomes "More".
  std::vector<Bin> rows(edges.size() + 1);
  for (std::size_t j = 0; j < edges.size(); ++j) rows[j].edge = edges[j];
  for (const double v : *data) {
    // Finds the first edge not below the value, so an edge belongs to its own bin. With edges 10
    // and 20, 10 goes to row 0, 10.5 to row 1 and 25 to row 2, "More". Of repeated edges the first
    // takes all the counts.
    const auto j = static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), v, order) - edges.begin());
    rows[j].count += 1;
  }
  const double n = static_cast<double>(data->size());
  const bool cumulative = flag(params, "cumulative");
  Grid g;
  table(g, 0, rows, n, cumulative);
  if (flag(params, "pareto")) {
    std::vector<Bin> sorted = rows;
    // Bins with equal counts stay in edge order, and "More" is ranked like the rest.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Bin& a, const Bin& b) { return a.count > b.count; });
    // Starts right beside the first table, which is three columns wide with percentages and two
    // without.
    table(g, cumulative ? 3 : 2, sorted, n, cumulative);
  }
  return g;
}

}  // namespace quarn_engine::cmd::analysis
