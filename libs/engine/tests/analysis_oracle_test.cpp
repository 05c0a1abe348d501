// The analysis tools' figures against SciPy and NumPy, run once as a black
// box over fixed data sets: one python run computes the whole table of
// expected figures and the Kolmogorov-Smirnov tests of the random numbers.
// Skipped when SciPy is not installed, except under CI.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/analysis/tools.h"
#include "model/workbook.h"

#include "session_support.h"
#include "temp_dir.h"
#include "engine/tests/shell_support.h"
#include "functions/tests/nist_data.h"

namespace quarn_engine::testing {
namespace analysis_oracle_test {
namespace {

namespace an = cmd::analysis;

// Reads the data sets and the draws, prints one JSON object of figures.
constexpr const char* kOracle = R"PY(
import json, sys
import numpy as np
from scipy import stats
d = json.load(open(sys.argv[1]))
out = {}
X = np.array(d["X"])            # rows x 3
out["desc"] = []
for c in X.T:
    n = len(c); s = c.std(ddof=1)
    out["desc"].append([c.mean(), s / np.sqrt(n), np.median(c), s, c.var(ddof=1),
                        stats.kurtosis(c, bias=False), stats.skew(c, bias=False),
                        c.max() - c.min(), c.min(), c.max(), c.sum(), n,
                        stats.t.ppf(0.975, n - 1) * s / np.sqrt(n)])
F, p = stats.f_oneway(*X.T)
m = X.mean()
ssb = sum(len(c) * (c.mean() - m) ** 2 for c in X.T); ssw = sum(((c - c.mean()) ** 2).sum() for c in X.T)
out["anova1"] = [ssb, ssw, F, p]
# Two factors with replication: a samples of r rows, b columns.
W = np.array(d["W"]); r = d["r"]; a = W.shape[0] // r; b = W.shape[1]
cube = W.reshape(a, r, b); G = W.mean(); N = W.size
ss_s = b * r * ((cube.mean(axis=(1, 2)) - G) ** 2).sum()
ss_c = a * r * ((cube.mean(axis=(0, 1)) - G) ** 2).sum()
cellm = cube.mean(axis=1)
ss_i = r * ((cellm - cube.mean(axis=(1, 2))[:, None] - cube.mean(axis=(0, 1))[None, :] + G) ** 2).sum()
ss_w = ((cube - cellm[:, None, :]) ** 2).sum(); df_w = (r - 1) * a * b; msw = ss_w / df_w
dfs = [a - 1, b - 1, (a - 1) * (b - 1)]
fs = [ss / df / msw for ss, df in zip([ss_s, ss_c, ss_i], dfs)]
out["anova2w"] = [ss_s, ss_c, ss_i, ss_w] + fs + [stats.f.sf(f, df, df_w) for f, df in zip(fs, dfs)]
# Two factors without replication over X (rows x columns).
R, C = X.shape; G = X.mean()
ss_r = C * ((X.mean(axis=1) - G) ** 2).sum(); ss_c = R * ((X.mean(axis=0) - G) ** 2).sum()
ss_e = ((X - X.mean(axis=1)[:, None] - X.mean(axis=0)[None, :] + G) ** 2).sum(); df_e = (R - 1) * (C - 1)
f_r = ss_r / (R - 1) / (ss_e / df_e); f_c = ss_c / (C - 1) / (ss_e / df_e)
out["anova2wo"] = [ss_r, ss_c, ss_e, f_r, f_c, stats.f.sf(f_r, R - 1, df_e), stats.f.sf(f_c, C - 1, df_e)]
out["corr"] = np.corrcoef(X.T).tolist(); out["cov"] = np.cov(X.T, bias=True).tolist()
x = np.array(d["x"]); y = np.array(d["y"])
t, p = stats.ttest_ind(x, y, equal_var=True)
out["t_equal"] = [t, len(x) + len(y) - 2, p / 2, p]
va, vb = x.var(ddof=1) / len(x), y.var(ddof=1) / len(y)
df = round((va + vb) ** 2 / (va ** 2 / (len(x) - 1) + vb ** 2 / (len(y) - 1)))
t = stats.ttest_ind(x, y, equal_var=False).statistic
out["t_unequal"] = [t, df, stats.t.sf(abs(t), df), 2 * stats.t.sf(abs(t), df)]
xp = x[:len(y)]; t, p = stats.ttest_rel(xp, y)
out["t_paired"] = [t, len(y) - 1, p / 2, p, np.corrcoef(xp, y)[0, 1]]
f = x.var(ddof=1) / y.var(ddof=1)
out["f"] = [f, stats.f.sf(f, len(x) - 1, len(y) - 1) if f >= 1 else stats.f.cdf(f, len(x) - 1, len(y) - 1)]
z = (x.mean() - y.mean() - d["zdiff"]) / np.sqrt(d["v1"] / len(x) + d["v2"] / len(y))
out["z"] = [z, stats.norm.sf(abs(z)), 2 * stats.norm.sf(abs(z))]
Y = np.array(d["ry"]); XR = np.array(d["rx"]); n, k = XR.shape
A = np.column_stack([np.ones(n), XR]); coef, sse, _, _ = np.linalg.lstsq(A, Y, rcond=None)
sse = float(((Y - A @ coef) ** 2).sum()); sst = float(((Y - Y.mean()) ** 2).sum()); dfr = n - k - 1
se = np.sqrt(np.diag(np.linalg.inv(A.T @ A)) * sse / dfr); tt = coef / se
Fr = (sst - sse) / k / (sse / dfr)
out["reg"] = {"coef": coef.tolist(), "se": se.tolist(), "t": tt.tolist(),
              "p": (2 * stats.t.sf(np.abs(tt), dfr)).tolist(), "r2": 1 - sse / sst,
              "adj": 1 - (sse / dfr) / (sst / (n - 1)), "F": Fr, "sigF": stats.f.sf(Fr, k, dfr)}
ff = np.fft.fft(np.array(d["fft"]))
out["fft"] = [ff.real.tolist(), ff.imag.tolist()]
c = X[:, 0]; w = d["interval"]
out["ma"] = np.convolve(c, np.ones(w) / w, mode="valid").tolist()
es = [None, c[0]]
for i in range(2, len(c)): es.append(c[i - 1] * (1 - d["damping"]) + es[-1] * d["damping"])
out["es"] = es[1:]
out["rank"] = stats.rankdata(-c, method="min").tolist()
out["hist"] = np.bincount(np.searchsorted(np.array(d["edges"]), c, side="left"), minlength=len(d["edges"]) + 1).tolist()
# Kolmogorov-Smirnov of the draws; for the discrete laws the statistic is
# taken over the support, where both distribution functions jump.
ks = {}
def discrete(v, cdf, support):
    v = np.sort(v); ecdf = np.searchsorted(v, support, side="right") / len(v)
    return stats.kstwo.sf(np.abs(ecdf - cdf(support)).max(), len(v))
for name, spec in d["draws"].items():
    v = np.fromfile(spec["file"], dtype="<f8")
    if name == "uniform": p = stats.kstest(v, "uniform", args=(spec["from"], spec["to"] - spec["from"])).pvalue
    elif name == "normal": p = stats.kstest(v, "norm", args=(spec["mean"], spec["sd"])).pvalue
    elif name == "bernoulli": p = discrete(v, stats.bernoulli(spec["p"]).cdf, np.arange(0, 2))
    elif name == "binomial": p = discrete(v, stats.binom(spec["trials"], spec["p"]).cdf, np.arange(0, spec["trials"] + 1))
    elif name == "poisson": p = discrete(v, stats.poisson(spec["lambda"]).cdf, np.arange(0, 60))
    else:
        vals = np.array(spec["values"]); cum = np.cumsum(spec["probs"])
        p = discrete(v, lambda s: np.array([cum[vals <= t].max(initial=0) for t in s]), vals)
    ks[name] = [float(p), len(v)]
out["ks"] = ks
print(json.dumps(out))
)PY";

// The exit status is zero only when the interpreter starts and both imports succeed. It names the
// same interpreter path as the oracle run, so the check and the run see the same installed
// packages.
bool have_scipy() { return std::system("/usr/bin/python3 -c 'import scipy, numpy' >/dev/null 2>&1") == 0; }

// Only the first part of the shell's result is kept. The caller judges the run by whether that
// text parses as JSON.
std::string run(const std::string& command) { return quarn_engine::testing::shell(command).first; }

// Numbers rounded to cents, so that their JSON text reads back exactly.
std::vector<double> draw(an::Rng& rng, std::size_t n, double lo, double hi) {
  // Each number takes exactly one step of the generator, so the order and sizes of the draw calls
  // decide every data set. For lo 10 and hi 90, a unit value of 0.12345 becomes 19.876 and is
  // rounded to 19.88.
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::round((rng.next_unit() * (hi - lo) + lo) * 100) / 100);
  return out;
}

// The same numbers held twice: as JSON for the Python script and as cells for the tools. Both must
// come from one set of doubles, or the comparison would measure the difference in input.
struct Fixture {
  // Holds the data sets, the settings the script needs, such as the interval and the damping, and
  // the paths of the files with the random draws.
  Json data;
  std::unique_ptr<Session> session;
  std::map<std::string, std::vector<double>> draws;
};

// A distribution of the KS table with its parameters.
struct Law {
  // Also the key of the law in the JSON, by which the script picks its branch; a name it does not
  // list there is handled as the discrete law.
  const char* name;
  // Written as random_numbers takes them, except for the count, which make adds.
  Json params;
};

// Draws every data set from one generator with a constant seed, so each run compares the same
// figures. A draw call added or resized in the middle changes all the sets after it. The directory
// must exist and stay until the script has run, because the random draws are written there and the
// JSON holds only their paths.
Fixture make(const std::string& dir) {
  Fixture f;
  an::Rng rng(20261217);
  Workbook wb;
  auto* sh = wb.sheet_mut(0);
  // Rows and columns count from zero, so put(0, 8, v) writes I1.
  auto put = [&](std::uint32_t r, std::uint32_t c, double v) { sh->set_value(r, c, Value::number(v)); };
  // X: 20 rows by 3 columns in A1:C20.
  Json X = Json::array();
  // Each row goes into the JSON as an array of three, which gives the script a matrix of rows by
  // columns.
  for (std::uint32_t r = 0; r < 20; ++r) {
    const auto row = draw(rng, 3, 10, 90);
    X.push_back(row);
    for (std::uint32_t c = 0; c < 3; ++c) put(r, c, row[c]);
  }
  // W: 12 data rows (3 samples of 4) by 3 columns in E2:G13, labels in row 1 and column D.
  Json W = Json::array();
  // These labels and the ones in column D belong to the range D1:G13 that the analysis with
  // replication reads.
  for (std::uint32_t c = 0; c < 3; ++c) sh->set_value(0, 4 + c, Value::text("c" + std::to_string(c)));
  for (std::uint32_t r = 0; r < 12; ++r) {
    // The integer division raises the upper limit from sample to sample: rows 0 to 3 draw up to
    // 20, rows 4 to 7 up to 25 and rows 8 to 11 up to 30. The sample factor therefore has an
    // effect to find.
    const auto row = draw(rng, 3, 0, 20 + 5.0 * (r / 4));
    W.push_back(row);
    sh->set_value(r + 1, 3, Value::text("s" + std::to_string(r / 4)));
    for (std::uint32_t c = 0; c < 3; ++c) put(r + 1, 4 + c, row[c]);
  }
  // Samples x (15, column I) and y (12, column J).
  const auto x = draw(rng, 15, 40, 60), y = draw(rng, 12, 45, 70);
  // The two samples differ in length on purpose of the unpaired tests; the paired test reads only
  // the first 12 rows of column I.
  for (std::uint32_t i = 0; i < 15; ++i) put(i, 8, x[i]);
  for (std::uint32_t i = 0; i < 12; ++i) put(i, 9, y[i]);
  // Regression: y in L1:L40 on three X columns M:O.
  Json ry = Json::array(), rx = Json::array();
  // Each pass draws three predictors and then one noise value, and this order is part of what the
  // seed reproduces.
  for (std::uint32_t i = 0; i < 40; ++i) {
    const auto xs = draw(rng, 3, -5, 5);
    const double noise = draw(rng, 1, -1, 1)[0];
    // The noise of up to 1 either way keeps the fit from being perfect, so the residuals and
    // standard errors are not zero. The result is rounded to cents again because the sum no longer
    // is: predictors of 1, 1, 1 without noise give 2 + 1.5 - 0.7 + 0.3 = 3.1.
    const double yv = std::round((2 + 1.5 * xs[0] - 0.7 * xs[1] + 0.3 * xs[2] + noise) * 100) / 100;
    ry.push_back(yv);
    rx.push_back(xs);
    put(i, 11, yv);
    for (std::uint32_t c = 0; c < 3; ++c) put(i, 12 + c, xs[c]);
  }
  // 16 values for the transform in Q1:Q16.
  const auto fft = draw(rng, 16, -3, 3);
  for (std::uint32_t i = 0; i < 16; ++i) put(i, 16, fft[i]);
  // Bin edges in S1:S4.
  const std::vector<double> edges = {20, 40, 60, 80};
  // Four edges make five bins: up to 20, up to 40, up to 60, up to 80, and everything above.
  for (std::uint32_t i = 0; i < 4; ++i) put(i, 18, edges[i]);
  // The discrete law's table in U1:V3.
  const std::vector<double> values = {1, 2, 5}, probs = {0.2, 0.5, 0.3};
  // The probabilities add up to 1, and their running sums 0.2, 0.7 and 1 are the distribution
  // function the script compares the draws with.
  for (std::uint32_t i = 0; i < 3; ++i) {
    put(i, 20, values[i]);
    put(i, 21, probs[i]);
  }
  // The workbook is moved into the session, so all cells must be written before this line, and sh
  // and put must not be used after it. The discrete law below reads its table from the open
  // session.
  f.session = open(std::move(wb));

  // The numbers here appear again in the spec built for the script further down. Both places must
  // change together, or the draws would be tested against the wrong distribution.
  const std::vector<Law> laws = {
      {"uniform", {{"distribution", "uniform"}, {"from", 2}, {"to", 5}}},
      {"normal", {{"distribution", "normal"}, {"mean", 1}, {"standardDeviation", 2}}},
      {"bernoulli", {{"distribution", "bernoulli"}, {"p", 0.3}}},
      {"binomial", {{"distribution", "binomial"}, {"p", 0.4}, {"trials", 20}}},
      {"poisson", {{"distribution", "poisson"}, {"lambda", 4.5}}},
      {"discrete", {{"distribution", "discrete"}, {"valueRange", "U1:V3"}}},
  };
  Json specs = Json::object();
  for (const Law& law : laws) {
    Json p = law.params;
    p["count"] = 100000;
    // Every law starts from the same seed, so its draws, and with them the P-value, come out the
    // same on every run.
    auto g = an::random_numbers(*f.session, p, 7);
    // An ASSERT cannot be used in a function that returns a value. After a failure the list stays
    // empty, and the count check at the end of the test reports it too.
    EXPECT_TRUE(g) << law.name;
    std::vector<double> v;
    // Only the values are taken from the pairs. Their order does not matter, since the
    // Kolmogorov-Smirnov statistic works on sorted data.
    if (g)
      for (const auto& e : g->entries()) v.push_back(e.second.as_number());
    const std::string file = dir + "/" + law.name + ".f64";
    // Raw doubles in the machine's byte order, while the script reads them as little-endian. At 8
    // bytes each, 100000 draws make 800000 bytes. The stream is a temporary, so the file is closed
    // and complete when the statement ends.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                 static_cast<std::streamsize>(v.size() * sizeof(double)));
    // Every law gets the full set of parameters and the script's branch reads those it needs. Only
    // p is taken from the law itself, since Bernoulli uses 0.3 and the binomial 0.4; a law without
    // one gets 0.
    Json spec = {{"file", file}, {"from", 2}, {"to", 5}, {"mean", 1}, {"sd", 2}, {"p", law.params.value("p", 0.0)},
                 {"trials", 20}, {"lambda", 4.5}, {"values", values}, {"probs", probs}};
    specs[law.name] = spec;
    f.draws[law.name] = std::move(v);
  }
  // The row count per sample, the difference, the variances, the interval and the damping are
  // repeated as literals in the tool calls of the test, so a change here needs the same change
  // there.
  f.data = {{"X", X}, {"W", W}, {"r", 4}, {"x", x}, {"y", y}, {"zdiff", 1.5}, {"v1", 30}, {"v2", 45},
            {"ry", ry}, {"rx", rx}, {"fft", fft}, {"interval", 4}, {"damping", 0.4}, {"edges", edges}, {"draws", specs}};
  return f;
}

// Agreement to 1e-9 of the larger magnitude (or of `scale`, for figures
// that should be zero).
void near(const Value& got, double want, const std::string& what, double scale = 0) {
  // The ASSERT leaves only this helper, so the calling test goes on to its next figure.
  ASSERT_TRUE(got.is_number()) << what << ": " << got.display();
  // An expected 200 allows a difference of 2e-7. With an expected zero and no scale, the tiny
  // floor leaves practically nothing, so such figures need a scale.
  EXPECT_LE(std::fabs(got.as_number() - want), 1e-9 * std::max({std::fabs(want), scale, 1e-300}))
      << what << ": " << got.as_number() << " vs " << want;
}

// Runs the script once, then calls one tool after another and compares chosen cells of each result
// grid with the entry of the same analysis. The cells are addressed by zero-based row and column,
// so a line added to a tool's layout moves the positions used here.
TEST(AnalysisOracle, FiguresAgreeWithScipyAndNumpy) {
  if (!have_scipy()) {
    // Only the presence of the variable counts, not its value: CI set to 0 also turns the skip
    // into a failure.
    if (std::getenv("CI")) FAIL() << "python3-scipy and python3-numpy are needed under CI";
    GTEST_SKIP() << "python3-scipy or python3-numpy is not installed";
  }
  // The script, its data and the draw files are all placed under this directory, so it has to live
  // until the script has returned.
  TempDir dir;
  Fixture f = make(dir.root().string());
  const std::string data_file = dir.root().string() + "/data.json";
  const std::string script = dir.root().string() + "/oracle.py";
  // Both files are written through temporaries that close at the end of their statement; a named
  // stream might still hold unwritten data when the script starts.
  std::ofstream(data_file) << f.data.dump();
  std::ofstream(script) << kOracle;
  // Error output is merged into the text so that a Python traceback shows up in the failure
  // message. It also means that a mere warning makes the text invalid JSON.
  const std::string text = run("/usr/bin/python3 " + script + " " + data_file + " 2>&1");
  Json o;
  try {
    o = Json::parse(text);
  } catch (const std::exception&) {
    FAIL() << "the oracle failed: " << text;
  }
  Session& s = *f.session;
  // A tool that fails is reported with its error and replaced by an empty grid.
  auto grid = [&](Result<an::Grid> g) {
    EXPECT_TRUE(g) << (g ? "" : g.error().to_string());
    return g ? std::move(*g) : an::Grid();
  };

  an::Grid g = grid(an::descriptive(s, Json{{"range", "A1:C20"}, {"confidence", 95}}));
  // Each input column fills two grid columns, with its figures in the second: 1, 3 and 5. Figures
  // 0 to 2 stand in rows 2 to 4, row 5 is the mode, and figures 3 to 12 follow in rows 6 to 15.
  // The script lists its 13 figures in the same order.
  for (std::uint32_t c = 0; c < 3; ++c)
    for (std::uint32_t i = 0; i < 13; ++i)  // the table skips the mode
      near(g.at(2 + i + (i >= 3 ? 1 : 0), 2 * c + 1), o["desc"][c][i].get<double>(), "descriptive " + std::to_string(i));

  // With three groups the lines between and within groups are rows 11 and 12; column 1 holds the
  // sum of squares, column 4 F and column 5 the P-value.
  g = grid(an::anova_single(s, Json{{"range", "A1:C20"}}));
  near(g.at(11, 1), o["anova1"][0], "SS between");
  near(g.at(12, 1), o["anova1"][1], "SS within");
  near(g.at(11, 4), o["anova1"][2], "F");
  near(g.at(11, 5), o["anova1"][3], "P");

  g = grid(an::anova_two_factor_with(s, Json{{"range", "D1:G13"}, {"rowsPerSample", 4}}));
  const std::uint32_t p = 3 + 6 * 4 + 1;  // the "ANOVA" row
  // The row p is 28, so the sums of squares stand in rows 30 to 33: samples, columns, interaction,
  // within.
  for (std::uint32_t i = 0; i < 4; ++i) near(g.at(p + 2 + i, 1), o["anova2w"][i], "two-factor SS");
  // The within line has no F of its own, hence three passes. The script's list holds four sums,
  // then three F values from index 4, then three P-values from index 7.
  for (std::uint32_t i = 0; i < 3; ++i) {
    near(g.at(p + 2 + i, 4), o["anova2w"][4 + i], "two-factor F");
    near(g.at(p + 2 + i, 5), o["anova2w"][7 + i], "two-factor P");
  }

  g = grid(an::anova_two_factor_without(s, Json{{"range", "A1:C20"}}));
  // Comes to 31: the 20 data rows, the 3 data columns and 8 further lines. The columns and error
  // lines follow directly below.
  const std::uint32_t q = 20 + 3 + 8;  // the Rows line
  for (std::uint32_t i = 0; i < 3; ++i) near(g.at(q + i, 1), o["anova2wo"][i], "without SS");
  near(g.at(q, 4), o["anova2wo"][3], "rows F");
  near(g.at(q + 1, 4), o["anova2wo"][4], "columns F");
  near(g.at(q, 5), o["anova2wo"][5], "rows P");
  near(g.at(q + 1, 5), o["anova2wo"][6], "columns P");

  // The statistic is passed in as a function, so both matrices share one layout, with labels in
  // the first row and column. Only the lower triangle with the diagonal is compared. The
  // covariance is that of a population, matching bias=True in the script.
  const an::Grid corr = grid(an::matrix(an::correlation, s, Json{{"range", "A1:C20"}}));
  const an::Grid cov = grid(an::matrix(an::covariance_p, s, Json{{"range", "A1:C20"}}));
  for (std::uint32_t i = 0; i < 3; ++i)
    for (std::uint32_t j = 0; j <= i; ++j) {
      near(corr.at(i + 1, j + 1), o["corr"][i][j], "correlation");
      near(cov.at(i + 1, j + 1), o["cov"][i][j], "covariance");
    }

  const Json two = {{"range1", "I1:I15"}, {"range2", "J1:J12"}};
  // The unequal-variance test rounds its degrees of freedom to a whole
  // number, so its P-values are SciPy's t distribution at that df.
  for (const auto& [which, key, h] : {std::tuple{an::TTest::Equal, "t_equal", 7u}, std::tuple{an::TTest::Unequal, "t_unequal", 6u}}) {
    // The number h is the line just above the degrees of freedom. With equal variances these stand
    // in row 8, t in row 9 and the P-values in rows 10 and 12; the unequal form has each of them
    // one row higher.
    g = grid(an::t_test(s, two, which));
    near(g.at(h + 2, 1), o[key][0], std::string(key) + " t");
    near(g.at(h + 1, 1), o[key][1], std::string(key) + " df");
    near(g.at(h + 3, 1), o[key][2], std::string(key) + " one-tail");
    near(g.at(h + 5, 1), o[key][3], std::string(key) + " two-tail");
  }
  // Pairs need equal lengths, so the first sample is cut to its first 12 rows, just as the script
  // slices x to the length of y.
  g = grid(an::t_test(s, Json{{"range1", "I1:I12"}, {"range2", "J1:J12"}}, an::TTest::Paired));
  near(g.at(9, 1), o["t_paired"][0], "paired t");
  near(g.at(10, 1), o["t_paired"][2], "paired one-tail");
  near(g.at(12, 1), o["t_paired"][3], "paired two-tail");
  near(g.at(6, 1), o["t_paired"][4], "paired correlation");

  // The one-tailed figure depends on the direction: the script takes the upper tail when the ratio
  // is 1 or more, and the lower tail below that.
  g = grid(an::f_test(s, two));
  near(g.at(7, 1), o["f"][0], "F");
  near(g.at(8, 1), o["f"][1], "F one-tail");
  // The z test takes the variances as known instead of estimating them, so 30, 45 and the
  // difference 1.5 have to equal v1, v2 and zdiff in the data.
  g = grid(an::z_test(s, Json{{"range1", "I1:I15"}, {"range2", "J1:J12"}, {"variance1", 30}, {"variance2", 45},
                              {"hypothesizedDifference", 1.5}}));
  near(g.at(7, 1), o["z"][0], "z");
  near(g.at(8, 1), o["z"][1], "z one-tail");
  near(g.at(10, 1), o["z"][2], "z two-tail");

  g = grid(an::regression(s, Json{{"inputY", "L1:L40"}, {"inputX", "M1:O40"}}));
  near(g.at(4, 1), o["reg"]["r2"], "R square");
  near(g.at(5, 1), o["reg"]["adj"], "adjusted R square");
  near(g.at(11, 4), o["reg"]["F"], "regression F");
  near(g.at(11, 5), o["reg"]["sigF"], "significance F");
  // Row 16 is the intercept and rows 17 to 19 are the three predictors. The script puts a column
  // of ones in front of its matrix, which makes its coefficient 0 the intercept as well.
  for (std::uint32_t i = 0; i < 4; ++i) {
    near(g.at(16 + i, 1), o["reg"]["coef"][i], "coefficient");
    near(g.at(16 + i, 2), o["reg"]["se"][i], "standard error");
    near(g.at(16 + i, 3), o["reg"]["t"][i], "t stat");
    near(g.at(16 + i, 4), o["reg"]["p"][i], "P-value");
  }

  // COMPLEX writes 15 significant digits, so the transform agrees to the
  // text's precision (1e-14 of the largest magnitude), not to 1e-9 of each
  // part.
  g = grid(an::fourier_analysis(s, Json{{"range", "Q1:Q16"}}));
  // The largest real or imaginary part of the whole transform. For real input the imaginary parts
  // of terms 0 and 8 are zero in theory, so a bound relative to their own size could not be met.
  double scale = 0;
  for (std::size_t i = 0; i < 16; ++i)
    scale = std::max({scale, std::fabs(o["fft"][0][i].get<double>()), std::fabs(o["fft"][1][i].get<double>())});
  for (std::uint32_t i = 0; i < 16; ++i) {
    // The grid holds each complex number as text, so the worksheet functions take it apart before
    // the comparison.
    near(an::call("IMREAL", {g.at(i, 0)}), o["fft"][0][i], "FFT real", scale);
    near(an::call("IMAGINARY", {g.at(i, 0)}), o["fft"][1][i], "FFT imaginary", scale);
  }

  g = grid(an::moving_average(s, Json{{"range", "A1:A20"}, {"interval", 4}}));
  // The first average covers rows 0 to 3 and stands in row 3, so 20 values with an interval of 4
  // give 17 averages.
  for (std::uint32_t i = 0; i < o["ma"].size(); ++i) near(g.at(i + 3, 0), o["ma"][i], "moving average");
  g = grid(an::exponential_smoothing(s, Json{{"range", "A1:A20"}, {"damping", 0.4}}));
  // The first forecast is the first value itself and stands in row 1. The next is 0.6 times the
  // second value plus 0.4 times that forecast, and so on for 19 figures.
  for (std::uint32_t i = 0; i < o["es"].size(); ++i) near(g.at(i + 1, 0), o["es"][i], "smoothing");
  g = grid(an::rank_percentile(s, Json{{"range", "A1:A20"}}));
  for (std::uint32_t k = 1; k <= 20; ++k) {
    // The table is ordered by rank, while the script's ranks are in input order. Column 0 holds
    // the value's position counted from 1, which less 1 is the index to look up.
    const auto pos = static_cast<std::size_t>(g.at(k, 0).as_number()) - 1;
    near(g.at(k, 2), o["rank"][pos], "rank");
  }
  // Bins count values up to and including their edge: NumPy's left-sided
  // search, not its histogram's half-open bins.
  g = grid(an::histogram(s, Json{{"range", "A1:A20"}, {"bins", "S1:S4"}}));
  // Row 0 is the heading, and the fifth count is for values above the last edge. A value of
  // exactly 40 belongs to the second bin, in row 2.
  for (std::uint32_t i = 0; i < 5; ++i) near(g.at(i + 1, 1), o["hist"][i], "histogram");

  for (const auto& [name, res] : o["ks"].items()) {
    // The script counts what it read from the file, so a short or incomplete set of draws does not
    // pass on its P-value alone.
    EXPECT_EQ(res[1], 100000) << name;
    EXPECT_GT(res[0].get<double>(), 0.01) << name << " fails the Kolmogorov-Smirnov test";
  }
}

// Single-factor ANOVA over NIST's certified sets. The data are read as cells
// hold them, so the figures are compared with exact arithmetic on those
// doubles (to 1e-9) and with the certified figures as far as the doubles
// carry them: to 1e-9 except for SmLs07 to SmLs09, whose 13 equal leading
// digits leave the decimals a few parts in 1e5 off in a double.
struct AnovaExact {
  // The name by which nist_data looks up the set; it also decides the tolerance in the test.
  const char* set;
  double ss_between, ss_within, f;  // exact on the doubles, rounded once
};
// SmLs01, SmLs04 and SmLs07 show the effect of the leading digits: their sums between groups are
// all near 1.68, but the excess is about 1.5e-10 in SmLs04 and 1.6e-4 in SmLs07.
constexpr AnovaExact kAnovaExact[] = {
    {"SiRstv", 0.05114626159999952, 0.2166365600000165, 1.1804623744024467},
    {"SmLs01", 1.680000000000001, 1.800000000000001, 21.0},
    {"SmLs02", 16.08000000000001, 18.00000000000001, 201.00000000000003},
    {"SmLs03", 160.0800000000001, 180.00000000000009, 2001.0000000000002},
    {"AtmWtAg", 3.6383418747907132e-09, 1.049517291679747e-08, 15.946733566676926},
    {"SmLs04", 1.6800000001490116, 1.8000000000931322, 21.0000000007761},
    {"SmLs05", 16.080000001825393, 18.000000000931323, 201.00000001241764},
    {"SmLs06", 160.0800000185892, 180.00000000931323, 2001.0000001288329},
    {"SmLs07", 1.6801562694014696, 1.8000978373345875, 21.00081188781877},
    {"SmLs08", 16.081914284204238, 18.00097824625708, 201.01300409594845},
    {"SmLs09", 160.09949443572512, 180.00978232919425, 2001.1349262209505},
};

TEST(AnalysisOracle, SingleFactorAnovaGivesNistsCertifiedFigures) {
  for (const AnovaExact& e : kAnovaExact) {
    const auto set = nist_data::anova(e.set);
    NIST_REQUIRE(set, e.set);
    Workbook wb;
    auto* sh = wb.sheet_mut(0);
    std::size_t rows = 0;
    // Each group becomes a column. Groups may differ in size, so rows keeps the longest and the
    // range below covers them all, with empty cells under shorter ones.
    for (std::size_t c = 0; c < set->groups.size(); ++c) {
      for (std::size_t r = 0; r < set->groups[c].size(); ++r)
        sh->set_value(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), Value::number(set->groups[c][r]));
      rows = std::max(rows, set->groups[c].size());
    }
    auto s = open(std::move(wb));
    // The last column is a single letter, so this works for up to 26 groups. Three groups of at
    // most 20 values give A1:C20.
    const std::string range = "A1:" + std::string(1, static_cast<char>('A' + set->groups.size() - 1)) + std::to_string(rows);
    auto g = an::anova_single(*s, Json{{"range", range}});
    ASSERT_TRUE(g) << e.set;
    const auto k = static_cast<std::uint32_t>(set->groups.size());
    // The result has a line for every group above the analysis, so its rows move with k: three
    // groups put the two sums of squares in rows 11 and 12, nine groups in rows 17 and 18.
    const double got[] = {g->at(k + 8, 1).as_number(), g->at(k + 9, 1).as_number(), g->at(k + 8, 4).as_number()};
    const double exact[] = {e.ss_between, e.ss_within, e.f};
    const double certified[] = {set->ss_between, set->ss_within, set->f};
    // The comparison is by text. Of the names in the table only SmLs07, SmLs08 and SmLs09 sort at
    // or after this one; SiRstv and AtmWtAg come before it.
    const bool coarse = std::string_view(e.set) >= "SmLs07";
    for (int i = 0; i < 3; ++i) {
      const char* what[] = {"SS between", "SS within", "F"};
      // This bound judges the tool's arithmetic on the doubles it was given, so it stays tight for
      // every set.
      EXPECT_LE(std::fabs(got[i] - exact[i]), 1e-9 * std::fabs(exact[i])) << e.set << " " << what[i] << ": " << got[i];
      // The wide bound has to cover the loss in the input alone. The largest is the sum between
      // groups of SmLs09, 160.0995 instead of about 160.08, a relative 1.2e-4.
      EXPECT_LE(std::fabs(got[i] - certified[i]), (coarse ? 2e-4 : 1e-9) * std::fabs(certified[i]))
          << e.set << " " << what[i] << ": " << got[i] << " certified " << certified[i];
    }
    // Descriptive Statistics of SmLs09's first group: its sum, mean and
    // variance as exact arithmetic on the doubles gives them.
    if (std::string_view(e.set) == "SmLs09") {
      auto d = an::descriptive(*s, Json{{"range", "A1:A2001"}});
      ASSERT_TRUE(d);
      EXPECT_EQ(d->at(2, 1).as_number(), 1000000000000.4);                                   // Mean
      EXPECT_LE(std::fabs(d->at(7, 1).as_number() - 0.009995117783546448), 1e-12 * 0.01);  // Sample Variance
      // Doubles near 2e15 lie 0.25 apart, so the mathematical sum ending in 800.4 can only be held
      // as 800.5. Equality is asked for here and for the mean.
      EXPECT_EQ(d->at(13, 1).as_number(), 2001000000000800.5);                                // Sum
    }
  }
}

