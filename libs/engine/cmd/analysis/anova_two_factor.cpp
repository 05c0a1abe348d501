// The two-factor analyses of variance, with and without replication, and
// the table pieces they share.
#include <cmath>
#include <vector>

#include "core/sums.h"
#include "core/try.h"
#include "engine/cmd/analysis/tools.h"

namespace quarn_engine::cmd::analysis {

namespace {

using quarn_core::sums::Sum;

double ss_about_mean(std::span<const double> xs) { return quarn_core::sums::spread(xs).devsq; }

// The table less the mean of all its values: the sums of squares are taken
// from these, so values of many equal leading digits keep the digits in
// which they differ.
std::vector<std::vector<double>> less_grand_mean(const std::vector<std::vector<double>>& data) {
  std::vector<double> all;
  for (const auto& row : data) all.insert(all.end(), row.begin(), row.end());
  const double m = mean(all);
  std::vector<std::vector<double>> out = data;
  for (auto& row : out)
    for (double& x : row) x -= m;
  return out;
}

std::string shown(const Value& v) { return v.display(); }

}  // namespace

// Passes by-rows true and labels false to `variables`, so each row of the range comes back as one
// variable with its label cells still in place; the callers peel those off themselves. The labels
// that `variables` asks the callback for are not used, hence the empty string.
Result<std::vector<std::vector<Value>>> input_rows(Session& session, const Json& params) {
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  auto vars = variables(session, in->first, in->second, true, false, [](std::size_t) { return std::string(); });
  QUARN_TRY(vars);
  std::vector<std::vector<Value>> rows;
  rows.reserve(vars->size());
  for (Var& v : *vars) rows.push_back(std::move(v.cells));
  return rows;
}

void anova_head(Grid& grid, std::uint32_t row) {
  std::uint32_t c = 0;
  for (const char* h : {"Source of Variation", "SS", "df", "MS", "F", "P-value", "F crit"}) grid.txt(row, c++, h);
}

// Writes one source line under the headings of `anova_head`. Without a denominator, as for the
// error line itself, it stops after MS and leaves the F, P-value and F crit cells untouched. With
// one, F is this line's mean square over the denominator's: SS 6 on 1 degree of freedom against an
// MS of 2.5 gives 2.4.
void anova_line(Grid& grid, std::uint32_t row, std::string_view label, double ss, double df,
                std::optional<Denominator> denominator, double alpha) {
  grid.txt(row, 0, label);
  grid.num(row, 1, ss);
  grid.num(row, 2, df);
  if (std::isfinite(ss) && df != 0 && std::isfinite(df)) grid.num(row, 3, ss / df);
  else grid.err(row, 3, CellError::Div0);
  if (!denominator) return;
  // A zero error mean square makes F infinite or NaN, which turns both the F and the P-value cells
  // into errors.
  const double F = (ss / df) / denominator->ms;
  grid.num_or(row, 4, F, CellError::Div0);
  if (std::isfinite(F) && denominator->df > 0) grid.put(row, 5, callf("F.DIST.RT", {F, df, denominator->df}));
  else grid.err(row, 5, CellError::Div0);
  if (df > 0 && denominator->df > 0) grid.put(row, 6, callf("F.INV.RT", {alpha, df, denominator->df}));
  else grid.err(row, 6, CellError::Div0);
}

namespace {

// The four summary values, each at the position `at(i)` gives.
template <class At>
void summary_values(Grid& grid, std::span<const double> values, At at) {
  // The order count, sum, average, variance is fixed here and must match the labels that the
  // callers write separately. With no values the average is 0 / 0, and with fewer than two there
  // is no variance; those cells become errors.
  const double n = static_cast<double>(values.size());
  const double s = quarn_core::sums::total(values);
  const double m = s / n;
  const double v = values.size() > 1 ? ss_about_mean(values) / (n - 1) : NAN;
  auto [r0, c0] = at(0);
  grid.num(r0, c0, n);
  auto [r1, c1] = at(1);
  grid.num_or(r1, c1, s, CellError::Num);
  auto [r2, c2] = at(2);
  grid.num_or(r2, c2, m, CellError::Div0);
  auto [r3, c3] = at(3);
  grid.num_or(r3, c3, v, CellError::Div0);
}

}  // namespace

void group_summary(Grid& grid, std::uint32_t row, std::uint32_t col, std::span<const double> values) {
  summary_values(grid, values, [&](std::uint32_t i) { return Grid::Pos{row + i, col}; });
}

void group_summary_across(Grid& grid, std::uint32_t row, std::uint32_t col, std::span<const double> values) {
  summary_values(grid, values, [&](std::uint32_t i) { return Grid::Pos{row, col + i}; });
}

// Expects a first row of column names and a first column of sample names, with each sample taking
// `rowsPerSample` consecutive rows. The raw values feed the summary blocks, while the values less
// their grand mean feed the sums of squares, which are split into sample, column, interaction and
// within-cell parts.
Result<Grid> anova_two_factor_with(Session& session, const Json& params) {
  auto al = alpha(params);
  QUARN_TRY(al);
  auto rows = input_rows(session, params);
  QUARN_TRY(rows);
  if (rows->size() < 3) return std::unexpected(say("The input range must hold a row of labels and at least two samples."));
  std::vector<std::string> col_names;
  for (std::size_t j = 1; j < rows->front().size(); ++j) col_names.push_back(shown(rows->front()[j]));
  const std::size_t b = col_names.size();
  const std::size_t data_rows = rows->size() - 1;
  const auto rps = num(params, "rowsPerSample");
  if (!rps) return std::unexpected(bad("missing `rowsPerSample` (the number of rows in each sample)"));
  // The range and whole-number tests come before the cast that the remainder needs. Six data rows
  // with 3 per sample make two samples; 4 per sample is refused because 6 % 4 is 2.
  if (*rps < 2 || *rps != std::floor(*rps) || *rps > static_cast<double>(data_rows) ||
      data_rows % static_cast<std::size_t>(*rps) != 0)
    return std::unexpected(say("Rows per sample must be a whole number of at least 2 that divides the number of data rows."));
  const auto r = static_cast<std::size_t>(*rps);
  const std::size_t a = data_rows / r;
  std::vector<std::string> sample_names;
  std::vector<std::vector<double>> data;  // data rows
  for (std::size_t i = 0; i < data_rows; ++i) {
    const auto& row = (*rows)[i + 1];
    // A sample takes its name from the first of its rows; the first cells of its other rows are
    // ignored.
    if (i % r == 0) sample_names.push_back(row.empty() ? std::string() : shown(row.front()));
    auto xs = numbers(std::span<const Value>(row).subspan(row.empty() ? 0 : 1), false);
    QUARN_TRY(xs);
    data.push_back(std::move(*xs));
  }
  if (a < 2 || b < 2) return std::unexpected(say("Anova needs at least two samples and two columns of numbers."));

  // This helper and the next take the table as an argument because they serve both the raw data
  // for the summary and the shifted data for the sums of squares. With r = 3, cell (1, 0) gathers
  // rows 3, 4 and 5 of column 0.
  auto cell = [&](const std::vector<std::vector<double>>& table, std::size_t i, std::size_t j) {
    std::vector<double> out;
    for (std::size_t t = 0; t < r; ++t) out.push_back(table[i * r + t][j]);
    return out;
  };
  auto sample = [&](const std::vector<std::vector<double>>& table, std::size_t i) {
    std::vector<double> out;
    for (std::size_t t = 0; t < r; ++t) out.insert(out.end(), table[i * r + t].begin(), table[i * r + t].end());
    return out;
  };
  std::vector<double> all;
  for (const auto& row : data) all.insert(all.end(), row.begin(), row.end());
  const auto dev = less_grand_mean(data);
  std::vector<double> all_dev;
  for (const auto& row : dev) all_dev.insert(all_dev.end(), row.begin(), row.end());
  // Zero but for rounding, and subtracted below so that the rounding does not count as an effect.
  const double G = mean(all_dev);
  std::vector<double> S(a), C(b);
  for (std::size_t i = 0; i < a; ++i) S[i] = mean(sample(dev, i));
  for (std::size_t j = 0; j < b; ++j) C[j] = mean(column(dev, j));
  const double da = static_cast<double>(a), db = static_cast<double>(b), dr = static_cast<double>(r);
  Sum ss_s, ss_c, ss_i, ss_w;
  // Each sample mean stands for b * r values and each column mean for a * r, hence the weights.
  for (std::size_t i = 0; i < a; ++i) ss_s.add((db * dr) * (S[i] - G) * (S[i] - G));
  for (std::size_t j = 0; j < b; ++j) ss_c.add((da * dr) * (C[j] - G) * (C[j] - G));
  for (std::size_t i = 0; i < a; ++i)
    for (std::size_t j = 0; j < b; ++j) {
      const auto xs = cell(dev, i, j);
      const quarn_core::sums::Spread X = quarn_core::sums::spread(xs);
      // What is left of a cell mean after the sample and column effects: with cell mean 2, sample
      // mean 0.5, column mean 1 and G 0 it is 0.5, which adds 2 * 0.25 = 0.5 when r is 2.
      const double d = ((X.mean - S[i]) - C[j]) + G;
      ss_i.add(dr * d * d);
      ss_w += X.devsq;
    }
  const double N = static_cast<double>(all.size());
  // With a = 2, b = 4 and r = 3 this is 16, and together with 1, 3 and 3 for the other lines it
  // makes the 23 of the total.
  const double df_w = (dr - 1) * da * db;
  const Denominator within{ss_w.value() / df_w, df_w};

  Grid g;
  g.txt(0, 0, "Anova: Two-Factor With Replication");
  g.txt(2, 0, "SUMMARY");
  for (std::size_t j = 0; j < b; ++j) g.txt(2, static_cast<std::uint32_t>(j + 1), col_names[j]);
  g.txt(2, static_cast<std::uint32_t>(b + 1), "Total");
  std::uint32_t p = 3;
  auto block_labels = [&](std::uint32_t at) {
    std::uint32_t k = 1;
    for (const char* l : {"Count", "Sum", "Average", "Variance"}) g.txt(at + k++, 0, l);
  };
  for (std::size_t i = 0; i < a; ++i) {
    g.txt(p, 0, sample_names[i]);
    block_labels(p);
    for (std::size_t j = 0; j < b; ++j) group_summary(g, p + 1, static_cast<std::uint32_t>(j + 1), cell(data, i, j));
    group_summary(g, p + 1, static_cast<std::uint32_t>(b + 1), sample(data, i));
    p += 6;
  }
  g.txt(p, 0, "Total");
  block_labels(p);
  for (std::size_t j = 0; j < b; ++j) group_summary(g, p + 1, static_cast<std::uint32_t>(j + 1), column(data, j));
  // A block is a name row and four value rows, followed by one blank row between samples and two
  // here; with two samples `p` runs 3, 9, 15 and the table title lands on 22.
  p += 7;
  g.txt(p, 0, "ANOVA");
  anova_head(g, p + 1);
  anova_line(g, p + 2, "Sample", ss_s.value(), da - 1, within, *al);
  anova_line(g, p + 3, "Columns", ss_c.value(), db - 1, within, *al);
  anova_line(g, p + 4, "Interaction", ss_i.value(), (da - 1) * (db - 1), within, *al);
  anova_line(g, p + 5, "Within", ss_w.value(), df_w, std::nullopt, *al);
  g.txt(p + 7, 0, "Total");
  // Taken from all raw values, not added up from the lines above, so the two can differ by
  // rounding.
  g.num(p + 7, 1, ss_about_mean(all));
  g.num(p + 7, 2, N - 1);
  return g;
}

// Each cell holds one value, so there is no within-cell spread to measure and the residual after
// row and column effects serves as the error term. With `labels` the first row and column are
// taken as names; without it each cell is data and the names are numbered.
Result<Grid> anova_two_factor_without(Session& session, const Json& params) {
  auto al = alpha(params);
  QUARN_TRY(al);
  const bool labels = flag(params, "labels");
  auto rows = input_rows(session, params);
  QUARN_TRY(rows);
  std::vector<std::string> col_names, row_names;
  std::size_t first = 0;
  if (labels && !rows->empty()) {
    for (std::size_t j = 1; j < rows->front().size(); ++j) col_names.push_back(shown(rows->front()[j]));
    first = 1;
  }
  std::vector<std::vector<double>> data;
  for (std::size_t i = first; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    std::span<const Value> cells(row);
    if (labels) {
      row_names.push_back(row.empty() ? std::string() : shown(row.front()));
      cells = cells.subspan(row.empty() ? 0 : 1);
    } else {
      row_names.push_back("Row " + std::to_string(i + 1));
    }
    auto xs = numbers(cells, false);
    QUARN_TRY(xs);
    data.push_back(std::move(*xs));
  }
  if (data.size() < 2 || data.front().size() < 2)
    return std::unexpected(say("Anova needs at least two rows and two columns of numbers."));
  const std::size_t R = data.size(), c = data.front().size();
  if (!labels)
    for (std::size_t j = 0; j < c; ++j) col_names.push_back("Column " + std::to_string(j + 1));
  std::vector<double> all;
  for (const auto& row : data) all.insert(all.end(), row.begin(), row.end());
  const auto dev = less_grand_mean(data);
  std::vector<double> all_dev;
  for (const auto& row : dev) all_dev.insert(all_dev.end(), row.begin(), row.end());
  const double G = mean(all_dev);
  const double dR = static_cast<double>(R), dc = static_cast<double>(c);
  std::vector<double> A(R), B(c);
  for (std::size_t i = 0; i < R; ++i) A[i] = mean(dev[i]);
  for (std::size_t j = 0; j < c; ++j) B[j] = mean(column(dev, j));
  Sum ss_r, ss_c, ss_e;
  for (std::size_t i = 0; i < R; ++i) ss_r.add(dc * (A[i] - G) * (A[i] - G));
  for (std::size_t j = 0; j < c; ++j) ss_c.add(dR * (B[j] - G) * (B[j] - G));
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < c; ++j) {
      // The part of a value that neither its row nor its column explains: 0.8 in a row of mean 1
      // and a column of mean -0.5, with G 0, leaves 0.3.
      const double d = ((dev[i][j] - A[i]) - B[j]) + G;
      ss_e.add(d * d);
    }
  const double df_e = (dR - 1) * (dc - 1);
  const Denominator error{ss_e.value() / df_e, df_e};

