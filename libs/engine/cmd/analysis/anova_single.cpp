/*
 * Computes a one-way analysis of variance and lays it out as a report grid. Each variable of the
 * input range becomes one group of numbers; the groups are used twice, as they stand for the
 * count, sum and average columns, and less their common mean for the variances and sums of
 * squares. The within-groups line has to be written before the between-groups line, because the
 * latter reads its divisor back from the grid.
 */
#include <cmath>
#include <vector>

#include "core/sums.h"
#include "core/try.h"
#include "engine/cmd/analysis/tools.h"

namespace quarn_engine::cmd::analysis {

Result<Grid> anova_single(Session& session, const Json& params) {
  auto a = alpha(params);
  QUARN_TRY(a);
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  auto vars = variables(session, in->first, in->second, by_rows(params), flag(params, "labels"), labelled("Column "));
  QUARN_TRY(vars);
  std::vector<std::vector<double>> groups;
  for (const Var& v : *vars) {
    auto xs = numbers(v.cells, true);
    QUARN_TRY(xs);
    groups.push_back(std::move(*xs));
  }
  // An empty group has no mean, and a single group would leave zero degrees of freedom between
  // groups, a divisor further down.
  bool empty_group = false;
  for (const auto& g : groups) empty_group = empty_group || g.empty();
  if (groups.size() < 2 || empty_group)
    return std::unexpected(say("Anova needs at least two groups, each with at least one number."));

  const std::size_t k = groups.size();
  // The sums of squares are taken from the values less their grand mean
  // (a shift that loses nothing for values close together), so values of
  // many equal leading digits keep the digits in which they differ.
  std::vector<double> all;
  for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  const double n_all = static_cast<double>(all.size());
  const double shift = mean(all);
  std::vector<std::vector<double>> shifted(k);
  quarn_core::sums::Sum grand;
  for (std::size_t i = 0; i < k; ++i)
    for (const double x : groups[i]) {
      shifted[i].push_back(x - shift);
      grand.add(x - shift);
    }
  // The shifted values average to zero apart from rounding; `M` is that remainder, and taking it
  // off again keeps it out of the between-groups sum.
  const double M = grand.value() / n_all;
  Grid grid;
  grid.txt(0, 0, "Anova: Single Factor");
  grid.txt(2, 0, "SUMMARY");
  grid.txt(3, 0, "Groups");
  grid.txt(3, 1, "Count");
  grid.txt(3, 2, "Sum");
  grid.txt(3, 3, "Average");
  grid.txt(3, 4, "Variance");
  quarn_core::sums::Sum ss_between, ss_within;
  for (std::size_t i = 0; i < k; ++i) {
    const auto& g = groups[i];
    const auto row = static_cast<std::uint32_t>(4 + i);
    const double n = static_cast<double>(g.size());
    const quarn_core::sums::Spread d = quarn_core::sums::spread(shifted[i]);
    const double q = d.devsq;
    grid.txt(row, 0, (*vars)[i].label);
    grid.num(row, 1, n);
    grid.num(row, 2, quarn_core::sums::total(g));
    grid.num(row, 3, mean(g));
    grid.num_or(row, 4, g.size() > 1 ? q / (n - 1) : NAN, CellError::Div0);
    // For groups 1, 2, 3 and 2, 4, 6 the means lie 1 either side of the grand mean 3, so this sums
    // to 3 + 3 = 6, while the within sum is 2 + 8 = 10.
    ss_between.add(n * (d.mean - M) * (d.mean - M));
    ss_within.add(q);
  }
  const auto base = static_cast<std::uint32_t>(k);
  const double df_b = static_cast<double>(k) - 1, df_w = n_all - static_cast<double>(k);
  grid.txt(base + 6, 0, "ANOVA");
  anova_head(grid, base + 7);
  anova_line(grid, base + 9, "Within Groups", ss_within.value(), df_w, std::nullopt, *a);
  // The between line's F divides by the within line's MS only when that is
  // a number.
  grid.txt(base + 8, 0, "Between Groups");
  grid.num(base + 8, 1, ss_between.value());
  grid.num(base + 8, 2, df_b);
  grid.num(base + 8, 3, ss_between.value() / df_b);
  const Value msw = grid.at(base + 9, 3);
  // In the same example the within mean square is 10 / 4 = 2.5 and F is 6 / 2.5 = 2.4.
  const double F = msw.is_number() ? (ss_between.value() / df_b) / msw.as_number() : NAN;
  grid.num_or(base + 8, 4, F, CellError::Div0);
  if (df_w > 0 && std::isfinite(F)) grid.put(base + 8, 5, callf("F.DIST.RT", {F, df_b, df_w}));
  else grid.err(base + 8, 5, CellError::Div0);
  // The critical value depends on alpha and the degrees of freedom alone, so it is still given
  // when F is an error.
  if (df_w > 0) grid.put(base + 8, 6, callf("F.INV.RT", {*a, df_b, df_w}));
  else grid.err(base + 8, 6, CellError::Div0);
  grid.txt(base + 11, 0, "Total");
  grid.num(base + 11, 1, ss_between.value() + ss_within.value());
  grid.num(base + 11, 2, n_all - 1);
  return grid;
}

}  // namespace quarn_engine::cmd::analysis
