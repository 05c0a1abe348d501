#include "optim/evolutionary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace quarn_optim::evolutionary {

std::uint64_t Generator::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Member {
  std::vector<double> x;
  double score = kInf;      // the objective in minimised form
  double violation = kInf;  // the largest constraint violation
};

class Search {
 public:
  Search(const Oracle& eval, const std::vector<Row>& rows, std::vector<double> lo, std::vector<double> hi,
         const std::vector<bool>& integer, GoalKind goal, double target)
      : eval_(eval), rows_(rows), lo_(std::move(lo)), hi_(std::move(hi)), integer_(integer), goal_(goal),
        target_(target) {
    double scale = 1;
    for (const Row& r : rows_) scale = std::max(scale, std::abs(r.constant));
    tolerance_ = 1e-6 * scale;
  }

  bool feasible(const Member& m) const { return m.violation <= tolerance_; }

  // Feasibility first, then the score; ties keep the incumbent.
  bool better(const Member& m, const Member& incumbent) const {
    if (feasible(m)) return !feasible(incumbent) || m.score < incumbent.score;
    return !feasible(incumbent) && m.violation < incumbent.violation;
  }

  std::optional<Member> score(std::vector<double> point) {
    const auto at = eval_.eval(point);
    if (!at) return std::nullopt;
    Member m{std::move(point), shaped_objective(goal_, target_, at->second), 0};
    if (!std::isfinite(m.score)) m.score = kInf;
    bool broken = false;
    for (std::size_t r = 0; r < std::min(rows_.size(), at->first.size()); ++r) {
      double d = at->first[r];
      if (rows_[r].sense == Sense::Ge) d = -d;
      if (!std::isfinite(d)) broken = true;
      const double v = rows_[r].sense == Sense::Eq ? std::abs(d) : (d > 0 ? d : 0);
      m.violation = std::max(m.violation, v);
    }
    if (broken || !std::isfinite(m.violation)) m.violation = kInf;
    return m;
  }

  void repair(std::vector<double>& point) const {
    for (std::size_t j = 0; j < point.size(); ++j) {
      const double lo = j < lo_.size() ? lo_[j] : 0;
      const double hi = j < hi_.size() ? hi_[j] : 0;
      double v = std::isfinite(point[j]) ? std::clamp(point[j], lo, std::max(lo, hi)) : lo;
      if (j < integer_.size() && integer_[j]) {
        v = std::clamp(std::round(v), std::ceil(lo), std::max(std::ceil(lo), std::floor(hi)));
      }
      point[j] = v;
    }
  }

 private:
  const Oracle& eval_;
  const std::vector<Row>& rows_;
  std::vector<double> lo_;
  std::vector<double> hi_;
  const std::vector<bool>& integer_;
  GoalKind goal_;
  double target_;
  double tolerance_ = 1e-6;
};

bool is_integer(const std::vector<bool>& integer, std::size_t j) { return j < integer.size() && integer[j]; }

}  // namespace

