#include <cmath>

#include "engine/cmd/analysis/tools.h"

namespace quarn_engine::cmd::analysis {

Result<Grid> anova_single(Session& session, const Json& params) {
  auto a = alpha(params);
  if (!a) return std::unexpected(a.error());
  auto in = input_range(session, params, {"range", "input"});
  if (!in) return std::unexpected(in.error());
  auto vars = variables(session, in->first, in->second, by_rows(params), flag(params, "labels"), labelled("Column "));
  if (!vars) return std::unexpected(vars.error());
  std::vector<std::vector<double>> groups;
  for (const Var& v : *vars) {
    auto xs = numbers(v.cells, true);
    if (!xs) return std::unexpected(xs.error());
    groups.push_back(std::move(*xs));
  }
  bool empty_group = false;
  for (const auto& g : groups) empty_group = empty_group || g.empty();
  if (groups.size() < 2 || empty_group)
    return std::unexpected(say("Anova needs at least two groups, each with at least one number."));

  const std::size_t k = groups.size();
  double total = 0, n_all = 0;
  for (const auto& g : groups)
    for (const double x : g) total += x, n_all += 1;
  const double M = total / n_all;
  Grid grid;
  grid.txt(0, 0, "Anova: Single Factor");
  grid.txt(2, 0, "SUMMARY");
  grid.txt(3, 0, "Groups");
  grid.txt(3, 1, "Count");
  grid.txt(3, 2, "Sum");
  grid.txt(3, 3, "Average");
  grid.txt(3, 4, "Variance");
  double ss_between = 0, ss_within = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const auto& g = groups[i];
    const auto row = static_cast<std::uint32_t>(4 + i);
    double s = 0;
    for (const double x : g) s += x;
    const double n = static_cast<double>(g.size());
    const double m = s / n;
    double q = 0;
    for (const double x : g) q += (x - m) * (x - m);
    grid.txt(row, 0, (*vars)[i].label);
    grid.num(row, 1, n);
    grid.num(row, 2, s);
    grid.num(row, 3, m);
    grid.num_or(row, 4, g.size() > 1 ? q / (n - 1) : NAN, CellError::Div0);
    ss_between += n * (m - M) * (m - M);
    ss_within += q;
  }
  const auto base = static_cast<std::uint32_t>(k);
  const double df_b = static_cast<double>(k) - 1, df_w = n_all - static_cast<double>(k);
  grid.txt(base + 6, 0, "ANOVA");
  anova_head(grid, base + 7);
  anova_line(grid, base + 9, "Within Groups", ss_within, df_w, std::nullopt, *a);
  // The between line's F divides by the within line's MS only when that is
  // a number.
  grid.txt(base + 8, 0, "Between Groups");
  grid.num(base + 8, 1, ss_between);
  grid.num(base + 8, 2, df_b);
  grid.num(base + 8, 3, ss_between / df_b);
  const Value msw = grid.at(base + 9, 3);
  const double F = msw.is_number() ? (ss_between / df_b) / msw.as_number() : NAN;
  grid.num_or(base + 8, 4, F, CellError::Div0);
  if (df_w > 0 && std::isfinite(F)) grid.put(base + 8, 5, callf("F.DIST.RT", {F, df_b, df_w}));
  else grid.err(base + 8, 5, CellError::Div0);
  if (df_w > 0) grid.put(base + 8, 6, callf("F.INV.RT", {*a, df_b, df_w}));
  else grid.err(base + 8, 6, CellError::Div0);
  grid.txt(base + 11, 0, "Total");
  grid.num(base + 11, 1, ss_between + ss_within);
  grid.num(base + 11, 2, n_all - 1);
  return grid;
}

}  // namespace quarn_engine::cmd::analysis
