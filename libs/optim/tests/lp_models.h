/*
 * Builds each test model as one LpModel and turns it into whatever the reader of the moment needs:
 * LP text for glpsol, or an oracle of row residuals for the GRG search. The column index ties it
 * together: bounds, whole-number flags, row coefficients and answers are matched by position, with
 * no names kept. `make` sets default bounds, and builders then overwrite single entries. For an
 * outside answer the model is written to disk, glpsol is run to its end, and its log and solution
 * file are parsed. GLPK's own examples go the other way, written by glpsol as MPS and read back
 * into an LpModel with the recorded optimum.
 */
#pragma once
// Linear and whole-number models for the Solver's tests and benchmarks:
// coefficients, senses and bounds, a table of small models with known
// answers, two mid-size whole-number models, and glpsol's answer to any of
// them (run as an outside program).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "optim/lp.h"
#include "optim/nlp.h"

namespace quarn_optim::testing::lp_models {

// INFINITY marks an absent bound; lp_file tests for it with isfinite and writes it as a word.
constexpr double kInf = INFINITY;

// `c`, `lower`, `upper` and `integer` run parallel, one entry per column, and each row carries a
// coefficient for every column, zeros included. Code that adds a column has to extend them
// together.
struct LpModel {
  std::string name;
  bool maximise = true;
  std::vector<double> c;
  std::vector<lp::LinearRow> rows;
  std::vector<double> lower;  // default 0
  std::vector<double> upper;  // default +inf
  std::vector<bool> integer;
  bool unique = false;  // the optimal point is unique, so it is compared too
};

// The sizes come from `m.c`, because `c` has been moved from by then. Every column starts
// continuous with bounds 0 to +inf; builders that need other bounds change the returned model.
inline LpModel make(std::string name, bool maximise, std::vector<double> c, std::vector<lp::LinearRow> rows,
                      bool unique = false) {
  LpModel m{std::move(name), maximise, std::move(c), std::move(rows), {}, {}, {}, unique};
  m.lower.assign(m.c.size(), 0);
  m.upper.assign(m.c.size(), kInf);
  m.integer.assign(m.c.size(), false);
  return m;
}

// Seventeen significant digits bring a double back exactly when read again, so glpsol solves the
// same numbers as the code under test; 0.1 becomes 0.10000000000000001.
inline std::string lp_number(double v) { return fmt::format("{:.17g}", v); }

// A blending plan over `months` months (six by default): five oils
// bought, stored (at most 1000, 500 at the start and the end) and refined
// into one product of bounded hardness; an oil is used in a month only when
// its binary says so (then at least 20), at most three oils a month, and
// either vegetable oil only with the fifth. 21 variables a month, 5 of them
// binary: 126 and 30 over six months.
inline LpModel blending_plan(std::size_t months = 6) {
  // Columns lie in five blocks: buy, use, store, product, used. Within a block they go month by
  // month, then oil by oil. For six months `per` is 30, so buy starts at 0, use at 30, store at
  // 60, product at 90 and used at 96, ending at 125. The index lambdas below are the sole record
  // of this layout, and `n` must agree with them.
  constexpr std::size_t kOils = 5;
  const double hardness[kOils] = {8.8, 6.1, 2.0, 4.2, 5.0};
  const double capacity[kOils] = {200, 200, 250, 250, 250};
  const std::size_t per = kOils * months;
  const auto buy = [](std::size_t i, std::size_t t) { return t * kOils + i; };
  const auto use = [per](std::size_t i, std::size_t t) { return per + t * kOils + i; };
  const auto store = [per](std::size_t i, std::size_t t) { return 2 * per + t * kOils + i; };
  const auto product = [per](std::size_t t) { return 3 * per + t; };
  const auto used = [per, months](std::size_t i, std::size_t t) { return 3 * per + months + t * kOils + i; };
  const std::size_t n = 21 * months;
  std::vector<double> c(n, 0);
  for (std::size_t t = 0; t < months; ++t) {
    c[product(t)] = 150;
    for (std::size_t i = 0; i < kOils; ++i) {
      // Prices vary by a fixed formula instead of a random draw, so the model is the same on every
      // platform. Oil 2 in month 3 costs 125 + (14 + 39) % 30 = 148, entered as -148 because the
      // goal is a maximum.
      c[buy(i, t)] = -(i < 2 ? 110.0 : 125.0) - static_cast<double>((i * 7 + t * 13) % 30);
      c[store(i, t)] = -5;
    }
  }
  std::vector<lp::LinearRow> rows;
  const auto add = [&](std::vector<std::pair<std::size_t, double>> terms, Sense sense, double rhs) {
    std::vector<double> a(n, 0);
    // Terms are summed into a dense row, so a column listed twice adds up and a column not listed
    // stays 0.
    for (const auto& [j, v] : terms) a[j] += v;
    rows.push_back({std::move(a), sense, rhs});
  };
  for (std::size_t t = 0; t < months; ++t) {
    add({{use(0, t), 1}, {use(1, t), 1}}, Sense::Le, 200);
    add({{use(2, t), 1}, {use(3, t), 1}, {use(4, t), 1}}, Sense::Le, 250);
    std::vector<std::pair<std::size_t, double>> hard_max, hard_min, made, count;
    for (std::size_t i = 0; i < kOils; ++i) {
      // The limits on average hardness are made linear by moving the bound into the coefficients:
      // Σ h·use <= 6·Σ use becomes Σ (h - 6)·use <= 0, and likewise with 3 from below. One unit
      // each of hardness 8.8 and 2.0 gives 2.8 - 4.0 = -1.2, which holds; their average is 5.4. A
      // month that refines nothing satisfies both rows.
      hard_max.emplace_back(use(i, t), hardness[i] - 6);
      hard_min.emplace_back(use(i, t), hardness[i] - 3);
      made.emplace_back(use(i, t), 1);
      count.emplace_back(used(i, t), 1);
      std::vector<std::pair<std::size_t, double>> balance{{buy(i, t), 1}, {use(i, t), -1}, {store(i, t), -1}};
      // The first month has no earlier store column, so the opening stock of 500 goes to the right
      // side: buy - use - store = -500 says store = 500 + buy - use.
      if (t > 0) balance.emplace_back(store(i, t - 1), 1);
      add(balance, Sense::Eq, t > 0 ? 0 : -500);
      // These two rows tie the amount to its binary. At 0 they force the use to 0; at 1 they allow
      // 20 up to the oil's capacity.
      add({{use(i, t), 1}, {used(i, t), -capacity[i]}}, Sense::Le, 0);
      add({{use(i, t), 1}, {used(i, t), -20}}, Sense::Ge, 0);
    }
    add(hard_max, Sense::Le, 0);
    add(hard_min, Sense::Ge, 0);
    made.emplace_back(product(t), -1);
    add(made, Sense::Eq, 0);
    add(count, Sense::Le, 3);
    // With binaries, used(0) <= used(4) reads as an implication: oil 0 or oil 1 may be 1 only if
    // oil 4 is. Oil 4 by itself stays allowed.
    add({{used(0, t), 1}, {used(4, t), -1}}, Sense::Le, 0);
    add({{used(1, t), 1}, {used(4, t), -1}}, Sense::Le, 0);
  }
  LpModel m = make("blending_plan", true, std::move(c), std::move(rows));
  for (std::size_t t = 0; t < months; ++t) {
    for (std::size_t i = 0; i < kOils; ++i) {
      // In the last month the lower and upper bounds meet at 500, which fixes the closing stock
      // without another row.
      m.upper[store(i, t)] = t + 1 < months ? 1000 : 500;
      if (t + 1 == months) m.lower[store(i, t)] = 500;
      m.upper[used(i, t)] = 1;
      m.integer[used(i, t)] = true;
    }
  }
  return m;
}

// Fixed-charge transport: 8 sources, 12 sinks; each route pays a fixed
// charge when it carries anything. 96 flows and 96 binaries.
inline LpModel fixed_charge() {
  constexpr std::size_t kFrom = 8;
  constexpr std::size_t kTo = 12;
  constexpr std::size_t kRoutes = kFrom * kTo;
  // The seed fixes the engine's output, but the standard leaves the distributions' algorithm to
  // each library, so the numbers can differ between standard libraries. Compare against an answer
  // worked out for the model in hand, not a stored optimum. Reordering the draws also changes the
  // model.
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> unit(2, 9);
  std::uniform_int_distribution<int> charge(20, 60);
  std::uniform_int_distribution<int> amount(10, 30);
  std::vector<double> supply(kFrom);
  std::vector<double> demand(kTo);
  for (auto& d : demand) d = amount(rng);
  double total = 0;
  for (const double d : demand) total += d;
  // Each source gets an equal share of 1.3 times the demand, rounded up, so total supply covers
  // total demand and the model has a feasible point. A demand of 250 gives 325 / 8 = 40.625, hence
  // 41 each and 328 in all.
  for (auto& v : supply) v = std::ceil(total * 1.3 / kFrom);
  std::vector<double> c(2 * kRoutes, 0);
  for (std::size_t r = 0; r < kRoutes; ++r) {
    // Route r from source i to sink k is i·kTo + k. Its flow sits in column r and its on/off
    // switch in column kRoutes + r.
    c[r] = unit(rng);
    c[kRoutes + r] = charge(rng);
  }
  std::vector<lp::LinearRow> rows;
  for (std::size_t i = 0; i < kFrom; ++i) {
    std::vector<double> a(2 * kRoutes, 0);
    for (std::size_t k = 0; k < kTo; ++k) a[i * kTo + k] = 1;
    rows.push_back({std::move(a), Sense::Le, supply[i]});
  }
  for (std::size_t k = 0; k < kTo; ++k) {
    std::vector<double> a(2 * kRoutes, 0);
    for (std::size_t i = 0; i < kFrom; ++i) a[i * kTo + k] = 1;
    rows.push_back({std::move(a), Sense::Eq, demand[k]});
  }
  for (std::size_t i = 0; i < kFrom; ++i) {
    for (std::size_t k = 0; k < kTo; ++k) {
      std::vector<double> a(2 * kRoutes, 0);
      a[i * kTo + k] = 1;
      // The switch's coefficient is the most the route could ever carry, so flow <= min(supply,
      // demand)·switch cuts off no sensible plan. A larger number would also be valid for whole
      // switches, but would let the relaxation pay a smaller fraction of the charge.
      a[kRoutes + i * kTo + k] = -std::min(supply[i], demand[k]);
      rows.push_back({std::move(a), Sense::Le, 0});
    }
  }
  LpModel m = make("fixed_charge", false, std::move(c), std::move(rows));
  for (std::size_t r = 0; r < kRoutes; ++r) {
    m.upper[kRoutes + r] = 1;
    m.integer[kRoutes + r] = true;
  }
  return m;
}

// Other is what an Answer starts with and keeps when nothing glpsol wrote is recognised, so it
// means no verdict, not a verdict of failure.
enum class Status { Optimal, Infeasible, Unbounded, Other };

inline const char* status_name(Status s) {
  switch (s) {
    case Status::Optimal:
      return "optimal";
    case Status::Infeasible:
      return "infeasible";
    case Status::Unbounded:
      return "unbounded";
    case Status::Other:
      break;
  }
  return "other";
}

// An answer to a model: its status, objective (in the model's own sense)
// and point.
struct Answer {
  Status status = Status::Other;
  double objective = 0;  // in the model's own sense
  // One value per column, in the model's order. Left empty when glpsol's log already settles the
  // model as infeasible or unbounded.
  std::vector<double> x;
};

// The model as GRG Nonlinear sees a sheet of it, every variable starting
// at 0: its rows' senses and an evaluation of each row's left side less its
// right side and of the objective, counted against GRG's default limit of
// 20,000 evaluations; solved with the default node and work limits.
struct GrgRun {
  Outcome outcome;
  std::uint64_t evaluations = 0;
};

inline GrgRun grg_whole_numbers(const LpModel& m) {
  std::vector<Row> rows;
  rows.reserve(m.rows.size());
  // The row's constant is its right side, the same number the oracle takes off the left side
  // below; the two have to stay in step.
  for (const auto& r : m.rows) rows.push_back({{}, r.rhs, std::nullopt, r.sense});
  GrgRun run;
  constexpr std::uint64_t kLimit = 20'000;
  // The oracle holds `run` and `m` by reference and counts into the very `run` that is returned,
  // so the count is right even when the search stops early. A call refused at the limit returns
  // nothing and isn't counted.
  const Oracle oracle{[&](const std::vector<double>& x) -> std::optional<Evaluation> {
                        if (run.evaluations >= kLimit) return std::nullopt;
                        ++run.evaluations;
                        const auto dot = [&](const std::vector<double>& a) {
                          double s = 0;
                          // The loop stops at the shorter of the two vectors, so a row with fewer
                          // coefficients than variables counts the rest as 0.
                          for (std::size_t j = 0; j < a.size() && j < x.size(); ++j) s += a[j] * x[j];
                          return s;
                        };
                        Evaluation e{{}, dot(m.c)};
                        e.first.reserve(m.rows.size());
                        for (const auto& r : m.rows) e.first.push_back(dot(r.coefficients) - r.rhs);
                        return e;
                      },
                      [&] { return run.evaluations >= kLimit; }};
  const nlp::WholeNumbers search{m.integer, 0, 10'000, 200, lp::kWorkBudget};
  // The start is 0 in every column, whatever the bounds: the model bounds_shifted has lower bounds
  // 2, 1 and 3 and is still started from 0.
  run.outcome = nlp::whole_numbers(oracle, rows, std::vector<double>(m.c.size(), 0.0), m.lower, m.upper,
                                   m.maximise ? GoalKind::Max : GoalKind::Min, 0, search);
  return run;
}

// Sign and size are written apart, as LP text wants an operator between terms: -2.5 in column 3
// gives " - 2.5 x3". signbit also keeps the sign of a negative zero.
inline std::string lp_term(double v, std::size_t j) {
  return fmt::format(" {} {} x{}", std::signbit(v) ? '-' : '+', lp_number(std::abs(v)), j);
}

inline std::string lp_file(const LpModel& m) {
  std::string out = m.maximise ? "Maximize\n obj:" : "Minimize\n obj:";
  // Zero coefficients are written too. The objective thereby names x0, x1 and so on in index
  // order, and since glpsol numbers columns by first appearance, its column j is x(j-1), which is
  // what `glpsol` relies on when it reads the point.
  for (std::size_t j = 0; j < m.c.size(); ++j) out += lp_term(m.c[j], j);
  out += "\nSubject To\n";
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const auto& r = m.rows[i];
    out += fmt::format(" r{}:", i);
    for (std::size_t j = 0; j < r.coefficients.size(); ++j) {
      out += lp_term(r.coefficients[j], j);
    }
    out += r.sense == Sense::Le ? " <= " : r.sense == Sense::Ge ? " >= " : " = ";
    out += lp_number(r.rhs) + "\n";
  }
  out += "Bounds\n";
  // Each column gets an explicit bounds line, since LP text would otherwise assume 0 to +inf and
  // lose free or negative ranges.
  for (std::size_t j = 0; j < m.c.size(); ++j) {
    const std::string lo = std::isfinite(m.lower[j]) ? lp_number(m.lower[j]) : "-inf";
    const std::string hi = std::isfinite(m.upper[j]) ? lp_number(m.upper[j]) : "+inf";
    out += fmt::format(" {} <= x{} <= {}\n", lo, j, hi);
  }
  bool any_int = false;
  for (std::size_t j = 0; j < m.integer.size(); ++j) {
    if (!m.integer[j]) continue;
    // The heading appears just before the first whole-number column, and not at all in a
    // continuous model. Binaries go here as well; their 0..1 range comes from the bounds above.
    if (!any_int) out += "Generals\n";
    any_int = true;
    out += fmt::format(" x{}\n", j);
  }
  return out + "End\n";
}

// What a command writes to standard output.
inline std::string run_capture(const std::string& command) {
  // pclose as the deleter waits for the command to end. Once this function has returned, files the
  // command wrote are complete and can be read.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  // A pipe that can't be opened gives the same empty string as a command that prints nothing, and
  // the exit status is dropped; callers judge by the output or by the files left behind.
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, got);
  return out;
}