  Grid g;
  g.txt(0, 0, "Anova: Two-Factor Without Replication");
  std::uint32_t k = 0;
  for (const char* h : {"SUMMARY", "Count", "Sum", "Average", "Variance"}) g.txt(2, k++, h);
  for (std::size_t i = 0; i < R; ++i) {
    const auto row = static_cast<std::uint32_t>(3 + i);
    g.txt(row, 0, row_names[i]);
    group_summary_across(g, row, 1, data[i]);
  }
  for (std::size_t j = 0; j < c; ++j) {
    // One blank row separates the column lines from the row lines: with R = 3 and c = 2 the rows
    // fill 3 to 5, the columns 7 and 8, and the table title below goes to 11.
    const auto row = static_cast<std::uint32_t>(R + 4 + j);
    g.txt(row, 0, j < col_names.size() ? col_names[j] : std::string());
    group_summary_across(g, row, 1, column(data, j));
  }
  const auto p = static_cast<std::uint32_t>(R + c + 6);
  g.txt(p, 0, "ANOVA");
  anova_head(g, p + 1);
  anova_line(g, p + 2, "Rows", ss_r.value(), dR - 1, error, *al);
  anova_line(g, p + 3, "Columns", ss_c.value(), dc - 1, error, *al);
  anova_line(g, p + 4, "Error", ss_e.value(), df_e, std::nullopt, *al);
  g.txt(p + 6, 0, "Total");
  g.num(p + 6, 1, ss_about_mean(all));
  g.num(p + 6, 2, static_cast<double>(all.size()) - 1);
  return g;
}

}  // namespace quarn_engine::cmd::analysis