Result evolutionary(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
                    const std::vector<double>& lower, const std::vector<double>& upper,
                    const std::vector<bool>& integer, GoalKind goal, double target, const EvoOptions& options) {
  const std::size_t n = start.size();
  std::vector<double> lo(n);
  std::vector<double> hi(n);
  std::vector<double> range(n);
  std::vector<double> first = start;
  for (std::size_t j = 0; j < n; ++j) {
    const double l = j < lower.size() ? lower[j] : -kInf;
    const double u = j < upper.size() ? upper[j] : kInf;
    double& v = first[j];
    // A start that is not a number and has no lower bound to fall back on
    // starts at 0, so the search box stays finite.
    if (std::isnan(v)) v = std::isfinite(l) ? l : 0;
    if (v < l) v = l;
    if (v > u) v = u;
    lo[j] = std::isfinite(l) ? l : v - 100;
    hi[j] = std::isfinite(u) ? u : v + 100;
    if (hi[j] < lo[j] || (is_integer(integer, j) && std::ceil(lo[j]) > std::floor(hi[j]))) {
      return {Infeasible{}, Stop::Converged};
    }
    range[j] = std::max(hi[j] - lo[j], 1e-9);
  }

  Search search(eval, rows, lo, hi, integer, goal, target);
  Generator gen(options.random_seed);
  const std::size_t size =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(options.population_size, 10, 1000));

  std::vector<Member> population;
  population.reserve(size);
  Stop stop = Stop::Converged;
  bool searching = true;
  search.repair(first);
  if (auto m = search.score(std::move(first))) {
    population.push_back(std::move(*m));
  } else {
    return {EvaluationLimit{}, Stop::EvaluationLimit};
  }
  while (population.size() < size) {
    std::vector<double> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = lo[j] + gen.uniform() * (hi[j] - lo[j]);
    search.repair(x);
    auto m = search.score(std::move(x));
    if (!m) {
      stop = Stop::EvaluationLimit;
      searching = false;
      break;
    }
    population.push_back(std::move(*m));
  }
  Member best = population.front();
  for (std::size_t i = 1; i < population.size(); ++i) {
    if (search.better(population[i], best)) best = population[i];
  }

  std::uint64_t generation = 0;
  std::uint64_t improved = 0;
  std::vector<Member> next;
  next.reserve(size);
  while (searching) {
    const double band = std::max(std::abs(best.score), 1.0) * options.convergence;
    std::size_t close = 0;
    for (const Member& m : population) {
      if (search.feasible(m) && std::abs(m.score - best.score) <= band) ++close;
    }
    if (search.feasible(best) && generation >= 5 && close * 100 >= size * 99) {
      stop = Stop::Converged;
      break;
    }
    if ((generation > improved ? generation - improved : 0) >= options.generations_without_improvement) {
      stop = Stop::CannotImprove;
      break;
    }
    next.clear();
    next.push_back(best);
    const auto parent = [&]() -> const Member& {
      const Member& a = population[gen.next() % size];
      const Member& b = population[gen.next() % size];
      return search.better(b, a) ? b : a;
    };
    while (next.size() < size) {
      const Member& a = parent();
      const Member& b = parent();
      std::vector<double> child = a.x;
      for (std::size_t j = 0; j < std::min({a.x.size(), b.x.size(), range.size()}); ++j) {
        child[j] = a.x[j] + (b.x[j] - a.x[j]) * (1.5 * gen.uniform() - 0.25);
        if (gen.uniform() < options.mutation_rate) {
          const double u3 = gen.uniform();
          const double u4 = gen.uniform();
          child[j] += std::cos(2 * std::numbers::pi * u4) *
                      std::sqrt(-2 * std::log(std::max(u3, std::numeric_limits<double>::min()))) * 0.1 * range[j];
        }
      }
      search.repair(child);
      auto m = search.score(std::move(child));
      if (!m) {
        stop = Stop::EvaluationLimit;
        searching = false;
        break;
      }
      next.push_back(std::move(*m));
    }
    if (!searching) break;
    ++generation;
    for (const Member& m : next) {
      if (!search.better(m, best)) continue;
      // A gain of 1e-9 relative or less is taken without counting as one.
      if (!search.feasible(best) || best.score - m.score > std::max(std::abs(best.score), 1.0) * 1e-9) {
        improved = generation;
      }
      best = m;
    }
    std::swap(population, next);
  }

  // Polish: a coordinate search on the continuous variables, halving the
  // steps after a pass that found nothing better.
  std::vector<double> step(n);
  for (std::size_t j = 0; j < n; ++j) step[j] = 0.01 * range[j];
  bool polishing = true;
  for (int pass = 1; polishing && pass <= 10'000; ++pass) {
    bool open = false;
    for (std::size_t j = 0; j < n; ++j) {
      if (!is_integer(integer, j) && step[j] > 1e-9 * std::max(range[j], 1.0)) open = true;
    }
    if (!open) break;
    bool moved = false;
    for (std::size_t j = 0; j < n && polishing; ++j) {
      if (is_integer(integer, j)) continue;
      for (const double sign : {1.0, -1.0}) {
        std::vector<double> x = best.x;
        x[j] += sign * step[j];
        search.repair(x);
        bool differs = false;
        for (std::size_t k = 0; k < x.size(); ++k) {
          if (!(x[k] == best.x[k])) differs = true;
        }
        if (!differs) continue;
        auto m = search.score(std::move(x));
        if (!m) {
          polishing = false;
          break;
        }
        if (search.better(*m, best)) {
          best = std::move(*m);
          moved = true;
          break;
        }
      }
    }
    if (polishing && !moved) {
      for (double& s : step) s *= 0.5;
    }
  }

  if (search.feasible(best)) {
    return {Solved{std::move(best.x), best.score, stop != Stop::EvaluationLimit}, stop};
  }
  if (stop == Stop::EvaluationLimit) return {EvaluationLimit{}, stop};
  return {Infeasible{}, stop};
}

}  // namespace quarn_optim::evolutionary