inline bool have_glpsol() { return !run_capture("command -v glpsol 2>/dev/null").empty(); }

// Skips a test without glpsol, or fails it under CI.
#define QUARN_NEED_GLPSOL()                                                             \
  do {                                                                                  \
    if (!::quarn_optim::testing::lp_models::have_glpsol()) {                            \
      if (std::getenv("CI")) FAIL() << "glpsol is missing (scripts/setup installs glpk-utils)"; \
      GTEST_SKIP() << "glpsol is not installed";                                        \
    }                                                                                   \
  } while (false)

// glpsol's answer, from its log and its plain solution file.
inline Answer glpsol(const LpModel& m, const std::filesystem::path& dir) {
  // Both files are named after the model, so two models sharing a name and a directory overwrite
  // each other's files. The paths go into the shell in single quotes and must not contain one
  // themselves.
  const auto model = dir / (m.name + ".lp");
  const auto solution = dir / (m.name + ".sol");
  // The stream is a temporary, closed at the end of this statement, so the model is fully on disk
  // before glpsol starts.
  std::ofstream(model) << lp_file(m);
  const std::string log =
      run_capture("glpsol --lp '" + model.string() + "' -w '" + solution.string() + "' 2>&1");
  Answer r;
  // The log is searched before the solution file because glpsol can settle a model early with just
  // a message. Infeasible is tested first and wins if both kinds of message appear.
  if (log.find("NO PRIMAL FEASIBLE") != std::string::npos || log.find("NO INTEGER FEASIBLE") != std::string::npos) {
    r.status = Status::Infeasible;
    return r;
  }
  if (log.find("NO DUAL FEASIBLE") != std::string::npos || log.find("UNBOUNDED") != std::string::npos) {
    r.status = Status::Unbounded;
    return r;
  }
  std::ifstream in(solution);
  // Without a solution file the loop reads no line, and the answer stays Other with a point of
  // zeros.
  r.x.assign(m.c.size(), 0);
  bool mip = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "s") {
      std::string kind, st;
      std::size_t rows = 0, cols = 0;
      f >> kind >> rows >> cols;
      // The kind on the "s" line decides how later lines are split: a basic solution has two
      // status letters and a status on each column line, a whole-number one has a single letter
      // and none on the columns. "s bas 3 2 f f 36" reads as optimal with objective 36, and "j 1 b
      // 2 0" then sets x[0] to 2.
      mip = kind == "mip";
      if (mip) {
        f >> st;
        if (st == "o") r.status = Status::Optimal;
        if (st == "n") r.status = Status::Infeasible;
      } else {
        std::string dual;
        f >> st >> dual;
        if (st == "f" && dual == "f") r.status = Status::Optimal;
        if (st == "n") r.status = Status::Infeasible;
        if (st == "f" && dual == "n") r.status = Status::Unbounded;
      }
      f >> r.objective;
    } else if (tag == "j") {
      std::size_t j = 0;
      std::string st;
      double v = 0;
      f >> j;
      if (!mip) f >> st;
      f >> v;
      // glpsol counts columns from 1. The range check drops a line whose number failed to parse,
      // as `j` is then 0.
      if (j >= 1 && j <= r.x.size()) r.x[j - 1] = v;
    }
  }
  return r;
}

