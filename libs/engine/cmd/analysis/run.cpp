/*
 * Resolves a request to one row of a fixed table of analysis tools, has that row's builder produce
 * a Grid and passes the grid to write_report. Small template adapters give the builders, whose own
 * signatures differ, one common function type, so that run() can call whichever row it found. A
 * seed is settled before the build, and only for requests that draw random numbers; it goes to the
 * builder and into the result. A request that names no tool gets the list of tools back and raises
 * a dialog request instead.
 */
#include "engine/cmd/analysis/run.h"

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/analysis/tools.h"
#include "engine/params.h"
#include "engine/session.h"

namespace quarn_engine::cmd::analysis {

namespace {

using Build = Result<Grid> (*)(Session&, const Json&, std::optional<std::uint64_t>);

struct Row {
  Tool tool;
  Build build;
};

// Drops the seed for builders that have no use for one. Here and in the two adapters below, the
// wrapped function or choice is a template argument, so each instance is an ordinary function
// whose address fits in Row.
template <Result<Grid> (*F)(Session&, const Json&)>
Result<Grid> plain(Session& s, const Json& p, std::optional<std::uint64_t>) {
  return F(s, p);
}
template <Measure M>
Result<Grid> measured(Session& s, const Json& p, std::optional<std::uint64_t>) {
  return matrix(M, s, p);
}
template <TTest W>
Result<Grid> tested(Session& s, const Json& p, std::optional<std::uint64_t>) {
  return t_test(s, p, W);
}

// The order here is the order in which tools() lists them. run() compares the ids of the sampling
// and random number tools as literal text to decide on a seed, so a change to either id must be
// made there too.
constexpr Row kRows[] = {
    {{"anovaSingle", "Anova: Single Factor"}, plain<anova_single>},
    {{"anovaTwoFactorWith", "Anova: Two-Factor With Replication"}, plain<anova_two_factor_with>},
    {{"anovaTwoFactorWithout", "Anova: Two-Factor Without Replication"}, plain<anova_two_factor_without>},
    {{"correlation", "Correlation"}, measured<correlation>},
    {{"covariance", "Covariance"}, measured<covariance_p>},
    {{"descriptive", "Descriptive Statistics"}, plain<descriptive>},
    {{"exponentialSmoothing", "Exponential Smoothing"}, plain<exponential_smoothing>},
    {{"fTest", "F-Test Two-Sample for Variances"}, plain<f_test>},
    {{"fourierAnalysis", "Fourier Analysis"}, plain<fourier_analysis>},
    {{"histogram", "Histogram"}, plain<histogram>},
    {{"movingAverage", "Moving Average"}, plain<moving_average>},
    {{"randomNumberGeneration", "Random Number Generation"}, random_numbers},
    {{"rankPercentile", "Rank and Percentile"}, plain<rank_percentile>},
    {{"regression", "Regression"}, plain<regression>},
    {{"sampling", "Sampling"}, sampling},
    {{"tTestPaired", "t-Test: Paired Two Sample for Means"}, tested<TTest::Paired>},
    {{"tTestEqual", "t-Test: Two-Sample Assuming Equal Variances"}, tested<TTest::Equal>},
    {{"tTestUnequal", "t-Test: Two-Sample Assuming Unequal Variances"}, tested<TTest::Unequal>},
    {{"zTest", "z-Test: Two Sample for Means"}, plain<z_test>},
};

// Copies out just the ids and labels at compile time. The array has static storage, so the span
// from tools() stays valid.
constexpr auto kTools = [] {
  std::array<Tool, std::size(kRows)> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = kRows[i].tool;
  return t;
}();

}  // namespace

std::span<const Tool> tools() { return kTools; }

Result<Json> run(Session& session, const Json& params) {
  const auto given = params::str_param(params, "tool");
  const std::string wanted(given ? quarn_core::unicode::trim(*given) : std::string_view());
  if (wanted.empty()) {
    session.request_ui(session::UiDialog{"analysisToolPak", Json::object()});
    Json list = Json::array();
    for (const Tool& t : kTools) list.push_back(Json{{"id", t.id}, {"label", t.label}});
    return Json{{"tools", std::move(list)}};
  }
  const std::string key = norm(wanted);
  const Row* row = nullptr;
  // An id and a label are equally good names, both compared in normalized form, and the first
  // match wins.
  for (const Row& r : kRows)
    if (key == norm(r.tool.id) || key == norm(r.tool.label)) {
      row = &r;
      break;
    }
  if (!row) return std::unexpected(bad(fmt::format("unknown tool `{}`", wanted)));

  std::optional<std::uint64_t> seed;
  // Periodic sampling and patterned sequences draw nothing, so they neither ask for a seed nor
  // report one.
  const bool seeded = (row->tool.id == "sampling" && random_method(params)) ||
                      (row->tool.id == "randomNumberGeneration" &&
                       norm(params::str_param(params, "distribution").value_or("")) != "patterned");
  if (seeded) {
    auto s = seed_of(params);
    QUARN_TRY(s);
    seed = *s;
  }
  auto grid = row->build(session, params, seed);
  QUARN_TRY(grid);
  auto result = write_report(session, params, row->tool.id, *grid);
  if (!result) return result;
  // Reported so that the same numbers can be drawn again by passing the seed back.
  if (seed) (*result)["seed"] = *seed;
  return result;
}

}  // namespace quarn_engine::cmd::analysis
