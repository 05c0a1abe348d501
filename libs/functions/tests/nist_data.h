#pragma once
// NIST's Statistical Reference Datasets as Debian's SciPy ships them (its
// tests' data folder): the analysis-of-variance sets and Norris's linear
// regression. The numbers are read as a cell would hold them (the nearest
// double of each decimal). Tests that read them skip when SciPy is not
// installed, and fail under CI, where scripts/setup installs python3-scipy.

#include <gtest/gtest.h>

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

}  // namespace nist_data