inline lp::LinearRow row(std::vector<double> a, Sense s, double rhs) { return {std::move(a), s, rhs}; }

// One of GLPK's example models (the .mod files glpk-utils ships among its
// documentation), read through glpsol: the model as glpsol writes it in
// free MPS, its sense and optimum from glpsol's own solution.
struct GlpkExample {
  LpModel model;
  // The model's `c` doesn't include it, so it must be added to c·x before comparing with
  // `objective`.
  double constant = 0;  // the objective's constant term
  Status status = Status::Other;
  double objective = 0;  // glpsol's optimum, constant included
};

inline const char* kGlpkExamples = "/usr/share/doc/glpk-utils/examples";

// One known example, spp.mod, stands for the whole directory.
inline bool have_glpk_examples() { return std::filesystem::exists(std::filesystem::path(kGlpkExamples) / "spp.mod"); }

// The model of a free MPS file: its first N row is the objective (the
// others are dropped), ranges become a pair of rows, columns between the
// INTORG and INTEND markers are whole numbers. Nothing when it cannot be
// read.
inline std::optional<GlpkExample> read_free_mps(const std::filesystem::path& file, bool maximise) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  GlpkExample out;
  LpModel& m = out.model;
  m.name = file.stem().string();
  m.maximise = maximise;
  std::string objective;
  std::vector<std::string> dropped;
  std::map<std::string, std::size_t> row_of;
  std::map<std::string, std::size_t> col_of;
  std::vector<double> rhs;
  std::vector<double> range;
  std::vector<bool> ranged;
  std::vector<Sense> senses;
  std::vector<std::vector<std::pair<std::size_t, double>>> entries;  // per row
  std::string section;
  bool whole = false;
  // Gives the index of a named column, adding it on first sight with cost 0, bounds 0 to +inf and
  // the whole-number state of the markers at that moment. The four vectors grow together here,
  // which keeps them parallel.
  const auto column = [&](const std::string& name) {
    const auto [it, added] = col_of.emplace(name, m.c.size());
    if (added) {
      m.c.push_back(0);
      m.lower.push_back(0);
      m.upper.push_back(kInf);
      m.integer.push_back(whole);
    }
    return it->second;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '*') continue;
    std::istringstream f(line);
    std::vector<std::string> t;
    for (std::string w; f >> w;) t.push_back(w);
    if (t.empty()) continue;
    // A line that starts in the first position opens a section; data lines are indented. The
    // objective's sense isn't looked for in the file, which is why the caller passes it.
    if (line[0] != ' ') {
      section = t[0];
      continue;
    }
    if (section == "ROWS" && t.size() >= 2) {
      if (t[0] == "N") {
        if (objective.empty()) {
          objective = t[1];
        } else {
          dropped.push_back(t[1]);
        }
        continue;
      }
      // The row's index is taken before the vectors grow, so it points at the entries pushed next.
      // A type other than L or G is read as an equation.
      row_of[t[1]] = senses.size();
      senses.push_back(t[0] == "L" ? Sense::Le : t[0] == "G" ? Sense::Ge : Sense::Eq);
      rhs.push_back(0);
      range.push_back(0);
      ranged.push_back(false);
      entries.emplace_back();
    } else if (section == "COLUMNS" && t.size() >= 3) {
      if (t[1] == "'MARKER'") {
        whole = t[2] == "'INTORG'";
        continue;
      }
      const std::size_t j = column(t[0]);
      // After the column's name come one or two pairs of row and value. "x r1 2 r2 5" is read at k
      // = 1 and k = 3; a name without a value is left out.
      for (std::size_t k = 1; k + 1 < t.size(); k += 2) {
        const double v = std::stod(t[k + 1]);
        if (t[k] == objective) {
          m.c[j] += v;
        } else if (const auto r = row_of.find(t[k]); r != row_of.end()) {
          entries[r->second].emplace_back(j, v);
        } else if (std::find(dropped.begin(), dropped.end(), t[k]) == dropped.end()) {
          return std::nullopt;
        }
      }
    } else if ((section == "RHS" || section == "RANGES") && t.size() >= 3) {
      for (std::size_t k = 1; k + 1 < t.size(); k += 2) {
        const double v = std::stod(t[k + 1]);
        if (t[k] == objective) {
          // MPS holds the objective's constant with its sign turned: a right side of -5 means a
          // constant of +5.
          if (section == "RHS") out.constant = -v;
        } else if (const auto r = row_of.find(t[k]); r != row_of.end()) {
          if (section == "RHS") {
            rhs[r->second] = v;
          } else {
            range[r->second] = v;
            ranged[r->second] = true;
          }
        }
      }
    } else if (section == "BOUNDS" && t.size() >= 3) {
      const std::size_t j = column(t[2]);
      // FR, MI, PL and BV carry no number; the 0 stands in and isn't used for them.
      const double v = t.size() >= 4 ? std::stod(t[3]) : 0;
      const std::string& k = t[0];
      if (k == "UP" || k == "UI") m.upper[j] = v;
      if (k == "LO" || k == "LI") m.lower[j] = v;
      if (k == "FX") m.lower[j] = m.upper[j] = v;
      if (k == "FR") m.lower[j] = -kInf, m.upper[j] = kInf;
      if (k == "MI") m.lower[j] = -kInf;
      if (k == "PL") m.upper[j] = kInf;
      if (k == "BV") m.lower[j] = 0, m.upper[j] = 1;
      if (k == "UI" || k == "LI" || k == "BV") m.integer[j] = true;
    } else if (section != "ROWS" && section != "COLUMNS" && section != "RHS" && section != "RANGES" &&
               section != "BOUNDS") {
      return std::nullopt;
    }
  }
  // Dense rows are built last, because the number of columns isn't settled until every line has
  // been read.
  const std::size_t n = m.c.size();
  for (std::size_t i = 0; i < senses.size(); ++i) {
    std::vector<double> a(n, 0);
    for (const auto& [j, v] : entries[i]) a[j] += v;
    if (!ranged[i]) {
      m.rows.push_back({std::move(a), senses[i], rhs[i]});
      continue;
    }
    // A range R on a row with right side b holds it between two sides.
    const double r = range[i];
    double lo = rhs[i];
    double hi = rhs[i];
    // For an inequality the size of R counts and its sign doesn't: <= 10 with R = 4 becomes 6 to
    // 10, and >= 10 becomes 10 to 14.
    if (senses[i] == Sense::Le) lo = rhs[i] - std::abs(r);
    if (senses[i] == Sense::Ge) hi = rhs[i] + std::abs(r);
    // On an equation the sign of R picks the side that moves: 10 with R = -3 becomes 7 to 10, with
    // R = 3 it becomes 10 to 13.
    if (senses[i] == Sense::Eq) (r < 0 ? lo : hi) = rhs[i] + r;
    m.rows.push_back({a, Sense::Ge, lo});
    m.rows.push_back({std::move(a), Sense::Le, hi});
  }
  return out;
}

