// Rank and Percentile: each variable's numbers from the largest down, with
// position, rank and inclusive percent rank.
#include <algorithm>
#include <cmath>

#include "engine/cmd/analysis/tools.h"

#include "core/try.h"

namespace quarn_engine::cmd::analysis {

Result<Grid> rank_percentile(Session& session, const Json& params) {
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  auto vars = variables(session, in->first, in->second, by_rows(params), flag(params, "labels"), labelled("Column"));
  QUARN_TRY(vars);
  Grid g;
  // A total order on doubles that puts -0 before +0 and gives NaN a place. The binary searches
  // below need `sorted` to be in this same order.
  const auto order = [](double a, double b) { return std::strong_order(a, b) < 0; };
  for (std::size_t i = 0; i < vars->size(); ++i) {
    // Each variable takes four columns side by side, so the second one starts at column 4.
    const auto c = static_cast<std::uint32_t>(4 * i);
    const Var& v = (*vars)[i];
    g.txt(0, c, "Point");
    if (!v.label.empty()) g.txt(0, c + 1, v.label);
    g.txt(0, c + 2, "Rank");
    g.txt(0, c + 3, "Percent");
    std::vector<std::pair<double, double>> points;  // (position, x)
    for (std::size_t k = 0; k < v.cells.size(); ++k) {
      const Value& cell = v.cells[k];
      // Blank cells are dropped, but k still counts them, so Point stays the position in the
      // input.
      if (cell.is_number()) points.emplace_back(static_cast<double>(k + 1), cell.as_number());
      else if (!cell.is_empty()) return std::unexpected(say(std::string(kNonNumeric)));
    }
    std::vector<double> sorted;
    for (const auto& p : points) sorted.push_back(p.second);
    sort_total(sorted);
    // Swapped arguments sort downwards, and the stable sort leaves equal numbers in input order.
    std::stable_sort(points.begin(), points.end(), [&](const auto& a, const auto& b) { return order(b.second, a.second); });
    const double n = static_cast<double>(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      const auto r = static_cast<std::uint32_t>(k + 1);
      const double x = points[k].second;
      const auto below = static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), x, order) - sorted.begin());
      const auto upto = static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), x, order) - sorted.begin());
      g.num(r, c, points[k].first);
      g.num(r, c + 1, x);
      // Ties share the best rank. For 10, 30, 20, 30 both 30s have upto 4 and rank 4 + 1 - 4 = 1,
      // and 20 with upto 2 gets rank 3.
      g.num(r, c + 2, n + 1 - upto);
      // The share of the other points below x, cut rather than rounded to three decimals: 2 of 3
      // gives 0.666. A lone point would divide by zero and counts as 1.
      g.num(r, c + 3, points.size() == 1 ? 1.0 : std::floor(below / (n - 1) * 1000 + 1e-9) / 1000);
      g.pct.emplace_back(r, c + 3);
    }
  }
  return g;
}

}  // namespace quarn_engine::cmd::analysis