// The two-factor analyses of values with 12 equal leading digits give the
// sums of squares of the same values less 1e12 (a shift that is exact on
// these doubles): the sums are taken from deviations, not from the values.
TEST(AnalysisOracle, TwoFactorAnovaOfLargeValuesKeepsTheirDifferences) {
  an::Rng rng(96);
  Workbook big, small;
  for (std::uint32_t r = 0; r < 12; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) {
      const double y = 1e12 + draw(rng, 1, 0, 20 + 5.0 * (r / 4))[0];
      big.sheet_mut(0)->set_value(r + 1, c + 1, Value::number(y));
      // The small value is taken back from y, not from the draw. Doubles near 1e12 are about
      // 1.2e-4 apart, so adding 1e12 rounds the draw, and only the subtraction gives both
      // workbooks the same differences.
      small.sheet_mut(0)->set_value(r + 1, c + 1, Value::number(y - 1e12));
    }
  for (Workbook* wb : {&big, &small})
    for (std::uint32_t c = 0; c < 3; ++c) wb->sheet_mut(0)->set_value(0, c + 1, Value::text("c" + std::to_string(c)));
  auto sb = open(std::move(big)), ss = open(std::move(small));
  // The analysis with replication reads the label row and label column too, while the one without
  // gets only the numbers.
  const Json with = {{"range", "A1:D13"}, {"rowsPerSample", 4}}, without = {{"range", "B2:D13"}};
  auto wb = an::anova_two_factor_with(*sb, with), ws = an::anova_two_factor_with(*ss, with);
  auto ob = an::anova_two_factor_without(*sb, without), os = an::anova_two_factor_without(*ss, without);
  ASSERT_TRUE(wb && ws && ob && os);
  // The same line counts as in the SciPy comparison: p is 28 again, and q is 23 because there are
  // 12 data rows here instead of 20.
  const std::uint32_t p = 3 + 6 * 4 + 1, q = 12 + 3 + 8;
  for (std::uint32_t i = 0; i < 5; ++i) {
    // The four sums stand in rows 30 to 33 and the total in row 35, with one row between them.
    const std::uint32_t row = i < 4 ? p + 2 + i : p + 7;  // Sample, Columns, Interaction, Within, Total
    near(wb->at(row, 1), ws->at(row, 1).as_number(), "with replication SS " + std::to_string(i));
  }
  for (std::uint32_t i = 0; i < 3; ++i) near(ob->at(q + i, 1), os->at(q + i, 1).as_number(), "without SS " + std::to_string(i));
  // The total stands two rows below the error line, in row 27.
  near(ob->at(q + 4, 1), os->at(q + 4, 1).as_number(), "without total SS");
}