// GLPK's example `name` read through glpsol into `dir`, with glpsol's
// status and optimum (within `seconds` of glpsol's time); nothing when
// glpsol cannot write or solve it.
inline std::optional<GlpkExample> glpk_example(const std::string& name, const std::filesystem::path& dir,
                                               int seconds = 60) {
  const auto source = std::filesystem::path(kGlpkExamples) / (name + ".mod");
  const auto mps = dir / (name + ".mps");
  const auto solution = dir / (name + ".out");
  // The command changes into `dir` first, so relative paths a model writes to land there. `dir`
  // has to be absolute, since the output paths built from it are used after that change.
  run_capture(fmt::format("cd '{}' && glpsol --tmlim {} -m '{}' --wfreemps '{}' -o '{}' >/dev/null 2>&1",
                          dir.string(), seconds, source.string(), mps.string(), solution.string()));
  std::ifstream in(solution);
  bool maximise = false;
  Status status = Status::Other;
  double objective = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Status:", 0) == 0) {
      // "INTEGER NON-OPTIMAL" contains the word OPTIMAL, so NON is ruled out; a point found but
      // not proven best, as at the time limit, keeps the status Other.
      if (line.find("OPTIMAL") != std::string::npos && line.find("NON") == std::string::npos) status = Status::Optimal;
      if (line.find("EMPTY") != std::string::npos || line.find("INFEASIBLE") != std::string::npos) {
        status = Status::Infeasible;
      }
      if (line.find("UNBOUNDED") != std::string::npos) status = Status::Unbounded;
    } else if (line.rfind("Objective:", 0) == 0) {
      maximise = line.find("(MAXimum)") != std::string::npos;
      const auto eq = line.find('=');
      // strtod stops at the first character that isn't part of the number, so the "(MINimum)"
      // after it does no harm. The report gives the status above the objective, so the loop can
      // end here.
      if (eq != std::string::npos) objective = std::strtod(line.c_str() + eq + 1, nullptr);
      break;
    }
  }
  // An MPS file that can't be read is what gives nothing; otherwise the model comes back with
  // whatever status the report gave.
  auto read = read_free_mps(mps, maximise);
  if (!read) return std::nullopt;
  read->status = status;
  read->objective = objective;
  return read;
}

