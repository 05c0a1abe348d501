/*
 * Builds a table of descriptive statistics, two grid columns per input variable, with labels on
 * the left and values on the right. Each variable's numbers are kept in reading order and also
 * sorted in a copy: the sorted copy serves the median, the extremes and the k-th values, while the
 * original order decides between tied modes. Which blocks appear depends on the parameters, and at
 * least one must be chosen. Statistics that are undefined for the count or spread at hand become
 * error cells and do not fail the report.
 */
#include <algorithm>
#include <cmath>
#include <bit>

#include <fmt/format.h>

#include "core/sums.h"
#include "core/try.h"
#include "engine/cmd/analysis/tools.h"
#include "engine/params.h"

namespace quarn_engine::cmd::analysis {

Result<Grid> descriptive(Session& session, const Json& params) {
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  auto vars = variables(session, in->first, in->second, by_rows(params), flag(params, "labels"), labelled("Column"));
  QUARN_TRY(vars);
  const bool summary = params::member(params, "summary") == nullptr || flag(params, "summary");
  std::optional<double> confidence;
  if (const auto v = num(params, "confidence")) {
    // A fraction is read as a share, so 0.95 becomes 95, while 1 is not below 1 and stays 1
    // percent.
    const double c = *v > 0 && *v < 1 ? *v * 100 : *v;
    if (!(c > 0 && c < 100)) return std::unexpected(bad("the confidence level must be between 0 and 100"));
    confidence = c;
  }
  auto kth = [&](std::string_view key) -> std::optional<double> {
    const auto v = num(params, key);
    // A rank below 1 counts as not asked for; 2.7 becomes 2.
    if (!v || *v < 1) return std::nullopt;
    return std::trunc(*v);
  };
  const auto k1 = kth("kthLargest"), k2 = kth("kthSmallest");
  if (!summary && !confidence && !k1 && !k2)
    return std::unexpected(bad("choose at least one of summary, confidence, kthLargest or kthSmallest"));

  Grid g;
  for (std::size_t i = 0; i < vars->size(); ++i) {
    const Var& var = (*vars)[i];
    auto got = numbers(var.cells, true);
    QUARN_TRY(got);
    const std::vector<double>& xs = *got;
    const auto L = static_cast<std::uint32_t>(2 * i);
    g.txt(0, L, var.label);
    std::uint32_t row = 2;
    auto line = [&](std::string_view label) { g.txt(row, L, label); };
    // Only `value` moves to the next row, so each `line` needs exactly one `value` or `row++`
    // after it, or labels and values drift apart.
    auto value = [&](double x, CellError e) { g.num_or(row++, L + 1, x, e); };
    const std::size_t n = xs.size();
    const double dn = static_cast<double>(n);
    std::vector<double> sorted = xs;
    sort_total(sorted);
    const double sum = quarn_core::sums::total(xs);
    const quarn_core::sums::Spread spread = quarn_core::sums::spread(xs);
    const double m = spread.mean;
    const double s2 = n >= 2 ? spread.devsq / (dn - 1) : NAN;
    const double s = std::sqrt(s2);
    if (summary) {
      line("Mean");
      value(m, CellError::Div0);
      line("Standard Error");
      value(n >= 2 ? s / std::sqrt(dn) : NAN, CellError::Div0);
      line("Median");
      value(n == 0 ? NAN : n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5, CellError::Num);
      line("Mode");
      {
        // The most frequent values from the runs of the sorted copy; the
        // mode is the first of them in reading order.
        std::size_t h = 0;
        std::vector<std::uint64_t> best;
        for (std::size_t a = 0; a < n;) {
          std::size_t b = a + 1;
          const auto bits = std::bit_cast<std::uint64_t>(sorted[a]);
          while (b < n && std::bit_cast<std::uint64_t>(sorted[b]) == bits) ++b;
          // A longer run discards the shorter ones collected so far; a run of equal length joins
          // them.
          if (b - a > h) best.clear(), h = b - a;
          if (b - a == h) best.push_back(bits);
          a = b;
        }
        // The bit patterns were collected in the order of the numbers, and negative doubles order
        // differently as unsigned integers, so `binary_search` needs this second sort. For 3, 1,
        // 3, 1 both values occur twice, and 3 wins as the first met in `xs`.
        std::sort(best.begin(), best.end());
        if (h < 2) g.err(row++, L + 1, CellError::NA);
        else
          for (const double x : xs)
            if (std::binary_search(best.begin(), best.end(), std::bit_cast<std::uint64_t>(x))) {
              value(x, CellError::NA);
              break;
            }
      }
      line("Standard Deviation");
      value(n >= 2 ? s : NAN, CellError::Div0);
      line("Sample Variance");
      value(s2, CellError::Div0);
      quarn_core::sums::Sum sum3, sum4;
      // With a zero variance `s` is 0 and z would divide by it.
      if (n >= 3 && s2 > 0)
        for (const double x : xs) {
          const double z = (x - m) / s;
          sum3.add(z * z * z);
          sum4.add(z * z * z * z);
        }
      const double z3 = sum3.value(), z4 = sum4.value();
      line("Kurtosis");
      if (n < 4 || !(s2 > 0)) g.err(row++, L + 1, CellError::Div0);
      else
        value(dn * (dn + 1) / ((dn - 1) * (dn - 2) * (dn - 3)) * z4 - 3 * (dn - 1) * (dn - 1) / ((dn - 2) * (dn - 3)),
              CellError::Num);
      line("Skewness");
      if (n < 3 || !(s2 > 0)) g.err(row++, L + 1, CellError::Div0);
      else value(dn / ((dn - 2) * (dn - 1)) * z3, CellError::Num);
      line("Range");
      value(n ? sorted[n - 1] - sorted[0] : 0, CellError::Num);
      line("Minimum");
      value(n ? sorted[0] : 0, CellError::Num);
      line("Maximum");
      value(n ? sorted[n - 1] : 0, CellError::Num);
      line("Sum");
      value(n ? sum : 0, CellError::Num);
      line("Count");
      value(dn, CellError::Num);
    }
    if (k1) {
      line(fmt::format("Largest({})", static_cast<std::int64_t>(*k1)));
      // The rank is compared as a double before the cast, so one beyond the count is not used as
      // an index. Of five values the second largest is `sorted[3]`.
      value(*k1 <= dn ? sorted[n - static_cast<std::size_t>(*k1)] : NAN, CellError::Num);
    }
    if (k2) {
      line(fmt::format("Smallest({})", static_cast<std::int64_t>(*k2)));
      value(*k2 <= dn ? sorted[static_cast<std::size_t>(*k2) - 1] : NAN, CellError::Num);
    }
    if (confidence) {
      line(fmt::format("Confidence Level({}%)", one_decimal(*confidence)));
      double half = NAN;
      if (n >= 2) {
        // 95 percent leaves 0.05 for both tails together, and t then scales the standard error to
        // the half-width of the interval.
        const Value t = callf("T.INV.2T", {1 - *confidence / 100, dn - 1});
        if (t.is_number()) half = s * t.as_number() / std::sqrt(dn);
      }
      value(half, CellError::Div0);
    }
  }
  return g;
}

}  // namespace quarn_engine::cmd::analysis
