#pragma once
// NIST's Statistical Reference Datasets. The analysis-of-variance sets and
// Norris's linear regression are read from Debian's SciPy (its tests' data
// folder), as a cell would hold them (the nearest double of each decimal);
// tests that read them skip when SciPy is not installed, and fail under CI,
// where scripts/setup installs python3-scipy. The other linear regressions
// (Longley, Wampler1 to 5, NoInt1 and 2) are small enough to live here,
// built from their published data and definitions, with their certified
// figures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nist_data {

inline const char* const kScipyData = "/usr/lib/python3/dist-packages/scipy/stats/tests/data/";

// The file's text, or none when it is not there.
inline std::optional<std::string> read_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(kScipyData) / relative);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Skips the test (fails it under CI) when the data set is missing.
#define NIST_REQUIRE(text, name)                                                          \
  if (!(text)) {                                                                         \
    if (std::getenv("CI")) FAIL() << name << " is missing (scripts/setup installs python3-scipy)"; \
    GTEST_SKIP() << name << " is missing: install python3-scipy";                        \
  }

// One analysis-of-variance set: the groups in their order and the
// certified between and within sums of squares and F.
struct Anova {
  std::vector<std::vector<double>> groups;
  double ss_between = 0, ss_within = 0, f = 0;
};

// Reads an SmLs, SiRstv or AtmWtAg file: certified lines "Between ..." and
// "Within ..." (df, SS, MS and for the first F), then "group response"
// lines after the "Data:" heading that follows them.
inline std::optional<Anova> anova(const std::string& name) {
  const auto text = read_file("nist_anova/" + name + ".dat");
  if (!text) return std::nullopt;
  Anova a;
  std::istringstream in(*text);
  std::string line;
  std::map<std::string, std::size_t> index;
  bool certified = false, data = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (!data && (first == "Between" || first == "Within")) {
      std::string kind;
      double df = 0, ss = 0, ms = 0, f = 0;
      words >> kind >> df >> ss >> ms;
      if (first == "Between") {
        words >> f;
        a.ss_between = ss;
        a.f = f;
      } else {
        a.ss_within = ss;
        certified = true;
      }
    } else if (first == "Data:" && certified) {
      data = true;
    } else if (data && !first.empty()) {
      std::string response;
      words >> response;
      const auto [it, fresh] = index.try_emplace(first, a.groups.size());
      if (fresh) a.groups.emplace_back();
      a.groups[it->second].push_back(std::strtod(response.c_str(), nullptr));
    }
  }
  return a;
}

inline const std::vector<std::string>& anova_sets() {
  static const std::vector<std::string> kSets = {"SiRstv", "SmLs01", "SmLs02", "SmLs03", "AtmWtAg", "SmLs04",
                                                 "SmLs05", "SmLs06", "SmLs07", "SmLs08", "SmLs09"};
  return kSets;
}

// ---- linear least squares ----

// A regression set: y on the variables (columns), with or without a
// constant, and the certified figures: coefficients (the constant first),
// their standard deviations, the residual standard deviation, R², and the
// regression and residual sums of squares.
struct Lls {
  std::string name;
  std::vector<std::vector<double>> x;
  std::vector<double> y;
  bool constant = true;
  std::vector<double> b, se;
  double sd = 0, r2 = 0, ss_reg = 0, ss_resid = 0;
};

// Norris (36 observations of one variable), from SciPy's copy.
inline std::optional<Lls> norris() {
  const auto text = read_file("nist_linregress/Norris.dat");
  if (!text) return std::nullopt;
  Lls s{"Norris", {{}}, {}, true,
        {-0.262323073774029, 1.00211681802045}, {0.232818234301152, 0.429796848199937e-03},
        0.884796396144373, 0.999993745883712, 4255954.13232369, 26.6173985294224};
  std::istringstream in(*text);
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first;
    if (first == "Data:" && line.find(" y ") != std::string::npos) {
      data = true;
    } else if (data && (words >> second)) {
      s.y.push_back(std::strtod(first.c_str(), nullptr));
      s.x[0].push_back(std::strtod(second.c_str(), nullptr));
    }
  }
  return s;
}