// Models marked `unique` promise a single optimal point, so a change to their numbers needs that
// checked again. The first, production2, has its optimum 36 at (2, 6), where the second and third
// rows meet.
inline std::vector<LpModel> fixed_models() {
  std::vector<LpModel> out;
  const auto Le = Sense::Le;
  const auto Ge = Sense::Ge;
  const auto Eq = Sense::Eq;

  // Production planning.
  out.push_back(make("production2", true, {3, 5}, {row({1, 0}, Le, 4), row({0, 2}, Le, 12), row({3, 2}, Le, 18)},
                     true));
  out.push_back(make("production3", true, {20, 30, 25},
                     {row({1, 2, 1}, Le, 40), row({2, 1, 3}, Le, 60), row({1, 1, 1}, Le, 25),
                      row({0, 1, 0}, Le, 12)}));
  out.push_back(make("production_mix", true, {5, 4, 3},
                     {row({2, 3, 1}, Le, 5), row({4, 1, 2}, Le, 11), row({3, 4, 2}, Le, 8)}, true));
  out.push_back(make("production_min_output", true, {12, 9},
                     {row({1, 1}, Le, 100), row({2, 1}, Le, 150), row({1, 0}, Ge, 20), row({0, 1}, Ge, 10)}, true));

  // Transport: supplies (<=) to demands (=), minimum cost.
  const auto transport = [&](std::string name, std::vector<double> supply, std::vector<double> demand,
                             std::vector<double> cost, Sense demand_sense) {
    // The flow from source i to destination k is column i·d + k, so `cost` is listed source by
    // source. In transport3x3_tight supply and demand are both 75, which makes every supply row
    // bind.
    const std::size_t s = supply.size();
    const std::size_t d = demand.size();
    std::vector<lp::LinearRow> rows;
    for (std::size_t i = 0; i < s; ++i) {
      std::vector<double> a(s * d, 0);
      for (std::size_t k = 0; k < d; ++k) a[i * d + k] = 1;
      rows.push_back(row(a, Le, supply[i]));
    }
    for (std::size_t k = 0; k < d; ++k) {
      std::vector<double> a(s * d, 0);
      for (std::size_t i = 0; i < s; ++i) a[i * d + k] = 1;
      rows.push_back(row(a, demand_sense, demand[k]));
    }
    out.push_back(make(std::move(name), false, std::move(cost), std::move(rows)));
  };
  transport("transport2x3", {50, 60}, {30, 40, 30}, {4, 6, 9, 5, 3, 8}, Eq);
  transport("transport3x4", {120, 80, 80}, {75, 60, 85, 50}, {8, 6, 10, 9, 9, 12, 13, 7, 14, 9, 16, 5}, Ge);
  transport("transport3x3_tight", {20, 30, 25}, {10, 35, 30}, {2, 3, 1, 5, 4, 8, 5, 6, 8}, Eq);
  transport("transport_short", {20, 10}, {15, 25}, {1, 2, 3, 1}, Eq);  // demand exceeds supply

  // Diet: minimum cost meeting nutrient minimums.
  out.push_back(make("diet2", false, {0.6, 0.35},
                     {row({5, 7}, Ge, 8), row({4, 2}, Ge, 15), row({2, 1}, Ge, 3)}, true));
  out.push_back(make("diet4", false, {0.18, 0.23, 0.05, 0.4},
                     {row({72, 121, 65, 90}, Ge, 2000), row({107, 500, 0, 20}, Ge, 500),
                      row({72, 121, 65, 90}, Le, 2250), row({107, 500, 0, 20}, Le, 50000),
                      row({1, 1, 1, 1}, Le, 50)}));

  // Knapsacks (binary through 0..1 bounds and whole numbers).
  const auto knapsack = [&](std::string name, std::vector<double> value, std::vector<double> weight, double cap,
                            bool unique) {
    // In knapsack4, taking items by value per weight picks weights 3 and 5, then 4, for a value of
    // 25; the optimum leaves out the first item, fills 14 exactly and is worth 28. In
    // knapsack_nothing_fits whole items give 0 although the relaxation can take a fraction of one.
    auto m = make(std::move(name), true, std::move(value), {row(weight, Le, cap)}, unique);
    m.upper.assign(m.c.size(), 1);
    m.integer.assign(m.c.size(), true);
    out.push_back(std::move(m));
  };
  knapsack("knapsack4", {10, 13, 7, 8}, {5, 7, 4, 3}, 14, true);
  knapsack("knapsack6", {15, 10, 9, 5, 7, 11}, {1, 5, 3, 4, 2, 6}, 12, false);
  knapsack("knapsack10", {92, 57, 49, 68, 60, 43, 67, 84, 87, 72}, {23, 31, 29, 44, 53, 38, 63, 85, 89, 82}, 165,
           false);
  knapsack("knapsack_nothing_fits", {5, 6}, {10, 12}, 9, true);

  // Assignment: the relaxation is whole already.
  const auto assignment = [&](std::string name, std::size_t n, std::vector<double> cost) {
    std::vector<lp::LinearRow> rows;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> a(n * n, 0), b(n * n, 0);
      // `a` says row i is assigned once, `b` that column i is. The two families have the same sum,
      // so one of the 2n equations is redundant and a solver has to cope with that. The optimum of
      // assignment3 is 2 + 6 + 1 = 9.
      for (std::size_t k = 0; k < n; ++k) {
        a[i * n + k] = 1;
        b[k * n + i] = 1;
      }
      rows.push_back(row(a, Eq, 1));
      rows.push_back(row(b, Eq, 1));
    }
    out.push_back(make(std::move(name), false, std::move(cost), std::move(rows), true));
  };
  assignment("assignment3", 3, {9, 2, 7, 6, 4, 3, 5, 8, 1});
  assignment("assignment4", 4, {9, 2, 7, 8, 6, 4, 3, 7, 5, 8, 1, 8, 7, 6, 9, 4});

  // Infeasible and unbounded.
  out.push_back(make("infeasible_rows", true, {1, 1}, {row({1, 1}, Ge, 5), row({1, 1}, Le, 3)}));
  {
    auto m = make("infeasible_bounds_vs_row", false, {1, 2}, {row({1, 1}, Ge, 10)});
    // The bounds allow at most 3 + 4 = 7 against a row asking for 10, so neither bounds nor row is
    // contradictory alone.
    m.upper = {3, 4};
    out.push_back(std::move(m));
  }
  {
    // The relaxation has points such as (1.5, 0), but with whole numbers the left side is even and
    // can't be 3.
    auto m = make("infeasible_integer", true, {1, 1}, {row({2, 2}, Eq, 3)});
    m.integer = {true, true};
    out.push_back(std::move(m));
  }
  out.push_back(make("unbounded_ray", true, {1, 0}, {row({1, -1}, Ge, 0)}));
  // Along (1, 1) the first row doesn't change, the second falls by 1 and the objective gains 3 per
  // step, so there is no limit.
  out.push_back(make("unbounded_two", true, {2, 1}, {row({-1, 1}, Le, 2), row({1, -2}, Le, 4)}));

  // Bounds of every kind: shifted, upper only, free, equality.
  {
    auto m = make("bounds_shifted", true, {1, 2, -1}, {row({1, 1, 1}, Le, 12), row({1, -1, 0}, Ge, -3)}, true);
    // The optimum is 12 at (3, 6, 3): y and z sit on their bounds and both rows bind.
    m.lower = {2, 1, 3};
    m.upper = {5, 6, 8};
    out.push_back(std::move(m));
  }
  {
    auto m = make("bounds_upper_only", false, {1, 1}, {row({1, 2}, Ge, -4), row({3, 1}, Ge, -6)}, true);
    // Here both variables end up negative, at (-1.6, -1.2) with objective -2.8, which a solver
    // that assumes x >= 0 would miss.
    m.lower = {-kInf, -kInf};
    m.upper = {1, 2};
    out.push_back(std::move(m));
  }
  {
    auto m = make("free_variables", false, {2, -1}, {row({1, 1}, Ge, -2), row({1, -1}, Le, 1),
                                                      row({-1, 2}, Le, 4)}, true);
    // The upper bounds stay at +inf from `make`. The optimum is -6 at (-8/3, 2/3).
    m.lower = {-kInf, -kInf};
    out.push_back(std::move(m));
  }
  // The optimum is 8.5 at (3.5, 2.5, 0), with z at its lower bound.
  out.push_back(make("equality_mix", false, {1, 2, 3}, {row({1, 1, 1}, Eq, 6), row({1, -1, 0}, Eq, 1),
                                                         row({0, 1, 1}, Ge, 2)}, true));
  // Degenerate vertex and the Klee-Minty cube (every vertex visited by a
  // greedy rule).
  out.push_back(make("degenerate", true, {10, -57, -9, -24},
                     {row({0.5, -5.5, -2.5, 9}, Le, 0), row({0.5, -1.5, -0.5, 1}, Le, 0), row({1, 0, 0, 0}, Le, 1)},
                     true));
  // The optimum is 625 at (0, 0, 0, 625), with the first three variables back at 0.
  out.push_back(make("klee_minty4", true, {8, 4, 2, 1},
                     {row({1, 0, 0, 0}, Le, 5), row({4, 1, 0, 0}, Le, 25), row({8, 4, 1, 0}, Le, 125),
                      row({16, 8, 4, 1}, Le, 625)}, true));

  // General whole numbers.
  {
    auto m = make("integer_two", true, {1, 1}, {row({-2, 2}, Ge, 1), row({-8, 10}, Le, 13)}, true);
    // The relaxation peaks at (4, 4.5) with 8.5, while the best whole point is (1, 2) with 3, so
    // rounding the relaxed point doesn't find it.
    m.integer = {true, true};
    out.push_back(std::move(m));
  }
  {
    auto m = make("integer_mixed", true, {5, 4, 3}, {row({2, 3, 1}, Le, 5.5), row({4, 1, 2}, Le, 11.3),
                                                     row({3, 4, 2}, Le, 8.2)});
    // The middle variable stays continuous: the optimum is 13.2 at (2, 0.05, 1).
    m.integer = {true, false, true};
    out.push_back(std::move(m));
  }
  {
    auto m = make("integer_min_cover", false, {3, 2, 4}, {row({1, 1, 0}, Ge, 2.5), row({0, 1, 1}, Ge, 1.5),
                                                         row({1, 0, 1}, Ge, 3.2)});
    // For whole numbers the right sides act as 3, 2 and 4; the least cost is 15 at (3, 1, 1).
    m.integer = {true, true, true};
    out.push_back(std::move(m));
  }

  // Seeded random bounded models, continuous and whole-number.
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<int> coef(1, 9);
  // Coefficients are at least 1 and right sides at least 17, so the origin is feasible and each
  // row bounds every variable: an optimum exists. The six models share one stream of draws, so
  // changing an early one changes those after it. The first three are continuous, the last three
  // whole.
  for (int k = 0; k < 6; ++k) {
    const std::size_t n = 4 + static_cast<std::size_t>(k);
    const std::size_t rows_n = 3 + static_cast<std::size_t>(k % 3);
    std::vector<double> c(n);
    for (auto& v : c) v = coef(rng);
    std::vector<lp::LinearRow> rows;
    for (std::size_t i = 0; i < rows_n; ++i) {
      std::vector<double> a(n);
      for (auto& v : a) v = coef(rng);
      rows.push_back(row(a, Le, 10.0 * coef(rng) + 7));
    }
    auto m = make(fmt::format("random{}", k), true, c, rows);
    if (k >= 3) m.integer.assign(n, true);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace quarn_optim::testing::lp_models