// The Regression tool on NIST's certified regressions with a constant
// (Longley, Wampler1 to 5): the worksheet functions' solver, to the same
// digits as LINEST.
TEST(AnalysisOracle, RegressionGivesNistsCertifiedFigures) {
  for (const nist_data::Lls& set : nist_data::lls_sets()) {
    // The tool is called without any option for a fit through the origin, so only the sets fitted
    // with a constant can be compared.
    if (!set.constant) continue;
    // One tolerance per set, used by every figure checked for it.
    const double tol = set.name == "Wampler4" ? 1e-10 : set.name == "Wampler5" ? 1e-8 : 1e-12;
    Workbook wb;
    auto* sh = wb.sheet_mut(0);
    const std::size_t n = set.y.size(), k = set.x.size();
    for (std::size_t i = 0; i < n; ++i) {
      // The response goes into column A and predictor j into column j + 1. The set stores its
      // predictors one after another, so the predictor index comes first in x[j][i].
      sh->set_value(static_cast<std::uint32_t>(i), 0, Value::number(set.y[i]));
      for (std::size_t j = 0; j < k; ++j)
        sh->set_value(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j + 1), Value::number(set.x[j][i]));
    }
    auto s = open(std::move(wb));
    // Six predictors end in column G, which gives B1:G followed by the row count.
    const std::string rows = std::to_string(n), last = std::string(1, static_cast<char>('A' + k));
    auto g = an::regression(*s, Json{{"inputY", "A1:A" + rows}, {"inputX", "B1:" + last + rows}});
    ASSERT_TRUE(g) << set.name;
    // A typical size of the variation the model explains, per observation. It serves as the
    // yardstick for a certified residual deviation of zero, where a relative bound would allow
    // nothing.
    const double scale = std::sqrt(set.ss_reg / static_cast<double>(n));
    auto check = [&](const Value& got, double want, double zero_scale, const std::string& what) {
      ASSERT_TRUE(got.is_number()) << set.name << " " << what << ": " << got.display();
      // The fallback scale counts only when the certified figure is exactly zero; otherwise the
      // bound is relative to that figure.
      EXPECT_LE(std::fabs(got.as_number() - want), tol * (want != 0 ? std::fabs(want) : zero_scale))
          << set.name << " " << what << ": " << got.as_number() << " certified " << want;
    };
    check(g->at(4, 1), set.r2, 1, "R square");
    check(g->at(6, 1), set.sd, scale, "standard error");
    check(g->at(11, 2), set.ss_reg, 1, "regression SS");
    // A sum of squares shrinks with the square of the residuals, so a certified zero is held to
    // tol twice over: with 1e-12 the bound is 1e-24 of the regression sum.
    check(g->at(12, 2), set.ss_resid, tol * set.ss_reg, "residual SS");
    for (std::size_t i = 0; i <= k; ++i) {
      const auto r = static_cast<std::uint32_t>(16 + i);
      check(g->at(r, 1), set.b[i], 1, "coefficient " + std::to_string(i));
      // A certified standard error of zero is passed over, while the coefficient beside it is
      // still checked.
      if (set.se[i] != 0) check(g->at(r, 2), set.se[i], 1, "standard error " + std::to_string(i));
    }
  }
}

TEST(AnalysisOracle, TheSameSeedGivesTheSameNumbers) {
  Workbook wb;
  auto s = open(std::move(wb));
  for (const char* law : {"uniform", "normal", "bernoulli", "binomial", "poisson"}) {
    // One parameter set serves all the laws: trials matters to the binomial and lambda to the
    // Poisson law.
    const Json p = {{"distribution", law}, {"count", 500}, {"variables", 2}, {"trials", 7}, {"lambda", 30}};
    // Two runs with seed 99 must agree, and one with seed 100 must differ. Without the third, a
    // generator that ignored its seed would pass.
    auto a = an::random_numbers(*s, p, 99), b = an::random_numbers(*s, p, 99), c = an::random_numbers(*s, p, 100);
    ASSERT_TRUE(a && b && c) << law;
    EXPECT_EQ(a->entries(), b->entries()) << law;
    EXPECT_NE(a->entries(), c->entries()) << law;
  }
}

}  // namespace
}  // namespace analysis_oracle_test
}  // namespace quarn_engine::testing