// The sets whose data are given here.
inline std::vector<Lls> lls_sets() {
  std::vector<Lls> sets;
  // Longley: employment on six economic series, 1947 to 1962.
  const double longley[16][7] = {
      {60323, 83, 234289, 2356, 1590, 107608, 1947},   {61122, 88.5, 259426, 2325, 1456, 108632, 1948},
      {60171, 88.2, 258054, 3682, 1616, 109773, 1949}, {61187, 89.5, 284599, 3351, 1650, 110929, 1950},
      {63221, 96.2, 328975, 2099, 3099, 112075, 1951}, {63639, 98.1, 346999, 1932, 3594, 113270, 1952},
      {64989, 99, 365385, 1870, 3547, 115094, 1953},   {63761, 100, 363112, 3578, 3350, 116219, 1954},
      {66019, 101.2, 397469, 2904, 3048, 117388, 1955}, {67857, 104.6, 419180, 2822, 2857, 118734, 1956},
      {68169, 108.4, 442769, 2936, 2798, 120445, 1957}, {66513, 110.8, 444546, 4681, 2637, 121950, 1958},
      {68655, 112.6, 482704, 3813, 2552, 123366, 1959}, {69564, 114.2, 502601, 3931, 2514, 125368, 1960},
      {69331, 115.7, 518173, 4806, 2572, 127852, 1961}, {70551, 116.9, 554894, 4007, 2827, 130081, 1962}};
  Lls l{"Longley", std::vector<std::vector<double>>(6), {}, true,
        {-3482258.63459582, 15.0618722713733, -0.358191792925910e-01, -2.02022980381683, -1.03322686717359,
         -0.511041056535807e-01, 1829.15146461355},
        {890420.383607373, 84.9149257747669, 0.334910077722432e-01, 0.488399681651699, 0.214274163161675,
         0.226073200069370, 455.478499142212},
        304.854073561965, 0.995479004577296, 184172401.944494, 836424.055505915};
  for (const auto& row : longley) {
    l.y.push_back(row[0]);
    for (int j = 0; j < 6; ++j) l.x[static_cast<std::size_t>(j)].push_back(row[j + 1]);
  }
  sets.push_back(l);

  // Wampler1 to 5: fifth-degree polynomials in x = 0 .. 20. Wampler1 is
  // y = 1 + x + ... + x^5 exactly, Wampler2 y = 1 + 0.1 x + ... + 1e-5 x^5
  // (its decimals), Wampler3 to 5 Wampler1 plus 1, 100 and 10,000 times a
  // published error vector orthogonal to the polynomials (so every
  // coefficient is still 1).
  const double e3[21] = {759,  -2048, 2048, -2048, 2523, -2048, 2048, -2048, 1838, -2048, 2048,
                         -2048, 1838, -2048, 2048, -2048, 2523, -2048, 2048, -2048, 759};
  std::vector<std::vector<double>> powers(5);
  std::vector<double> w1, w2;
  for (long long t = 0; t <= 20; ++t) {
    long long p = 1, sum = 1, decimals = 100000;
    for (int d = 1; d <= 5; ++d) {
      p *= t;
      sum += p;
      powers[static_cast<std::size_t>(d - 1)].push_back(static_cast<double>(p));
      decimals += p * (100000 / static_cast<long long>(std::pow(10, d)));
    }
    w1.push_back(static_cast<double>(sum));
    w2.push_back(static_cast<double>(decimals) / 100000);
  }
  const std::vector<double> ones(6, 1.0), none(6, 0.0);
  sets.push_back({"Wampler1", powers, w1, true, ones, none, 0, 1, 18814317208116.7, 0});
  sets.push_back({"Wampler2", powers, w2, true, {1, 0.1, 0.01, 0.001, 1e-4, 1e-5}, none, 0, 1, 6602.91858365167, 0});
  const struct {
    const char* name;
    double scale, sd, r2, ss_resid;
  } noisy[] = {{"Wampler3", 1, 2360.14502379268, 0.999995559025820, 83554268.0},
               {"Wampler4", 100, 236014.502379268, 0.957478440825662, 835542680000.0},
               {"Wampler5", 10000, 23601450.2379268, 0.224668921574940e-02, 0.835542680000000e+16}};
  const double se3[6] = {2152.32624678170, 2363.55173469681, 779.343524331583,
                         101.475507550350, 5.64566512170752, 0.112324854679312};
  for (const auto& w : noisy) {
    Lls s{w.name, powers, w1, true, ones, {}, w.sd, w.r2, 18814317208116.7, w.ss_resid};
    for (int t = 0; t <= 20; ++t) s.y[static_cast<std::size_t>(t)] += w.scale * e3[t];
    for (const double v : se3) s.se.push_back(v * w.scale);
    sets.push_back(s);
  }

  // NoInt1 and NoInt2: a line through the origin.
  Lls n1{"NoInt1", {{}}, {}, false, {2.07438016528926}, {0.165289256198347e-01},
         3.56753034006338, 0.999365492298663, 200457.727272727, 127.272727272727};
  for (int t = 60; t <= 70; ++t) {
    n1.x[0].push_back(t);
    n1.y.push_back(t + 70);
  }
  sets.push_back(n1);
  sets.push_back({"NoInt2", {{4, 5, 6}}, {3, 4, 4}, false, {0.727272727272727}, {0.420827318078432e-01},
                  0.369274472937998, 0.993348115299335, 40.7272727272727, 0.272727272727273});
  return sets;
}

}  // namespace nist_data
